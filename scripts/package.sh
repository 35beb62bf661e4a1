#!/usr/bin/env bash
# Builds the packaged application (self-update enabled) and writes
# dist/tavelo-studio-<version>-linux.tar.gz. The version is the CMake project version unless
# -DTAVELO_VERSION=... is passed; extra arguments go to CMake's configure step.
#   BUILD_DIR   build folder of the packaged build (default build-package)
#   JOBS        parallel build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-package}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVELO_PACKAGED=ON \
    -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target tavelo-studio tavelo-board tavelo-flash
version="$(sed -n 's/^#define TAVELO_BUILD_VERSION "\(.*\)"$/\1/p' "$build_dir/src/generated/base/version.h")"
[ -f "$build_dir/cacert.pem" ] || { echo "package.sh: no cacert.pem in $build_dir (install ca-certificates)" >&2; exit 1; }
bash scripts/assemble_package.sh --version "$version" --app "$build_dir/src/tavelo-studio" \
    --board "$build_dir/src/tavelo-board" --flash "$build_dir/src/flash/tavelo-flash" --ca "$build_dir/cacert.pem" --out dist --strip
