# The package installer of an ESP32 build, with the network replaced by a small catalogue: it prints
# what the real installer prints and writes the package's files where the real one would. Built with
# `_no_wifi` set, it fails at the first download like a board that is not connected to Wi-Fi.
import sys
import os

_PACKAGE_INDEX = "https://micropython.org/pi/v2"

# name -> (files without extension, dependencies)
_CATALOGUE = {
    "umqtt.simple": (("umqtt/simple",), ()),
    "umqtt.robust": (("umqtt/robust",), ("umqtt.simple",)),
    "requests": (("requests/__init__",), ()),
    "ssd1306": (("ssd1306",), ()),
    "dht": (("dht",), ()),
    "aioble": (("aioble/__init__", "aioble/core", "aioble/device", "aioble/peripheral"), ()),
    # Its index lists a file the server no longer has: the installation stops half-way.
    "halfpkg": (("halfpkg/__init__", "halfpkg/gone"), ()),
}

# Files the package index lists but the file server answers 404 for.
_MISSING_FILES = {"halfpkg/gone"}

_no_wifi = False


def _fetch(url):
    # The first network access of an installation: resolving the host fails on a board without a
    # connection, exactly as the socket layer reports it.
    if _no_wifi:
        raise OSError(-202)


def _ensure_path(path):
    parts = [p for p in path.split("/")[:-1] if p]
    lead = "/" if path.startswith("/") else ""
    for i in range(1, len(parts) + 1):
        try:
            os.mkdir(lead + "/".join(parts[:i]))
        except OSError as e:
            if e.args[0] != 17:
                raise


def _content(name, file, mpy):
    if mpy:
        # Compiled modules cannot be produced here; the file is a marked placeholder of the right name.
        return b"M\x06\x00\x1f" + ("%s %s\n" % (name, file)).encode()
    return ("# %s: %s\n" % (name, file)).encode()


def _copy(dest, data):
    try:
        with open(dest, "rb") as f:
            if f.read() == data:
                print("Exists:", dest)
                return
    except OSError:
        pass
    print("Copying:", dest)
    _ensure_path(dest)
    with open(dest, "wb") as f:
        f.write(data)


def _install_package(package, index, target, version, mpy):
    if any(package.startswith(p) for p in ("http://", "https://", "github:", "gitlab:")):
        if not package.endswith(".json"):
            if not package.endswith("/"):
                package += "/"
            package += "package.json"
        print("Installing {} to {}".format(package, target))
        _fetch(package)
        print("Package not found:", package)
        return False
    if not version:
        version = "latest"
    print("Installing {} ({}) from {} to {}".format(package, version, index, target))
    mpy_version = sys.implementation._mpy & 0xFF if mpy and hasattr(sys.implementation, "_mpy") else "py"
    url = "{}/package/{}/{}/{}.json".format(index, mpy_version, package, version)
    _fetch(url)
    entry = _CATALOGUE.get(package)
    if entry is None:
        print("Package not found:", url)
        return False
    files, deps = entry
    for file in files:
        path = file + (".mpy" if mpy else ".py")
        if file in _MISSING_FILES:
            short_hash = "%08x" % (hash(file) & 0xFFFFFFFF)
            print("Error 404 requesting", "{}/file/{}/{}".format(index, short_hash[:2], short_hash))
            print("File not found: {} {}".format(path, short_hash))
            return False
        _copy(target + "/" + path, _content(package, file, mpy))
    for dep in deps:
        if not _install_package(dep, index, target, None, mpy):
            return False
    return True


def install(package, index=None, target=None, version=None, mpy=True):
    if not target:
        for p in sys.path:
            if p.endswith("/lib"):
                target = p
                break
        else:
            print("Unable to find lib dir in sys.path")
            return
    if not index:
        index = _PACKAGE_INDEX
    if _install_package(package, index, target, version, mpy):
        print("Done")
    else:
        print("Package may be partially installed")
