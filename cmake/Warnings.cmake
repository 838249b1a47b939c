# Warnings for our own targets only; third-party headers come in as system headers.
add_library(orv_warnings INTERFACE)
target_compile_options(orv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  -Wformat=2 -Wmissing-declarations -Wno-missing-field-initializers)
if(ORV_WERROR)
  target_compile_options(orv_warnings INTERFACE -Werror)
endif()

# orv_library(name SOURCES ... LINKS ...) declares one of our libraries with the
# project-wide include root and warnings.
function(orv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE orv_warnings ${ARG_PRIVATE_LINKS})
endfunction()

function(orv_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orv_warnings ${ARG_LINKS})
endfunction()

# Adds every direct sub-folder that holds a CMakeLists.txt: a new module joins
# the build by existing.
function(orv_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
