# The one list of the substitutes' export names (export_list.h) for the code that reads it:
# the .def files generated here, the reference host's call tracing, which links the interface
# library subst_export_list for it, and the tests (subst_read_exports).
set(SUBST_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/export_list.h)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SUBST_EXPORT_LIST})
if(NOT TARGET subst_export_list)
  add_library(subst_export_list INTERFACE)
  target_include_directories(subst_export_list INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
