# Writes one substitute library's .def file from the export list.
#   cmake -DLIST=<export_list.h> -DVARIANT=<full|null> -DOUT=<file.def> -P gen_def.cmake
# full: every name of the list (subst-linux, subst-dos); null: the names marked for subst-null.
# Each name's ordinal is its 1-based position among the names the variant exports, and the
# name is bound to the decorated stdcall symbol _Name@N of its argument bytes.
if(NOT VARIANT MATCHES "^(full|null)$")
  message(FATAL_ERROR "VARIANT must be full or null, not '${VARIANT}'")
endif()
file(STRINGS "${LIST}" lines REGEX "^SUBST_EXPORT\\(")
set(text "LIBRARY \"kernel32.dll\"\nEXPORTS\n")
set(ordinal 0)
set(previous "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^SUBST_EXPORT\\(([A-Za-z_][A-Za-z0-9_]*), *([0-9]+), *([01])\\)$")
    message(FATAL_ERROR "export list: cannot read '${line}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(bytes "${CMAKE_MATCH_2}")
  set(inNull "${CMAKE_MATCH_3}")
  # The export directory's name table must be in byte-value order; the ordinals follow it.
  if(NOT previous STREQUAL "" AND NOT previous STRLESS name)
    message(FATAL_ERROR "export list: '${name}' is out of byte-value order")
  endif()
  set(previous "${name}")
  if(VARIANT STREQUAL "full" OR inNull)
    math(EXPR ordinal "${ordinal} + 1")
    string(APPEND text "  ${name} = ${name}@${bytes} @${ordinal}\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
