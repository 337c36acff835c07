#!/usr/bin/env bash
# Runs a command under an Xvfb of its own: a free display chosen by the server (-displayfd), DISPLAY
# exported for the command, and the server stopped by its pid however the command ends.
# STAGEFIRE_XVFB_SCREENS (default 1) gives the server that many screens, one display each, of
# STAGEFIRE_XVFB_SIZE (default 1280x720).
set -u
if ! command -v Xvfb >/dev/null; then
    echo "run_with_xvfb: Xvfb is not installed (scripts/deps.sh installs it)" >&2
    exit 1
fi
fifo_dir=$(mktemp -d)
fifo="$fifo_dir/display"
mkfifo "$fifo"
screens=()
for ((screen = 0; screen < ${STAGEFIRE_XVFB_SCREENS:-1}; screen++)); do screens+=(-screen "$screen" "${STAGEFIRE_XVFB_SIZE:-1280x720}x24"); done
# No repeats of held keys (-r): a test's key held through a slow frame is the one press it sent, not
# a row of presses that the server adds once the frame outlasts its repeat delay.
Xvfb -displayfd 3 "${screens[@]}" -nolisten tcp -noreset -r 3>"$fifo" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
stop_xvfb() {
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    rm -rf "$fifo_dir"
}
trap stop_xvfb EXIT
trap 'exit 130' INT TERM

display=""
read -r -t 20 display <"$fifo" || true
if [ -z "$display" ]; then
    echo "run_with_xvfb: Xvfb did not start:" >&2
    cat "$fifo_dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
"$@"
