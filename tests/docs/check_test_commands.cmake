# Every ctest command of a page that a reader may copy (DOC) finds tests in this build's list:
# each one runs as `ctest -N` in BUILD with its own -R and -E. The presets' builds share the
# test names, so this build's list stands for theirs.
#   cmake -DDOC=docs/testing.md -DBUILD=<build dir> -DCTEST=<ctest> -P check_test_commands.cmake
file(READ ${DOC} text)
string(REGEX MATCHALL "ctest --preset [a-z-]+[^`\n&]*" commands "${text}")
if(NOT commands)
  message(FATAL_ERROR "${DOC}: no ctest command found")
endif()
set(failed "")
foreach(command IN LISTS commands)
  string(STRIP "${command}" command)
  # The options as a shell reads them, which is how a reader runs the command.
  string(REGEX REPLACE "^ctest --preset [a-z-]+" "" options "${command}")
  execute_process(COMMAND sh -c "\"$0\" --test-dir \"$1\" -N ${options}" ${CTEST} ${BUILD}
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  string(REGEX MATCH "Total Tests: ([0-9]+)" total "${listed}")
  if(NOT status EQUAL 0 OR NOT total OR CMAKE_MATCH_1 EQUAL 0)
    list(APPEND failed "${command}")
  else()
    message(STATUS "${command}: ${CMAKE_MATCH_1} tests")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "${DOC}: these commands find no test:\n  ${failed}")
endif()
