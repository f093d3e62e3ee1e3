# usage: cmake -DSOURCE=<tree> -DSCRATCH=<dir> -P check_required_directories.cmake
# Every directory that configuring our tree adds is required: with any one of
# them moved away, configuring fails, instead of silently leaving out its
# targets and tests. The directories are those a full configure of a copy of
# the tree reports through CMake's file API, so a new one is checked too.
cmake_minimum_required(VERSION 3.19)   # string(JSON)

set(copy ${SCRATCH}/source)
set(build ${SCRATCH}/build)
file(REMOVE_RECURSE ${SCRATCH})

# The tree without its build directories (those holding a CMake cache).
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry ${entries})
  if(NOT entry STREQUAL ".git" AND NOT EXISTS ${SOURCE}/${entry}/CMakeCache.txt)
    file(COPY ${SOURCE}/${entry} DESTINATION ${copy})
  endif()
endforeach()

function(configure result)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  set(${result} ${status} PARENT_SCOPE)
  set(configure_errors "${errors}" PARENT_SCOPE)
endfunction()

file(WRITE ${build}/.cmake/api/v1/query/codemodel-v2 "")
configure(status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the copy of the tree does not configure:\n${configure_errors}")
endif()
file(GLOB index ${build}/.cmake/api/v1/reply/index-*.json)
file(READ ${index} index_json)
string(JSON codemodel_file GET "${index_json}" reply codemodel-v2 jsonFile)
file(READ ${build}/.cmake/api/v1/reply/${codemodel_file} codemodel)
string(JSON directories GET "${codemodel}" configurations 0 directories)
string(JSON directory_count LENGTH "${directories}")

set(dropped "")
math(EXPR last "${directory_count} - 1")
foreach(i RANGE ${last})
  string(JSON directory GET "${directories}" ${i} source)
  if(directory STREQUAL ".")
    continue()
  endif()
  file(RENAME ${copy}/${directory} ${copy}/${directory}.moved)
  configure(status)
  file(RENAME ${copy}/${directory}.moved ${copy}/${directory})
  if(status EQUAL 0)
    list(APPEND dropped ${directory})
  endif()
endforeach()
if(dropped)
  message(FATAL_ERROR "configuring succeeds without: ${dropped}")
endif()
message(STATUS "${last} directories, each required")
