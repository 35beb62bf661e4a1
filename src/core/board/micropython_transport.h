#pragma once

#include "base/message.h"
#include "core/board/repl_protocol.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tavelo {

class SerialLink;

// Drives MicroPython's raw REPL and raw-paste mode over an open port it does not own. It knows bytes
// and framing only: callers express every board operation as source code for exec().
//
// Failures: TransportError (time-out, unexpected answer, abort, misuse), MicroPythonError (the code
// raised on the board), and the port's own SerialPortError, passed through unchanged.
//
// Used by one thread at a time. Other threads may write single control bytes (Ctrl-C) straight to
// the same port during an exchange; the abort predicate is read on the using thread and must be
// safe to call from it while other threads change its answer (an atomic flag).
class MicroPythonTransport
{
public:
    using AbortPredicate = std::function<bool()>;
    using OutputHandler = std::function<void(const QByteArray&)>;

    explicit MicroPythonTransport(SerialLink& port, double read_timeout_s = DEFAULT_READ_TIMEOUT_S,
                                  AbortPredicate should_abort = {});

    // Drives RTS and then DTR inactive (they reset an ESP32 or start its bootloader); ignores a port
    // that cannot.
    static void quiet_dtr_rts(SerialLink& port);

    // Interrupts whatever runs, discards what the board printed, and enters the raw REPL; with
    // soft_reset the interpreter also restarts from a clean state, still in the raw REPL. Gives up
    // after the read time-out in all, trying interrupt and Ctrl-A a few times in it; a board that
    // printed all along (it ignores Ctrl-C) fails with a message saying so.
    void enter_raw_repl(bool soft_reset = true);
    // Returns to the friendly REPL without waiting for its banner, which is left for the console.
    void exit_raw_repl();
    bool in_raw_repl() const { return _in_raw; }
    void interrupt();
    void soft_reset();

    // Runs code in the raw REPL (raw-paste when the board offers it, the classic exchange otherwise;
    // a firmware that does not know raw-paste at all is not asked again on this transport)
    // and returns what it printed on standard output. timeout_s, when given, replaces the read
    // time-out while the output is awaited; NO_TIMEOUT_S waits as long as the code runs.
    //
    // With on_stdout, the output is handed over piece by piece as it arrives and is not kept: the
    // call returns empty bytes, so a program that prints for hours costs no memory here.
    QByteArray exec(const QByteArray& code, const OutputHandler& on_stdout = {},
                    std::optional<double> timeout_s = std::nullopt);
    QByteArray exec(const QString& code, const OutputHandler& on_stdout = {},
                    std::optional<double> timeout_s = std::nullopt);
    QByteArray exec(const char* code, const OutputHandler& on_stdout = {},
                    std::optional<double> timeout_s = std::nullopt);

    double read_timeout_s() const { return _read_timeout_s; }

protected:
    // The read steps, reachable by subclasses (tests drive them directly). Each throws on time-out,
    // abort or port failure; bytes taken beyond what the step returns stay for the next step.
    QByteArray _read_exact(qsizetype size, std::optional<double> timeout_s = std::nullopt);
    // Returns the data up to and including the first occurrence of ending. With on_data, the bytes
    // before the marker are handed over as they arrive (never a byte of the marker, never one twice,
    // holding back only ending.size() - 1 bytes) and the return value is the marker alone.
    QByteArray _read_until(const QByteArray& ending, std::optional<double> timeout_s = std::nullopt,
                           const OutputHandler& on_data = {});

private:
    // Why a wait for bytes stopped.
    enum class ReadStop { DATA, TIMED_OUT, ABORTED, PORT_ERROR };
    struct Arrival
    {
        ReadStop stop = ReadStop::DATA;
        QByteArray bytes;
        std::exception_ptr port_error;
    };
    struct Deadline;

    void _enter_raw_prompt();
    bool _check_abort() const;
    QByteArray _read_chunk();
    Arrival _next_bytes(Deadline& deadline);
    [[noreturn]] void _fail_read(const Arrival& arrival, const Message& timeout_message) const;
    void _write_command(const QByteArray& code);
    bool _try_raw_paste(const QByteArray& code);
    QByteArray _await_window(qsizetype sent, qsizetype total);
    QByteArray _follow(const OutputHandler& on_stdout, std::optional<double> timeout_s);

    SerialLink& _port;
    double _read_timeout_s = DEFAULT_READ_TIMEOUT_S;
    AbortPredicate _should_abort;
    bool _in_raw = false;
    // The firmware predates raw-paste (it answered the request with its raw-REPL banner): every
    // exec of this connection uses the classic exchange without asking again.
    bool _raw_paste_missing = false;
    QByteArray _pushback;
};

} // namespace tavelo
