#pragma once

#include "core/board/serial_link.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

namespace tavelo {

// An open serial port over termios (POSIX) or the Win32 comm API: 8N1, no flow control, reads that
// never wait, writes that fail once the port has accepted nothing for WRITE_TIMEOUT_MS, DTR and RTS
// inactive. Failures of the port itself throw SerialPortError.
//
// Thread guarantee: every operation may be called from any thread. write() calls are serialised
// against each other, so two writers never interleave their bytes. close() wakes a wait_readable()
// in progress, waits for the calls in progress to return, and afterwards every call but close()
// throws SerialPortError. So a Ctrl-C written from the GUI thread while the owning thread reads or
// closes either reaches the port whole or fails cleanly, never on a released handle.
class SerialPort final : public SerialLink
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int WRITE_TIMEOUT_MS = 5000;

    // Opens the port (a device path, or COMn on Windows). DTR and RTS are driven inactive as early
    // as the platform allows (right after the open on POSIX, in the settings applied with the open
    // on Windows) and once more when the port is configured; a port without modem lines is fine.
    explicit SerialPort(const QString& device, int baud_rate);
    ~SerialPort() override;

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const QString& device() const { return _device; }
    int baud_rate() const { return _baud_rate; }
    bool is_open() const { return _handle.load() != INVALID_HANDLE; }

    qsizetype in_waiting() override;
    QByteArray read(qsizetype max_bytes) override;
    void write(const QByteArray& data) override;
    qsizetype try_write(const QByteArray& data, int timeout_ms) override;
    void reset_input_buffer() override;
    bool wait_readable(int timeout_ms) override;
    bool set_dtr(bool active) override;
    bool set_rts(bool active) override;
    void close() override;

    // Changes the line rate of the open port, as a peer that has just agreed to a new rate needs
    // (the chip's loader after CHANGE_BAUDRATE). Throws SerialPortError when the rate is not
    // supported or the port fails; the old rate then stays.
    void set_baud_rate(int baud_rate);

private:
    static constexpr qintptr INVALID_HANDLE = -1;

    // How a write on the POSIX half ended (the Windows half checks its results in place).
    enum class WriteEnd { DONE, STALLED, CLOSED, HUNG_UP, FAILED };
    struct WriteOutcome
    {
        qsizetype done = 0;
        WriteEnd end = WriteEnd::DONE;
        const char* call = nullptr; // with FAILED: the system call that failed, and its error
        long error = 0;
    };

    void _open();
    // Writes to a non-blocking descriptor, waiting for room at most timeout_ms at a time (with
    // progress_extends the wait starts afresh after every accepted byte); wake_fd readable means the
    // port is closing.
    static WriteOutcome _write_within(int fd, int wake_fd, const QByteArray& data, int timeout_ms,
                                      bool progress_extends);
    void _check_write(const WriteOutcome& outcome) const;
    // try_write's write with both locks held: what went out before deadline.
    qsizetype _write_until(qintptr handle, const QByteArray& data, Clock::time_point deadline);
    qintptr _checked_handle() const;
    qsizetype _in_waiting_locked(qintptr handle) const;
    [[noreturn]] void _fail(const char* operation, long os_error) const;

    QString _device;
    int _baud_rate = 0;
    // The descriptor (POSIX) or HANDLE (Windows) of the open device.
    std::atomic<qintptr> _handle{INVALID_HANDLE};
    // Wakes a wait_readable() in progress when the port closes: the read end of a pipe (POSIX) or a
    // manual-reset event (Windows), and the pipe's write end (POSIX only).
    qintptr _wake_handle = INVALID_HANDLE;
    qintptr _wake_signal = INVALID_HANDLE;
    // Shared by every call in progress, taken exclusively by close().
    mutable std::shared_timed_mutex _lifetime_mutex;
    std::timed_mutex _write_mutex;
};

} // namespace tavelo
