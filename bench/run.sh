#!/usr/bin/env bash
# Runs the throughput suite and prints the module's ratios to the limit, the old baseline and the
# bound with the goals (bench/ratios.py), then the time of a thread's end during a large
# encryption (vz_thread_end) and the wait of a small call while other threads stream large
# messages (vz_lock_wait).
#
#   bench/run.sh                 full run: repetitions, medians, goals
#   bench/run.sh --quick         a few seconds: one short run of a subset, for CI
#   bench/run.sh --no-rep-movsb  glibc told never to copy with REP MOVSB (both sides)
#   bench/run.sh --windows       the Windows module under Wine (vz_windows_bench, build/windows)
#   bench/run.sh --strict        exit 3 when a goal is missed (after all parts have run)
#   bench/run.sh -- ARGS         further arguments for vz_bench (e.g. --benchmark_filter=CNG)
#                                or vz_windows_bench (e.g. --filter=CNG/)
#
# Environment: VZ_BUILD (default build/default, with --windows build/windows),
# VZ_BENCH_REPETITIONS (default 9), VZ_BENCH_MIN_TIME (seconds per repetition, default 0.2),
# VEVAZERIZIR_MODULE (the module).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
windows=0
strict=()
tag=default
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --quick) quick=1 ;;
    --strict) strict=(--strict) ;;
    --windows) windows=1 ;;
    --no-rep-movsb)
        # Above any message size: memcpy never takes its REP MOVSB path.
        export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.cpu.x86_rep_movsb_threshold=0x10000000000"
        tag=no-rep-movsb
        ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

cpu="$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
if [ "$windows" = 1 ]; then
    if [ "$tag" = no-rep-movsb ]; then
        echo "run.sh: --no-rep-movsb is a glibc setting; Wine's programs copy with their own memcpy" >&2
        exit 2
    fi
    preset=windows
    build="${VZ_BUILD:-$root/build/windows}"
    # The module by its Windows name: Wine shows the Unix root as drive Z:.
    module="${VEVAZERIZIR_MODULE:-$build/VEVAZErizir.dsm}"
    case "$module" in
    /*) module="Z:${module//\//\\}" ;;
    esac
    run=("$root/cmake/scripts/wine-run.sh")
    binary="$build/bench/vz_windows_bench.exe"
    thread_end=("$build/bench/vz_thread_end.exe" "$module")
    lock_wait=("$build/bench/vz_lock_wait.exe" "$module")
    tag=windows
    args=(--module="$module")
    [ "$quick" = 1 ] && args+=(--quick)
    about="under $(wine --version 2>/dev/null || echo Wine): $cpu"
else
    preset=default
    build="${VZ_BUILD:-$root/build/default}"
    run=()
    binary="$build/bench/vz_bench"
    # The plain programs take the module as their argument, else use the build's own.
    module_arg=(${VEVAZERIZIR_MODULE:+"$VEVAZERIZIR_MODULE"})
    thread_end=("$build/bench/vz_thread_end" "${module_arg[@]}")
    lock_wait=("$build/bench/vz_lock_wait" "${module_arg[@]}")
    if [ "$quick" = 1 ]; then
        args=(--benchmark_min_time=0.01 --benchmark_repetitions=1
              "--benchmark_filter=/(16|16384)$|/1024/real_time/threads:2$|^Log/|^Objects/")
    else
        args=(--benchmark_min_time="${VZ_BENCH_MIN_TIME:-0.2}"
              --benchmark_repetitions="${VZ_BENCH_REPETITIONS:-9}"
              --benchmark_enable_random_interleaving=true
              --benchmark_report_aggregates_only=true)
    fi
    args+=(--benchmark_format=json)
    about="$cpu, GLIBC_TUNABLES=${GLIBC_TUNABLES:-unset}"
fi
[ "$quick" = 1 ] && tag="quick-$tag" && lock_wait+=(--quick)

if [ ! -f "$binary" ]; then
    echo "run.sh: $binary is missing; build first: cmake --preset $preset && cmake --build --preset $preset" >&2
    exit 2
fi

out="$build/bench/results-$tag.json"
echo "$(basename "$binary" .exe) $about; results in $out"
status=0
"${run[@]}" "$binary" "${args[@]}" "${extra[@]}" >"$out" || status=$?
# 1 from vz_windows_bench: a case failed, which the JSON names and ratios.py reports.
if [ "$status" -ne 0 ] && { [ "$windows" = 0 ] || [ "$status" -ne 1 ]; }; then
    echo "run.sh: $(basename "$binary") failed (exit status $status)" >&2
    exit 1
fi
# Each part runs; exit status 3 (a missed goal, with --strict) is kept for the end, any other
# failure ends the run.
missed=0
part() {
    local s=0
    "$@" || s=$?
    if [ "$s" -eq 3 ]; then
        missed=1
    elif [ "$s" -ne 0 ]; then
        exit "$s"
    fi
}
part python3 "$root/bench/ratios.py" "$out" "${strict[@]}"
part "${run[@]}" "${thread_end[@]}" "${strict[@]}"
part "${run[@]}" "${lock_wait[@]}" "${strict[@]}"
[ "$missed" = 0 ] || exit 3
