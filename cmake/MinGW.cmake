# Cross-builds for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# model, which std::thread and std::jthread need). Libraries come from
# Debian's MinGW packages and from build/windows-deps (scripts/windows-deps);
# header-only ones from the host's -dev packages, as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORV_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_HOST}-windres)

# The cross-built libraries, one folder per source package version.
get_filename_component(_orv_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB _orv_deps LIST_DIRECTORIES true "${_orv_root}/build/windows-deps/*")
set(ORV_WINDOWS_DEPS "")
foreach(_dep IN LISTS _orv_deps)
  if(EXISTS "${_dep}/.complete")
    list(APPEND ORV_WINDOWS_DEPS "${_dep}")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_HOST} ${ORV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime and static libraries: nothing beside the program but the
# system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXECUTABLE_SUFFIX .exe)

# Tests run under Wine.
find_program(ORV_WINE wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_WINE})
endif()
