# Runs a GoogleTest program for ctest and gtest_discover_tests, on every platform:
#   cmake -P run_gtest.cmake -- [launcher] program --gtest_filter=Suite.Name [args]
#   cmake -P run_gtest.cmake -- [launcher] program --gtest_list_tests [args]
# A test passes only when its program printed GoogleTest's own result line for it ("[       OK ]",
# or "[  SKIPPED ]", which ctest then counts as skipped) and exited with 0; a listing only when
# its program listed a test and exited with 0. A program that died, was cut short or never
# started fails, and the failure says which, naming Wine's report when Wine could not start the
# program or its server died (cmake/scripts/wine-run.sh).

# The verdict on a line of its own (cmake's errors wrap their text), then a failing exit.
macro(fail text)
  message("run_gtest: ${text}")
  message(FATAL_ERROR "run_gtest: failed")
endmacro()

set(command)
set(separator_seen FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(separator_seen)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(separator_seen TRUE)
  endif()
endforeach()
set(listing FALSE)
set(name "")
foreach(arg IN LISTS command)
  if(arg STREQUAL "--gtest_list_tests")
    set(listing TRUE)
  elseif(arg MATCHES "^--gtest_filter=(.*)$")
    set(name "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT command OR (NOT listing AND name STREQUAL ""))
  fail("usage: cmake -P run_gtest.cmake -- [launcher] program --gtest_filter=Suite.Name | \
--gtest_list_tests [args]")
endif()

# The result lines as this reads them: plain, and each test's own.
set(ENV{GTEST_COLOR} "no")
unset(ENV{GTEST_BRIEF})

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
string(REPLACE "\r" "" text "\n${output}\n")

# Lines of Wine's loader that say that the program never started, of a test whose own start of
# a program failed (tests/dsmhost: "cannot start X.exe: error N"), and of cmake/scripts/wine-run.sh.
set(launcher "")
if(text MATCHES "\n((err:[^\n ]* )?wine: (could not load|failed to|cannot)[^\n]*|wine client error[^\n]*)\n")
  set(launcher "; Wine could not start the program: ${CMAKE_MATCH_1}")
elseif(text MATCHES "\n(cannot start [^\n]*[.]exe: error [0-9]+)\n")
  set(launcher "; a program that it starts did not start: ${CMAKE_MATCH_1}")
elseif(text MATCHES "\n(wine-run\\.sh: [^\n]*)\n")
  set(launcher "; ${CMAKE_MATCH_1}")
endif()

if(listing)
  if(NOT status STREQUAL "0")
    fail("the listing exited with ${status}${launcher}")
  elseif(NOT text MATCHES "\n  [^\n ]")
    fail("the listing named no test (exit status 0)${launcher}")
  endif()
  return()
endif()

set(passed FALSE)
foreach(verdict "[       OK ]" "[  SKIPPED ]")
  # With the time or without it (GTEST_PRINT_TIME=0).
  foreach(end " (" "\n")
    string(FIND "${text}" "\n${verdict} ${name}${end}" at)
    if(at GREATER_EQUAL 0)
      set(passed TRUE)
    endif()
  endforeach()
endforeach()
if(passed AND status STREQUAL "0")
  return()
endif()
string(FIND "${text}" "\n[  FAILED  ] ${name}" failed)
if(passed)
  set(what "printed its result line but exited with ${status}")
elseif(failed GREATER_EQUAL 0)
  set(what "failed, exit status ${status}")
elseif(output STREQUAL "")
  set(what "printed nothing, exit status ${status}")
elseif(text MATCHES "\n\\[ RUN      \\] ([^\n]*)\n")
  set(what "stopped after \"[ RUN      ] ${CMAKE_MATCH_1}\" without its result, exit status ${status}")
else()
  set(what "printed no result line for it, exit status ${status}")
endif()
fail("${name} ${what}${launcher}")
