#!/usr/bin/env bash
# Runs the throughput suite and prints the module / limit ratios (bench/ratios.py), then the time
# of a thread's end during a large encryption (vz_thread_end).
#
#   bench/run.sh                 full run: repetitions, medians, goals
#   bench/run.sh --quick         a few seconds: one short run of a subset, for CI
#   bench/run.sh --no-rep-movsb  glibc told never to copy with REP MOVSB (both sides)
#   bench/run.sh --windows       the Windows module under Wine (vz_windows_bench, build/windows)
#   bench/run.sh --strict        exit 3 when a goal is missed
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

if [ "$windows" = 1 ]; then
    if [ "$tag" = no-rep-movsb ]; then
        echo "run.sh: --no-rep-movsb is a glibc setting; Wine's programs copy with their own memcpy" >&2
        exit 2
    fi
    build="${VZ_BUILD:-$root/build/windows}"
    binary="$build/bench/vz_windows_bench.exe"
    if [ ! -f "$binary" ]; then
        echo "run.sh: $binary is missing; build first: cmake --preset windows && cmake --build --preset windows" >&2
        exit 2
    fi
    # The module by its Windows name: Wine shows the Unix root as drive Z:.
    module="${VEVAZERIZIR_MODULE:-$build/VEVAZErizir.dsm}"
    case "$module" in
    /*) module="Z:${module//\//\\}" ;;
    esac
    args=(--module="$module")
    tag=windows
    if [ "$quick" = 1 ]; then
        tag=quick-windows
        args+=(--quick)
    fi
    out="$build/bench/results-$tag.json"
    echo "vz_windows_bench under $(wine --version 2>/dev/null || echo Wine): $(nproc) CPUs," \
         "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); results in $out"
    status=0
    "$root/cmake/wine-run.sh" "$binary" "${args[@]}" "${extra[@]}" >"$out" || status=$?
    # 1: a case failed, which the JSON names and ratios.py reports; anything else: no result.
    if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
        echo "run.sh: vz_windows_bench failed (exit status $status)" >&2
        exit 1
    fi
    python3 "$root/bench/ratios.py" "$out" "${strict[@]}"
    "$root/cmake/wine-run.sh" "$build/bench/vz_thread_end.exe" "$module" "${strict[@]}"
    exit 0
fi

build="${VZ_BUILD:-$root/build/default}"
binary="$build/bench/vz_bench"

if [ ! -x "$binary" ]; then
    echo "run.sh: $binary is missing; build first: cmake --preset default && cmake --build --preset default" >&2
    exit 2
fi

if [ "$quick" = 1 ]; then
    tag="quick-$tag"
    args=(--benchmark_min_time=0.01 --benchmark_repetitions=1
          "--benchmark_filter=/(16|16384)$|/1024/real_time/threads:2$|^Log/")
else
    args=(--benchmark_min_time="${VZ_BENCH_MIN_TIME:-0.2}"
          --benchmark_repetitions="${VZ_BENCH_REPETITIONS:-9}"
          --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
fi

out="$build/bench/results-$tag.json"
echo "vz_bench: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
     "GLIBC_TUNABLES=${GLIBC_TUNABLES:-unset}; results in $out"
"$binary" "${args[@]}" --benchmark_format=json "${extra[@]}" >"$out"
python3 "$root/bench/ratios.py" "$out" "${strict[@]}"
"$build/bench/vz_thread_end" "${strict[@]}"
