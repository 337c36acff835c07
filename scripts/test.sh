#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# STAGEFIRE_JOBS limits the parallel compile and test jobs (default: all cores).
#   scripts/test.sh [--label unit|gpu|x11|slow|threads] [--sanitize address,undefined|thread] [-- ctest args...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

label=""
sanitize=""
while [ $# -gt 0 ]; do
    case "$1" in
        --label) label="$2"; shift 2 ;;
        --label=*) label="${1#*=}"; shift ;;
        --sanitize) sanitize="$2"; shift 2 ;;
        --sanitize=*) sanitize="${1#*=}"; shift ;;
        --) shift; break ;;
        -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
        *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

bash "$root/scripts/deps.sh"

build="$root/build"
[ -n "$sanitize" ] && build="$root/build-${sanitize//,/-}"
jobs="${STAGEFIRE_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
# Paths are hashed relative to the checkout, so another clone of the tree hits the same cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

mkdir -p "$build"; cmake -S "$root" -B "$build" -G Ninja -DSTAGEFIRE_SANITIZE="$sanitize" >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"

# A filter or label that selects no test is an error, not a pass: a renamed test must not leave a run empty.
ctest_args=(--test-dir "$build" --output-on-failure --no-tests=error -j "$jobs")
[ -n "$label" ] && ctest_args+=(-L "$label")
if [ -n "$sanitize" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi
if [ "$sanitize" != thread ]; then
    ctest "${ctest_args[@]}" "$@"
    exit
fi

# ThreadSanitizer's reports go to files of their own, one per process: a program that a test starts
# with its exit code unread (the game under the launcher) is heard as well. The reports, not the exit
# codes, decide: a program's exit code stays its own, and every report (or anything else the sanitizer
# writes) fails the run unless scripts/tsan_suppressions.txt leaves it out as a driver's own
# (scripts/tsan_reports.py says how). A fault stays the program's own to handle and report, as it is
# without the sanitizer: the write trap and the crash reports are under test.
reports=$(mktemp -d "${TMPDIR:-/tmp}/stagefire-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}:exitcode=0:handle_segv=0:log_path=$reports/report"
status=0
ctest "${ctest_args[@]}" "$@" || status=$?
shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ] &&
    ! python3 "$root/scripts/tsan_reports.py" "$root/scripts/tsan_suppressions.txt" "${found[@]}" >&2; then
    echo "test.sh: ThreadSanitizer reported (above)" >&2
    exit 1
fi
exit "$status"
