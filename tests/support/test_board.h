#pragma once

#include <QString>

#include <memory>
#include <sys/types.h>

class QTemporaryDir;

namespace tavelo::test {

struct TestBoardOptions
{
    int window_bytes = 256;        // raw-paste flow-control window the board announces
    bool refuse_raw_paste = false; // answer "R\x00" so the host falls back to the classic raw exchange
    bool old_firmware = false;     // firmware older than raw-paste: the request is answered with the
                                   // raw REPL's banner and prompt, as such firmware does
    int baud = 0;                  // 0 = unthrottled; N throttles both directions to N/10 bytes per second
    bool no_statvfs = false;       // the board lacks os.statvfs / vfs.statvfs (for the df failure message)
    int flash_kib = 0;             // 0 = an ESP32's 2 MiB; otherwise the flash's size in KiB (a multiple
                                   // of 4); creating or growing files beyond it fails with ENOSPC
    bool mip_no_wifi = false;      // the mip stand-in fails like a board without a network connection
    QString files_dir;             // empty: a private directory holding "boot.py"; otherwise this
                                   // directory is the board's "/" as it is (the by-hand launcher)
};

// A MicroPython board behind a pseudo-terminal: the real interpreter (tests/board/board.mjs, run by
// Node) holds the master side; the code under test opens device_path(), the slave side, like a
// serial port.
//
// Line semantics worth knowing:
//  - The slave side is raw (cfmakeraw) from the start. The fixture keeps one slave descriptor of its
//    own open while the board runs, so the line's settings and the board's reads do not depend on
//    whether the code under test happens to have the port open: between the host's close and its
//    next open the board keeps running, and what it prints meanwhile waits in the line's buffer,
//    as it would in a USB bridge's.
//  - unplug() kills the emulator, the only holder of the master side (the fixture closes its own
//    copy as soon as the emulator has started), so the host's open descriptor is hung up at once:
//    poll() reports POLLHUP, read() returns 0 (end of file), write() fails with EIO, and opening the
//    device path again fails with ENOENT.
//  - Every descriptor the fixture opens is close-on-exec, and the emulator gets only its line,
//    its log and its ready pipe: no other child of the test process holds the line alive.
class TestBoard
{
public:
    explicit TestBoard(TestBoardOptions options = {});
    ~TestBoard(); // stops the board if still running
    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    void start();                // spawns the emulator behind a fresh pty; returns when the board is
                                 // ready for input; throws std::runtime_error with the reason on failure
    QString device_path() const; // the pty's board-facing device path, handed to the code under test
    QString files_dir() const;   // host directory that is the board's "/" (seed and inspect files)
    void unplug();               // pull the cable: the emulator dies and the master side closes, so
                                 // the host side's reads/writes fail (EIO/hang-up), not time out
    void stop();                 // orderly stop
    int exec_count() const;      // how many raw-REPL programs (classic or raw-paste) the board has run
                                 // since start (counted by the emulator, read back by the fixture)
    int overrun_count() const;   // how many raw-paste transfers sent bytes beyond the window the
                                 // board had granted (each failed like an overflowing board's)
    int early_end_count() const; // how many raw-paste transfers the board ended before the host's
                                 // end of data (a syntax error in what had come, or an overrun)

    bool running() const { return _pid > 0; }
    QString log_path() const; // the emulator's diagnostics (start-up time, failures)

private:
    void _spawn(int master_fd, int ready_fd);
    void _wait_ready(int ready_fd);
    void _end(int signal_number, int grace_ms);
    QString _log_tail() const;
    int _stats_lines(const QByteArray& kind) const;

    TestBoardOptions _options;
    std::unique_ptr<QTemporaryDir> _dir;
    QString _files_dir;
    QString _device_path;
    int _slave_fd = -1;
    pid_t _pid = -1;
};

} // namespace tavelo::test
