#!/usr/bin/env bash
# Compiles every source under src/ for Windows, syntax only, and fails when any of them does not.
#
# Nothing Windows-only can run here, but it can be compiled: Debian's MinGW-w64 compiler against the
# build machine's own Qt 6 headers takes every Q_OS_WIN and _WIN32 branch. Only the Qt headers, the
# build's generated headers and moc files, and a private folder with libarchive's and the keychain's
# headers are on the include path; the rest of /usr/include stays off it, so a POSIX header that slips
# into a Windows path is an error here as it would be there.
#
# Runs after the Linux build, which made the generated headers: bash scripts/check_windows.sh [FILE...]
# (no files: every source). Prints one line per failing file with its first error and keeps the full
# compiler output under $BUILD_DIR/windows-check/. BUILD_DIR (default build) and JOBS (default 2) apply.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-2}"
compiler="${WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}"

if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "check_windows: $compiler is missing (bash scripts/setup.sh --tests installs it)" >&2
    exit 1
fi
if [ ! -f "$build_dir/src/generated/base/version.h" ]; then
    echo "check_windows: $build_dir has no generated headers; build first (bash scripts/build.sh)" >&2
    exit 1
fi

qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || echo "/usr/include/$(gcc -dumpmachine)/qt6")
log_dir="$build_dir/windows-check"
rm -rf "$log_dir"
mkdir -p "$log_dir/include"
# The only headers taken from the build machine's /usr/include besides Qt's: plain C and Qt code that
# a Windows build gets from its own packages.
for header in /usr/include/archive.h /usr/include/archive_entry.h /usr/include/qt6keychain \
              "/usr/include/$(gcc -dumpmachine)/curl" /usr/include/zlib.h /usr/include/zconf.h; do
    [ -e "$header" ] && ln -s "$header" "$log_dir/include/$(basename "$header")"
done

# Errors only: the Linux Qt headers warn under this compiler, and warnings are the Linux build's job.
flags=(-std=c++20 -fsyntax-only -w -fmax-errors=20
       # What Qt's own CMake package defines for every Windows target.
       -DUNICODE -D_UNICODE -DWIN32 -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
       -Isrc -I"$build_dir/src/generated")
# Every target's moc folder, wherever under src/ its target is defined.
while IFS= read -r dir; do
    flags+=(-I"$dir")
done < <(find "$build_dir/src" -type d -path '*_autogen/include' | sort)
flags+=(-isystem "$log_dir/include" -isystem "$qt_headers")
for module in QtCore QtGui QtWidgets QtNetwork QtSvg QtSerialPort; do
    flags+=(-isystem "$qt_headers/$module")
done
# One response file carries the flags to every parallel compiler run (each character but the plain
# ones escaped, as the compiler's reader wants).
for flag in "${flags[@]}"; do
    printf '%s\n' "$flag" | sed 's/[^A-Za-z0-9_/.=+-]/\\&/g'
done >"$log_dir/flags.rsp"

# Sources: every .cpp under src/ (new folders are checked without touching this script), the moc
# files the build generated for them, and once more with TAVELO_PACKAGED the sources that read it.
if [ "$#" -gt 0 ]; then
    sources=("$@")
else
    mapfile -t sources < <(find src -name '*.cpp' | sort)
    mapfile -t -O "${#sources[@]}" sources < <(find "$build_dir/src" -path '*_autogen/mocs_compilation.cpp' | sort)
fi
mapfile -t packaged < <(grep -l TAVELO_PACKAGED "${sources[@]}" | sed 's/^/packaged:/' || true)

check_one() {
    local source="$1" define=""
    if [[ "$source" == packaged:* ]]; then
        source="${source#packaged:}"
        define="-DTAVELO_PACKAGED=1"
    fi
    local log="$CHECK_LOG_DIR/${define:+packaged_}${source//\//_}"
    if "$CHECK_COMPILER" @"$CHECK_LOG_DIR/flags.rsp" $define "$source" >"$log.log" 2>&1; then
        rm -f "$log.log"
        return 0
    fi
    local errors first
    errors=$(grep -c -E ': (fatal )?error:' "$log.log" || true)
    first=$(grep -m1 -E ': (fatal )?error:' "$log.log" || head -n1 "$log.log")
    echo "windows: $source${define:+ ($define)}: $errors error(s); first: $first" >"$log.fail"
}
export -f check_one
# Plain quotes in the messages, whatever the locale.
export CHECK_COMPILER="$compiler" CHECK_LOG_DIR="$log_dir" LC_ALL=C

total=$(( ${#sources[@]} + ${#packaged[@]} ))
printf '%s\0' "${sources[@]}" "${packaged[@]}" | xargs -0 -P "$jobs" -n 1 bash -c 'check_one "$1"' _

mapfile -t failed < <(find "$log_dir" -name '*.fail' | sort)
if [ "${#failed[@]}" -gt 0 ]; then
    cat "${failed[@]}"
    echo "windows check: ${#failed[@]} of $total compilations fail (compiler output in $log_dir)"
    exit 1
fi
echo "windows check: all $total compilations pass"
