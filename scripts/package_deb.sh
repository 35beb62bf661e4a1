#!/usr/bin/env bash
# Builds the Debian package: dist/tavelo-studio_<version>_amd64.deb. The build is configured for a
# system package (-DTAVELO_SYSTEM_PACKAGE=ON: the package manager does the updating, the application
# only says that a new version exists), installed under /usr, and packed by CPack's DEB generator
# with its run-time packages declared. Extra arguments go to CMake's configure step.
#   BUILD_DIR   build folder (default build-deb)
#   JOBS        parallel build jobs (default: all cores)
# Install it with: sudo apt install ./dist/tavelo-studio_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "package_deb.sh: needs dpkg-dev (apt-get install dpkg-dev)" >&2; exit 1; }
build_dir="${BUILD_DIR:-build-deb}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVELO_SYSTEM_PACKAGE=ON -DTAVELO_PACKAGED=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target tavelo-studio tavelo-board tavelo-flash
[ -f "$build_dir/cacert.pem" ] || { echo "package_deb.sh: no cacert.pem in $build_dir (install ca-certificates)" >&2; exit 1; }
work="$(pwd)/$build_dir/cpack"
rm -rf "$work"
(cd "$build_dir" && cpack -G DEB -B "$work" >/dev/null)
mkdir -p dist
deb="$(ls "$work"/*.deb | head -n1)"
mv "$deb" dist/
echo "dist/$(basename "$deb")"
