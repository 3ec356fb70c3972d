# Checks the delivered pixlet.dll; CALLS names the codec's kernel calls.
#   cmake -DDLL=<pixlet.dll> -DOBJDUMP=<objdump> -DCALLS=<a;b;...> -P check_image.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "objdump -p failed on ${DLL}")
endif()
set(failures "")

if(NOT headers MATCHES "ImageBase[ \t]+0*10000000\n")
  string(APPEND failures "ImageBase is not 0x10000000\n")
endif()
if(NOT headers MATCHES "Name[ \t]+[0-9a-fA-F]+[ \t]+pixlet\\.dll")
  string(APPEND failures "export directory does not name the module pixlet.dll\n")
endif()

# Exports: exactly the four decorated names with their ordinals. The name table lists each
# name with its unbiased ordinal-table value; the export address table maps that value to the
# biased ordinal ("[   0] +base[   1] ...").
if(NOT headers MATCHES "Export Address Table[ \t]+0*4\n")
  string(APPEND failures "the export address table does not hold exactly four entries\n")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" _ "${headers}")
set(table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(shown "")
foreach(entry ${entries})
  string(REGEX MATCH "\\[ *([0-9]+)\\] ([^ \n]+)" _ "${entry}")
  set(index ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(ordinal "?")
  if(headers MATCHES "\n[ \t]+\\[ *${index}\\] \\+base\\[ *([0-9]+)\\]")
    set(ordinal ${CMAKE_MATCH_1})
  endif()
  list(APPEND shown "${name}@${ordinal}")
endforeach()
set(expected "_ConfigBMP@8@1;_FreeBMP@4@2;_LoadBMP@8@3;_SaveBMP@12@4")
if(NOT "${shown}" STREQUAL "${expected}")
  string(REPLACE ";" " " shown "${shown}")
  string(APPEND failures "exports (name@ordinal) are '${shown}', expected the four decorated "
                         "names with ordinals 1-4\n")
endif()

# Imports: only KERNEL32.dll, and at least the codec's calls.
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${headers}")
if(NOT "${dlls}" STREQUAL "DLL Name: KERNEL32.dll")
  string(APPEND failures "imports from '${dlls}', expected only KERNEL32.dll\n")
endif()
if(NOT CALLS)
  string(APPEND failures "no codec calls given\n")
endif()
foreach(call ${CALLS})
  if(NOT headers MATCHES "[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+${call}\n")
    string(APPEND failures "does not import ${call}\n")
  endif()
endforeach()

if(NOT headers MATCHES "PE File Base Relocations")
  string(APPEND failures "no base relocations\n")
endif()

# Code for any i386: no conditional moves, no SSE or MMX registers.
execute_process(COMMAND ${OBJDUMP} -d ${DLL} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "objdump -d failed on ${DLL}")
endif()
string(REGEX MATCHALL "\t(cmov[a-z]*|fcmov[a-z]*)[ \t][^\n]*|%xmm[0-9]+|%mm[0-9]" bad "${code}")
if(bad)
  list(LENGTH bad count)
  list(GET bad 0 first)
  string(APPEND failures "${count} instructions beyond i386, the first: ${first}\n")
endif()

if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}")
endif()
message(STATUS "${DLL}: module pixlet.dll, four decorated exports, KERNEL32.dll only, "
               "relocations, base 0x10000000, i386 code")
