#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavelo Studio. Arguments go to the application
# (a file to open, --port DEVICE). With --test-board first, it starts the emulated test board and the
# window connected to it, and ends the board when the window closes: a try-out without hardware.
set -euo pipefail
cd "$(dirname "$0")/.."

test_board=0
if [ "${1:-}" = "--test-board" ]; then
    test_board=1
    shift
fi

if [ "$test_board" = 1 ]; then
    bash scripts/setup.sh --tests
else
    bash scripts/setup.sh
fi
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
app="$build_dir/src/tavelo-studio"
# The build tree keeps our flasher apart from the application (the tests put other tools beside it);
# name it, so that flashing from a development build needs nothing else either.
if [ -z "${TAVELO_FLASH_TOOL:-}" ] && [ -x "$build_dir/src/flash/tavelo-flash" ]; then
    export TAVELO_FLASH_TOOL="$(cd "$build_dir/src/flash" && pwd)/tavelo-flash"
fi

if [ "$test_board" = 0 ]; then
    exec "$app" "$@"
fi

log=$(mktemp)
board_pid=""
cleanup() {
    [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
    rm -f "$log"
}
trap cleanup EXIT
"$build_dir/tests/tavelo_test_board" >"$log" 2>&1 &
board_pid=$!
device=""
for _ in $(seq 1 300); do
    device=$(sed -n 's/^  device: //p' "$log")
    [ -n "$device" ] && break
    if ! kill -0 "$board_pid" 2>/dev/null; then
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$device" ]; then
    echo "The test board did not start:" >&2
    cat "$log" >&2
    exit 1
fi
echo "Test board on $device"
TAVELO_EXTRA_PORTS="$device${TAVELO_EXTRA_PORTS:+:$TAVELO_EXTRA_PORTS}" "$app" --port "$device" "$@"
