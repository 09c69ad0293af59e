#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz) and runs each one for a fixed time, starting
# from its seed corpus in fuzz/corpus/<name>/ (read only: new inputs go to the build folder).
# Harnesses run side by side, as many at a time as there are cores. Any finding (crash,
# sanitizer report, leak, timeout, out of memory) fails the job; the input that caused it is
# kept in build/fuzz/findings/<name>/ and the report is printed.
#
#   VEVAZERIZIR_FUZZ_SECONDS  run time of each harness (default 60)
#   VEVAZERIZIR_FUZZ_JOBS     harnesses at a time (default: the number of cores)
#   VEVAZERIZIR_FUZZ_ONLY     run only these harnesses (blank-separated names)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VEVAZERIZIR_FUZZ_SECONDS:-60}
jobs=${VEVAZERIZIR_FUZZ_JOBS:-$(nproc)}
read -r -a harnesses <<<"${VEVAZERIZIR_FUZZ_ONLY:-restore params trace_scan data_printing}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

findings=build/fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"

# libFuzzer stops at the first finding with a non-zero status; -error_exitcode and
# -timeout_exitcode make every kind of finding say so.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_one() {
    local name=$1 work="$findings/$1" status=0
    mkdir -p "$work/corpus"
    "build/fuzz/fuzz/fuzz_$name" "$work/corpus" "fuzz/corpus/$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
        -artifact_prefix="$work/" >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

for name in "${harnesses[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do
        sleep 1
    done
    run_one "$name" &
done
wait

failed=0
for name in "${harnesses[@]}"; do
    status=$(cat "$findings/$name/status")
    if [[ $status == 0 ]]; then
        runs=$(grep -o 'number_of_executed_units: [0-9]*' "$findings/$name/log" | grep -o '[0-9]*$')
        echo "fuzz_$name: no finding in ${seconds}s (${runs:-?} inputs)"
    else
        failed=1
        echo "fuzz_$name: FINDING (status $status); input and report in $findings/$name/"
        grep -v '^#' "$findings/$name/log" | tail -n 60
    fi
done
exit "$failed"
