#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build Tavelo Studio; with --tests, also what the
# tests need (the test board's Node packages, a Secret Service for the credential store, a browser).
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=0
[ "${1:-}" = "--tests" ] && want_tests=1

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev qt6-serialport-dev
          qtkeychain-qt6-dev libarchive-dev libcurl4-openssl-dev zlib1g-dev libgl-dev libgtest-dev ca-certificates)
# What the running application needs beyond its libraries: a colour emoji font for the file lists'
# folder and file glyphs, and Qt's own translations for its standard buttons and dialogs.
packages+=(fonts-noto-color-emoji qt6-translations-l10n)
if [ "$want_tests" = 1 ]; then
    # xdg-open launches the browser for the sign-in tests; chromium is that browser, run headless.
    packages+=(gnome-keyring dbus libsecret-tools openssl xdg-utils chromium)
    # The Windows compile check (scripts/check_windows.sh) compiles every source with MinGW-w64.
    packages+=(g++-mingw-w64-x86-64-posix)
    # Node may come from elsewhere than Debian; only ask Debian for it when it is missing.
    command -v node >/dev/null 2>&1 || packages+=(nodejs)
    command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$want_tests" = 1 ] && [ -f tests/board/package-lock.json ]; then
    # The test board runs the real MicroPython interpreter, pinned by the lock file.
    if [ ! -d tests/board/node_modules ] || [ tests/board/package-lock.json -nt tests/board/node_modules ]; then
        (cd tests/board && npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
