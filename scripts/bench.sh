#!/usr/bin/env bash
# Builds Release and runs every benchmark; each prints its ratio against a baseline of the same run.
#   scripts/bench.sh [--short] [--rounds=N] [google benchmark args, e.g. --benchmark_filter=copy]
# --short: one round of short runs that judges no goal, to show that every benchmark still runs (CI).
# Without a display the benchmarks run under an Xvfb of their own. STAGEFIRE_JOBS limits the compile jobs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-release"
jobs="${STAGEFIRE_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
# Paths are hashed relative to the checkout, so another clone of the tree hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
mkdir -p "$build"; cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target stagefire_bench

args=()
for arg in "$@"; do
    if [ "$arg" = "--short" ]; then
        args+=(--rounds=1 --benchmark_min_time=0.01 --report-only)
        export STAGEFIRE_BENCH_SHORT=1  # benchmarks that set their own length shorten it too
    else
        args+=("$arg")
    fi
done
command=("$build/bin/stagefire_bench" "${args[@]}")
[ -z "${DISPLAY:-}" ] && command=(bash "$root/tests/harness/run_with_xvfb.sh" "${command[@]}")
exec "${command[@]}"
