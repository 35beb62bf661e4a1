#pragma once

#include <QByteArray>

namespace tavelo {

// The open serial connection as the board protocol needs it. SerialPort is the real one; tests
// substitute a scripted port.
//
// Every operation may throw SerialPortError when the port itself fails (the device vanished, the
// write time-out passed). An implementation never reports such a failure as "no data".
//
// Threads: one owning thread reads, waits, discards input and closes; write() may in addition be
// called from other threads at any time (a Ctrl-C from the GUI thread while the owner reads).
// Implementations serialise write() against write() and close(), so a write either completes
// before a close or fails with SerialPortError because the port is closed.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    // Number of received bytes that read() can return at once.
    virtual qsizetype in_waiting() = 0;

    // Returns at once with at most max_bytes of what has arrived, possibly nothing.
    virtual QByteArray read(qsizetype max_bytes) = 0;

    // Writes all bytes or throws SerialPortError; fails when the port accepts nothing for the
    // implementation's write time-out.
    virtual void write(const QByteArray& data) = 0;

    // Writes without waiting more than about timeout_ms, however busy the port or its other writers
    // are: returns how many leading bytes of data went out, 0 when the port (or another thread's
    // write in progress) accepted nothing in that time. Throws SerialPortError when the port itself
    // fails. For the single control bytes a GUI thread sends; the default suits a port that cannot
    // stall.
    virtual qsizetype try_write(const QByteArray& data, int timeout_ms)
    {
        (void)timeout_ms;
        write(data);
        return data.size();
    }

    // Discards every received byte not yet read.
    virtual void reset_input_buffer() = 0;

    // Blocks until received bytes can be read or timeout_ms passes, whichever comes first, and
    // wakes as soon as a byte arrives. Returns whether bytes are readable.
    virtual bool wait_readable(int timeout_ms) = 0;

    // Modem control lines. Return false when the port has no such line (a pseudo-terminal); a
    // port without them is acceptable to every caller.
    virtual bool set_dtr(bool active)
    {
        (void)active;
        return false;
    }
    virtual bool set_rts(bool active)
    {
        (void)active;
        return false;
    }

    // Releases the device. Calling it again does nothing; any later call but close() throws
    // SerialPortError.
    virtual void close() = 0;
};

} // namespace tavelo
