# The one list of the substitutes' export names (export_list.h) for the code that reads it:
# the .def files generated here and the reference host's call tracing, which links the
# interface library subst_export_list for it.
set(SUBST_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/export_list.h)
add_library(subst_export_list INTERFACE)
target_include_directories(subst_export_list INTERFACE ${CMAKE_CURRENT_LIST_DIR})
