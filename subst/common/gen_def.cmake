# Writes one substitute library's .def file from the export list.
#   cmake -DLIST=<export_list.h> -DVARIANT=<full|null> -DOUT=<file.def> -P gen_def.cmake
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
subst_read_exports("${LIST}" "${VARIANT}" names def_lines)
file(WRITE "${OUT}.tmp" "LIBRARY \"kernel32.dll\"\nEXPORTS\n${def_lines}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
