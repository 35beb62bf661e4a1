#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavelo Studio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
if [ ! -x "$build_dir/src/tavelo-studio" ]; then
    echo "The application window is not built yet; the domain library and the tests are." >&2
    exit 1
fi
exec "$build_dir/src/tavelo-studio" "$@"
