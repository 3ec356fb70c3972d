# The DOS-extender stand-in: part of the loader library, so every host program has it.
target_sources(pxhost_loader PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dosext/dos_extender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dosext/dos_extender_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dosext/dos_extender_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dosext/dos_extender_memory.cpp)
