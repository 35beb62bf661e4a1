# Runs on every start and soft reset of the test board, before boot.py: gives the interpreter the
# shape of an ESP32 running MicroPython (/lib on the import path, the `machine` and `mip` modules)
# without leaving any name in __main__. It runs while the file system still shows the emulator's
# own files; the flash takes the root's place right after.
import sys
import os


def setup(no_statvfs, mip_no_wifi):
    # Imported from here so their code objects carry the short file names a frozen module has.
    os.chdir("/tavelo")
    sys.path[:] = [""]
    import machine
    import mip

    mip._no_wifi = mip_no_wifi
    if no_statvfs:
        import _board_os

        sys.modules["os"] = _board_os
        sys.modules["uos"] = _board_os
        del sys.modules["_board_os"]
    os.chdir("/")
    sys.path[:] = ["", ".frozen", "/lib"]
    del sys.modules["_board_boot"]
