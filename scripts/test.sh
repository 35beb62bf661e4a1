#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure; the last
# lines are ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"

# Nothing Windows-only runs here, but every source must compile for Windows: a failure ends the
# command before the suite runs.
BUILD_DIR="$build_dir" bash scripts/check_windows.sh

# The credential-store test talks to a real Secret Service: run the suite inside a private D-Bus
# session with an unlocked keyring, so it never touches the user's own keyring.
dbus-run-session -- bash -c '
    set -e
    keyring_home=$(mktemp -d)
    trap "rm -rf \"$keyring_home\"" EXIT
    export $(echo -n "tavelo-test" | XDG_DATA_HOME="$keyring_home" XDG_CACHE_HOME="$keyring_home" \
        gnome-keyring-daemon --unlock --components=secrets 2>/dev/null | xargs)
    export TAVELO_REQUIRE_KEYRING=1
    cd "'"$build_dir"'"
    ctest --output-on-failure -j "$(nproc)" --timeout 180
'
