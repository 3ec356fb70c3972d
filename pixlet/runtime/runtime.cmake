# The plug-in's own language runtime, included by pixlet/CMakeLists.txt. Its entry routine
# PixletDllEntry is the start-up and shut-down; its code imports the kernel library's heap,
# thread-local storage, lock, environment, standard-handle, code-page and exit calls.
set(PIXLET_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PIXLET_RUNTIME_SOURCES
  ${PIXLET_RUNTIME_DIR}/entry.cpp
  ${PIXLET_RUNTIME_DIR}/heap.cpp
  ${PIXLET_RUNTIME_DIR}/locks.cpp
  ${PIXLET_RUNTIME_DIR}/thread_data.cpp
  ${PIXLET_RUNTIME_DIR}/handles.cpp
  ${PIXLET_RUNTIME_DIR}/code_page.cpp
  ${PIXLET_RUNTIME_DIR}/environment.cpp
  ${PIXLET_RUNTIME_DIR}/guard.cpp
  ${PIXLET_RUNTIME_DIR}/exit.cpp)
set(PIXLET_RUNTIME_LIBS kernel32)
# Freestanding: the runtime has no memcpy or memset to call, so loops stay loops.
set_source_files_properties(${PIXLET_RUNTIME_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns")
