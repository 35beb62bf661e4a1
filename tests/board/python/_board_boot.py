# Runs on every start and soft reset of the test board, before boot.py: gives the interpreter the
# shape of an ESP32 running MicroPython (flash file system at "/", /lib on the import path, the
# `machine` and `mip` modules) without leaving any name in __main__.
import sys
import os
import vfs


def _without_statvfs():
    import _board_os

    sys.modules["os"] = _board_os
    sys.modules["uos"] = _board_os


def setup(no_statvfs, mip_no_wifi):
    # Imported from here so their code objects carry the short file names a frozen module has.
    os.chdir("/tavelo")
    sys.path[:] = [""]
    import machine
    import mip

    mip._no_wifi = mip_no_wifi
    vfs.umount("/")
    vfs.mount(vfs.VfsPosix("/board"), "/")
    os.chdir("/")
    sys.path[:] = ["", ".frozen", "/lib"]
    if no_statvfs:
        _without_statvfs()
    del sys.modules["_board_boot"]
