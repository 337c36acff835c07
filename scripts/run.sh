#!/usr/bin/env bash
# Installs what is missing, builds, and starts the launcher with the arguments given.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
mkdir -p "$build"; cmake -S "$root" -B "$build" -G Ninja >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)"

for program in StagefireLauncher StagefireRecomp; do
    if [ -x "$build/bin/$program" ]; then
        echo "run: starting $program $*"
        exec "$build/bin/$program" "$@"
    fi
done
echo "run: neither StagefireLauncher nor StagefireRecomp is built yet; the build holds:"
find "$build/bin" -maxdepth 1 -type f -executable -printf '  %f\n' 2>/dev/null | sort
