#!/usr/bin/env bash
# Puts built executables together as the Linux package: one top folder "tavelo-studio-<version>-linux"
# holding Tavelo-Studio, tavelo-board, tavelo-flash (when given), cacert.pem, the launcher, the desktop
# entry, the icon and the install manifest (tavelo-install.manifest, the list of everything else), packed
# as <out>/tavelo-studio-<version>-linux.tar.gz. Builds nothing, so tests can assemble packages from
# executables they already have.
#
#   assemble_package.sh --version V --app FILE --board FILE [--flash FILE] --ca FILE --out DIR [--strip] [--keep-tree]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

version="" app="" board="" flash="" ca="" out="" strip=0 keep_tree=0
while [ $# -gt 0 ]; do
    case "$1" in
        --version) version="$2"; shift 2 ;;
        --app) app="$2"; shift 2 ;;
        --board) board="$2"; shift 2 ;;
        --flash) flash="$2"; shift 2 ;;
        --ca) ca="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --strip) strip=1; shift ;;
        --keep-tree) keep_tree=1; shift ;;
        *) echo "assemble_package.sh: unknown argument: $1" >&2; exit 2 ;;
    esac
done
for required in version app board ca out; do
    if [ -z "${!required}" ]; then
        echo "assemble_package.sh: --$required is required" >&2
        exit 2
    fi
done
for file in "$app" "$board" "$ca"; do
    [ -f "$file" ] || { echo "assemble_package.sh: no such file: $file" >&2; exit 1; }
done

name="tavelo-studio-$version-linux"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
tree="$out/$name"
rm -rf "$tree"
mkdir -p "$tree"

install -m 0755 "$app" "$tree/Tavelo-Studio"
install -m 0755 "$board" "$tree/tavelo-board"
# The native flasher beside the application: flashing works with nothing else installed.
if [ -n "$flash" ]; then
    [ -f "$flash" ] || { echo "assemble_package.sh: no such file: $flash" >&2; exit 1; }
    install -m 0755 "$flash" "$tree/tavelo-flash"
fi
install -m 0644 "$ca" "$tree/cacert.pem"
install -m 0755 "$here/package/launcher.sh" "$tree/tavelo-studio"
install -m 0644 "$here/package/tavelo-studio.desktop" "$tree/tavelo-studio.desktop"
install -m 0644 "$here/package/tavelo-studio.svg" "$tree/tavelo-studio.svg"
if [ "$strip" = 1 ]; then
    strip --strip-unneeded "$tree/Tavelo-Studio" "$tree/tavelo-board"
    [ -z "$flash" ] || strip --strip-unneeded "$tree/tavelo-flash"
fi

# The install manifest: every file and folder the package installs (folders end with "/"), so that
# an update replaces and removes only these and never a file the user keeps beside them.
manifest="tavelo-install.manifest"
(
    cd "$tree"
    echo "# tavelo-studio $version: files this package installed"
    find . -mindepth 1 ! -name "$manifest" \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort
) > "$tree/$manifest"
chmod 0644 "$tree/$manifest"

# Owner and group as numbers of nobody in particular, so unpacking never tries to restore this
# machine's users; a fixed order keeps the archive's listing stable.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$out" -czf "$out/$name.tar.gz.part" "$name"
mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
[ "$keep_tree" = 1 ] || rm -rf "$tree"
echo "$out/$name.tar.gz"
