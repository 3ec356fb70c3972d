# Confinement and workers for the loader library: Landlock, the seccomp filter, and the
# supervisor that forks, watches and kills workers (pxhost/confine.h, pxhost/supervisor.h).
target_sources(pxhost_loader PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/confine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/landlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seccomp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp)
