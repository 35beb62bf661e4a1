# Runs on every start and soft reset of the test board, before boot.py: gives the interpreter the
# shape of an ESP32 running MicroPython (/lib on the import path, the `machine` and `mip` modules)
# without leaving any name in __main__. It runs while the file system still shows the emulator's
# own files; the flash takes the root's place right after.
import sys
import os


def _input(prompt=None):
    # The REPL's line input: echo, backspace, Enter ends the line, Ctrl-D on an empty line is EOF.
    # Like the firmware's line editor it keeps printable ASCII only: any other byte (UTF-8 among
    # them) is neither echoed nor kept.
    import _board_line

    if prompt is not None:
        sys.stdout.write(str(prompt))
    line = bytearray()
    while True:
        b = _board_line.read_byte()
        if b < 0:
            continue  # a keyboard interrupt is pending: it is raised on this loop's next turn
        if b == 13:  # a line feed is no key of the line editor: Enter is a carriage return
            sys.stdout.write("\r\n")
            return line.decode()
        if b == 8 or b == 127:
            if line:
                line = line[:-1]
                sys.stdout.write("\b \b")
        elif b == 4 and not line:
            raise EOFError
        elif 32 <= b <= 126:
            line.append(b)
            sys.stdout.write(bytes([b]))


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
    import builtins

    builtins.input = _input
    os.chdir("/")
    sys.path[:] = ["", ".frozen", "/lib"]
    del sys.modules["_board_boot"]
