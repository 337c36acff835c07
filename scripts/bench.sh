#!/usr/bin/env bash
# Builds Release and runs every benchmark; each prints its ratio against a baseline of the same run.
#   scripts/bench.sh [--rounds=N] [google benchmark args, e.g. --benchmark_filter=copy]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-release"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
mkdir -p "$build"; cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target stagefire_bench
exec "$build/bin/stagefire_bench" "$@"
