# Run as a test: every engine source through clang++'s front end alone, so a
# construct g++ accepts and clang refuses is caught without a second build.
# Arguments: -DCLANGXX=<compiler or empty> -DSOURCE_DIR=<repository root>
# -DINCLUDES=<;-separated system include directories>; -DSHARD=<k> and
# -DSHARDS=<n> check every n-th source from the k-th, so that ctest can spread
# the check over the cores.
if(NOT CLANGXX)
  message(FATAL_ERROR "clang++ is required for this test (Debian package clang)")
endif()
file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp)
list(SORT sources)
if(SHARDS)
  set(picked)
  set(index 0)
  foreach(source ${sources})
    math(EXPR slot "${index} % ${SHARDS}")
    if(slot EQUAL SHARD)
      list(APPEND picked ${source})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(sources ${picked})
endif()
set(flags -std=c++20 -fsyntax-only -I${SOURCE_DIR}/src)
foreach(dir ${INCLUDES})
  list(APPEND flags -isystem ${dir})
endforeach()
execute_process(COMMAND ${CLANGXX} ${flags} ${sources} RESULT_VARIABLE result)
list(LENGTH sources count)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang++ refuses engine sources (${count} checked)")
endif()
message(STATUS "clang++ accepts all ${count} engine sources")
