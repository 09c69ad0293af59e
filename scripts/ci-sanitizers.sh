#!/usr/bin/env bash
# The test suite under the sanitizers: all of it with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan), then the threaded tests with ThreadSanitizer
# (preset tsan): every test whose name contains "Thread" or "Stress" (the Threads and
# ThreadsRoundTrip suites, the stress tests). The test programs carry the sanitizer runtime
# and load the sanitized module with dlopen. A report ends its test process with a failure
# status (halt_on_error; leaks at exit), so any finding fails ctest and this script.
#
#   VEVAZERIZIR_STRESS_ROUNDS  round trips per stress thread (default here 4000; the normal
#                              build's tests use 10,000)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export VEVAZERIZIR_STRESS_ROUNDS=${VEVAZERIZIR_STRESS_ROUNDS:-4000}

# AddressSanitizer stops at the first error and reports leaks at exit; UBSan stops at the first
# finding (the preset also compiles with -fno-sanitize-recover=all).
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Both jobs run even when the first one finds something; either finding fails the script.
failed=0
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" || failed=1

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
# The unload races leave out: ThreadSanitizer does not see the dynamic linker's own lock, which
# orders the unload of the module on an ending thread before the next load of it on another, and
# reports the next load's use of the same addresses as a race. AddressSanitizer runs them.
ctest --preset tsan -j"$jobs" -R 'Thread|Stress' -E 'UnloadRace' || failed=1
exit "$failed"
