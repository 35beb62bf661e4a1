#!/bin/sh
# Starts Tavelo Studio from wherever its folder was unpacked. The application runs on the system's
# Qt 6 (Debian 12: the runtime packages named below); when a library is missing this says which
# packages to install instead of letting the loader fail with a bare file name.
#   --install-desktop-entry   adds Tavelo Studio to the desktop's application menu for this user
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
app="$here/Tavelo-Studio"
runtime_packages="libqt6widgets6 libqt6network6 libqt6svg6 libqt6serialport6 libqt6dbus6 libqt6keychain1 libarchive13 fonts-noto-color-emoji qt6-translations-l10n"

if [ "${1:-}" = "--install-desktop-entry" ]; then
    applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
    mkdir -p "$applications" || exit 1
    # Exec and Icon need absolute paths once the entry lives elsewhere; the desktop entry format
    # quotes with double quotes and escapes backslash, double quote, backquote and dollar inside them.
    quoted=$(printf '%s' "$here" | sed -e 's/[\\"`$]/\\\\&/g')
    # Then both texts are made literal for sed's replacement side.
    exec_line=$(printf 'Exec="%s/tavelo-studio"' "$quoted" | sed -e 's/[\\|&]/\\&/g')
    icon_line=$(printf 'Icon=%s/tavelo-studio.svg' "$here" | sed -e 's/[\\|&]/\\&/g')
    sed -e "s|^Exec=.*|$exec_line|" -e "s|^Icon=.*|$icon_line|" \
        "$here/tavelo-studio.desktop" > "$applications/tavelo-studio.desktop" || exit 1
    echo "Added $applications/tavelo-studio.desktop"
    exit 0
fi

if command -v ldd >/dev/null 2>&1; then
    missing=$(ldd "$app" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p')
    if [ -n "$missing" ]; then
        {
            echo "Tavelo Studio needs libraries that are not installed:"
            echo "$missing" | sed 's/^/  /'
            echo "On Debian 12 install them with:"
            echo "  sudo apt-get install $runtime_packages"
        } >&2
        exit 1
    fi
fi
exec "$app" "$@"
