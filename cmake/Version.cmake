# The one version of the three programs: their version resources, their
# manifests and `korvan-publish --version` all say this. A release pipeline
# passes its own (-DKORVAN_VERSION=2.1.0.57); Windows reads each of the four
# numbers as 16 bits, and an installer compares them when it upgrades.
set(KORVAN_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the programs: four numbers, each 0 to 65535")
if(NOT KORVAN_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "KORVAN_VERSION must be four numbers such as 2.0.0.0, not \"${KORVAN_VERSION}\"")
endif()
set(KORVAN_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")
foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  if(part GREATER 65535)
    message(FATAL_ERROR "KORVAN_VERSION: each number fits 16 bits (0 to 65535), not ${part}")
  endif()
endforeach()

# A Windows program's version resource and manifest, made from one template:
# korvan_program_resources(<target> <file name> <description>).
function(korvan_program_resources target file_name description)
  if(NOT WIN32)
    return()
  endif()
  set(KORVAN_PROGRAM_FILE "${file_name}")
  set(KORVAN_PROGRAM_DESCRIPTION "${description}")
  string(REGEX REPLACE "\\.exe$" "" KORVAN_PROGRAM_NAME "${file_name}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources/${target})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program/Program.manifest.in ${dir}/Program.manifest @ONLY)
  set(KORVAN_PROGRAM_MANIFEST "${dir}/Program.manifest")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program/Program.rc.in ${dir}/Program.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/Program.rc)
  set_property(SOURCE ${dir}/Program.rc APPEND PROPERTY OBJECT_DEPENDS ${dir}/Program.manifest)
endfunction()
