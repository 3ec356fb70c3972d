# Checks the delivered pixlet.dll: cmake -DDLL=<pixlet.dll> -DOBJDUMP=<objdump> -P check_image.cmake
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

# Exports: exactly the four decorated names with their ordinals.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" _ "${headers}")
set(table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" entries "${table}")
set(expected "[   1] _ConfigBMP@8;[   2] _FreeBMP@4;[   3] _LoadBMP@8;[   4] _SaveBMP@12")
string(REPLACE ";" "|" shown "${entries}")
if(NOT "${entries}" STREQUAL "${expected}")
  string(APPEND failures "exports are '${shown}', expected the four decorated names, ordinals 1-4\n")
endif()

# Imports: only KERNEL32.dll, and at least the codec's six calls.
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${headers}")
if(NOT "${dlls}" STREQUAL "DLL Name: KERNEL32.dll")
  string(APPEND failures "imports from '${dlls}', expected only KERNEL32.dll\n")
endif()
foreach(call CreateFileA ReadFile WriteFile CloseHandle LocalAlloc LocalFree)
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
