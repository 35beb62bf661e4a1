#include "core/board/micropython_transport.h"

#include "core/board/micropython_error.h"
#include "core/board/serial_link.h"
#include "core/board/serial_port_error.h"
#include "core/board/transport_error.h"
#include "core/files/bytes_literal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavelo {

namespace {

Message timeout_waiting(const QByteArray& expected, const QByteArray& received)
{
    return {QStringLiteral("board.timeout"),
            {{QStringLiteral("expected"), bytes_literal(expected)},
             {QStringLiteral("received"), bytes_literal(received)}}};
}

QByteArray raw_repl_ready_marker()
{
    return protocol_bytes(RAW_REPL_BANNER) + RAW_PROMPT;
}

} // namespace

// An inactivity deadline: now + timeout, moved on by restart() whenever bytes arrive.
struct MicroPythonTransport::Deadline
{
    using Clock = std::chrono::steady_clock;

    // A fixed deadline (restarts = false) ignores restart(): the bytes of a board that never stops
    // printing must not hold it off.
    explicit Deadline(double timeout_s, bool restarts = true) : _timeout_s(timeout_s)
    {
        _set();
        _restarts = restarts;
    }

    void restart()
    {
        if (_restarts) {
            _set();
        }
    }
    bool passed() const { return std::isfinite(_timeout_s) && Clock::now() >= _at; }
    // How long one wait may block: up to the deadline, but never longer than cap_ms.
    int wait_ms(int cap_ms) const
    {
        if (!std::isfinite(_timeout_s)) {
            return cap_ms;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(_at - Clock::now()).count();
        return int(std::clamp<qint64>(left, 0, cap_ms));
    }

private:
    void _set()
    {
        if (std::isfinite(_timeout_s)) {
            _at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(qMax(_timeout_s, 0.0)));
        }
    }

    double _timeout_s;
    bool _restarts = true;
    Clock::time_point _at;
};

MicroPythonTransport::MicroPythonTransport(SerialLink& port, double read_timeout_s,
                                           AbortPredicate should_abort)
    : _port(port), _read_timeout_s(read_timeout_s), _should_abort(std::move(should_abort))
{}

void MicroPythonTransport::quiet_dtr_rts(SerialLink& port)
{
    // RTS first: on the usual two-transistor auto-reset circuit RTS asserted alone pulls EN low and
    // resets the chip, while DTR asserted alone only holds IO0, which is read at reset only.
    try {
        port.set_rts(false);
    } catch (...) {
        // A port that cannot drive its modem lines is acceptable.
    }
    try {
        port.set_dtr(false);
    } catch (...) {
    }
}

void MicroPythonTransport::enter_raw_repl(bool soft_reset)
{
    _pushback.clear();
    _enter_raw_prompt();
    _in_raw = true;
    if (soft_reset) {
        _port.write(QByteArray(1, CTRL_D));
        _read_until(protocol_bytes(SOFT_REBOOT_BANNER));
        _read_until(raw_repl_ready_marker());
    }
}

void MicroPythonTransport::_enter_raw_prompt()
{
    // One overall deadline, shared out among a few tries of interrupt and Ctrl-A: a board that keeps
    // printing (a boot loop, a main.py that catches KeyboardInterrupt) would restart an inactivity
    // time-out for ever. Only the tail of what it prints is kept.
    const QByteArray marker = raw_repl_ready_marker();
    const auto started = std::chrono::steady_clock::now();
    const auto overall = std::chrono::duration<double>(qMax(_read_timeout_s, 0.0));
    QByteArray tail;
    auto last_byte_at = started;
    bool printed_in_attempt = false;
    for (int attempt = 0; attempt < ENTER_RAW_ATTEMPTS; ++attempt) {
        _port.write(protocol_bytes(INTERRUPT_SEQUENCE));
        // Give the board time to stop the program and print its interrupt report, then drop it all.
        std::this_thread::sleep_for(std::chrono::milliseconds(INTERRUPT_SETTLE_MS));
        _port.reset_input_buffer();
        _port.write(protocol_bytes(ENTER_RAW_SEQUENCE));
        const std::chrono::duration<double> left = overall - (std::chrono::steady_clock::now() - started);
        Deadline deadline(qMax(left.count(), 0.0) / (ENTER_RAW_ATTEMPTS - attempt), false);
        printed_in_attempt = false;
        for (;;) {
            Arrival arrival = _next_bytes(deadline);
            if (arrival.stop == ReadStop::TIMED_OUT) {
                break;
            }
            if (arrival.stop != ReadStop::DATA) {
                _fail_read(arrival, Message());
            }
            last_byte_at = std::chrono::steady_clock::now();
            printed_in_attempt = true;
            const qsizetype search_from = qMax<qsizetype>(0, tail.size() - (marker.size() - 1));
            tail.append(arrival.bytes);
            const qsizetype found = tail.indexOf(marker, search_from);
            if (found >= 0) {
                _pushback.prepend(tail.mid(found + marker.size()));
                return;
            }
            tail = tail.right(qMax<qsizetype>(TIMEOUT_TAIL_BYTES, marker.size() - 1));
        }
    }
    // Still printing to the end: not a board that answered a try once and fell silent.
    if (printed_in_attempt &&
        std::chrono::steady_clock::now() - last_byte_at < std::chrono::milliseconds(STILL_PRINTING_MS)) {
        throw TransportError({QStringLiteral("board.keeps_printing"), {}});
    }
    throw TransportError(timeout_waiting(marker, tail.right(TIMEOUT_TAIL_BYTES)));
}

void MicroPythonTransport::exit_raw_repl()
{
    _port.write(protocol_bytes(EXIT_RAW_SEQUENCE));
    _in_raw = false;
}

void MicroPythonTransport::interrupt()
{
    _port.write(QByteArray(1, CTRL_C));
}

void MicroPythonTransport::soft_reset()
{
    _port.write(QByteArray(1, CTRL_D));
}

QByteArray MicroPythonTransport::exec(const QByteArray& code, const OutputHandler& on_stdout,
                                      std::optional<double> timeout_s)
{
    if (!_in_raw) {
        throw TransportError({QStringLiteral("board.not_in_raw"), {}});
    }
    _write_command(code);
    return _follow(on_stdout, timeout_s);
}

QByteArray MicroPythonTransport::exec(const QString& code, const OutputHandler& on_stdout,
                                      std::optional<double> timeout_s)
{
    return exec(code.toUtf8(), on_stdout, timeout_s);
}

QByteArray MicroPythonTransport::exec(const char* code, const OutputHandler& on_stdout,
                                      std::optional<double> timeout_s)
{
    return exec(QByteArray(code), on_stdout, timeout_s);
}

bool MicroPythonTransport::_check_abort() const
{
    return _should_abort && _should_abort();
}

QByteArray MicroPythonTransport::_read_chunk()
{
    if (!_pushback.isEmpty()) {
        return std::exchange(_pushback, QByteArray());
    }
    // Everything the port holds in one read; one byte is asked for even when it reports nothing.
    return _port.read(qMax<qsizetype>(_port.in_waiting(), 1));
}

MicroPythonTransport::Arrival MicroPythonTransport::_next_bytes(Deadline& deadline)
{
    try {
        for (;;) {
            if (_check_abort()) {
                return {ReadStop::ABORTED, {}, {}};
            }
            QByteArray bytes = _read_chunk();
            if (!bytes.isEmpty()) {
                deadline.restart();
                return {ReadStop::DATA, std::move(bytes), {}};
            }
            if (deadline.passed()) {
                return {ReadStop::TIMED_OUT, {}, {}};
            }
            // Wakes the moment a byte arrives; the cap only bounds how late an abort is noticed.
            _port.wait_readable(deadline.wait_ms(ABORT_CHECK_INTERVAL_MS));
        }
    } catch (const SerialPortError&) {
        return {ReadStop::PORT_ERROR, {}, std::current_exception()};
    }
}

void MicroPythonTransport::_fail_read(const Arrival& arrival, const Message& timeout_message) const
{
    switch (arrival.stop) {
    case ReadStop::ABORTED:
        throw TransportError(ABORTED_MESSAGE);
    case ReadStop::PORT_ERROR:
        std::rethrow_exception(arrival.port_error);
    case ReadStop::TIMED_OUT:
    case ReadStop::DATA:
        break;
    }
    throw TransportError(timeout_message);
}

QByteArray MicroPythonTransport::_read_exact(qsizetype size, std::optional<double> timeout_s)
{
    Deadline deadline(timeout_s.value_or(_read_timeout_s));
    QByteArray data;
    while (data.size() < size) {
        Arrival arrival = _next_bytes(deadline);
        if (arrival.stop != ReadStop::DATA) {
            _fail_read(arrival, {QStringLiteral("board.timeout_bytes"),
                                 {{QStringLiteral("count"), size},
                                  {QStringLiteral("received"), bytes_literal(data)}}});
        }
        data.append(arrival.bytes);
    }
    if (data.size() > size) {
        _pushback.prepend(data.mid(size));
        data.truncate(size);
    }
    return data;
}

QByteArray MicroPythonTransport::_read_until(const QByteArray& ending, std::optional<double> timeout_s,
                                             const OutputHandler& on_data)
{
    Deadline deadline(timeout_s.value_or(_read_timeout_s));
    const qsizetype hold_back = ending.size() - 1;
    // With on_data the handed-out bytes are dropped as they go, except for the tail a time-out
    // message shows; `handed` counts the bytes of `data` already handed out.
    QByteArray data;
    qsizetype handed = 0;
    for (;;) {
        Arrival arrival = _next_bytes(deadline);
        if (arrival.stop != ReadStop::DATA) {
            _fail_read(arrival, timeout_waiting(ending, data.right(TIMEOUT_TAIL_BYTES)));
        }
        // Earlier bytes were searched already; only a marker reaching back into them is new.
        const qsizetype search_from = qMax<qsizetype>(0, data.size() - hold_back);
        data.append(arrival.bytes);
        const qsizetype found = data.indexOf(ending, search_from);
        if (found >= 0) {
            const qsizetype end = found + ending.size();
            _pushback.prepend(data.mid(end));
            if (on_data && found > handed) {
                on_data(data.mid(handed, found - handed));
                handed = found;
            }
            return data.mid(handed, end - handed);
        }
        if (on_data) {
            const qsizetype safe = data.size() - hold_back;
            if (safe > handed) {
                on_data(data.mid(handed, safe - handed));
                handed = safe;
            }
            const qsizetype drop = qMin(handed, data.size() - qsizetype(TIMEOUT_TAIL_BYTES));
            if (drop > 0) {
                data.remove(0, drop);
                handed -= drop;
            }
        }
    }
}

void MicroPythonTransport::_write_command(const QByteArray& code)
{
    if (_try_raw_paste(code)) {
        return;
    }
    _port.write(code + CTRL_D);
    const QByteArray ack = _read_exact(2);
    if (ack != protocol_bytes(CLASSIC_ACK)) {
        throw TransportError(
            {QStringLiteral("board.no_ack"), {{QStringLiteral("received"), bytes_literal(ack)}}});
    }
}

bool MicroPythonTransport::_try_raw_paste(const QByteArray& code)
{
    if (_raw_paste_missing) {
        return false;
    }
    _port.write(protocol_bytes(RAW_PASTE_REQUEST));
    const QByteArray reply = _read_exact(2);
    // "R\x00": the board knows raw-paste but refuses it now; it still waits for code in the raw REPL.
    if (reply == protocol_bytes(RAW_PASTE_REFUSED)) {
        return false;
    }
    if (reply != protocol_bytes(RAW_PASTE_ACCEPTED)) {
        // Firmware older than raw-paste took the request as input: its Ctrl-A entered the raw REPL
        // afresh, and the banner and prompt follow. Consume them, and never ask this board again.
        _pushback.prepend(reply);
        _read_until(raw_repl_ready_marker());
        _raw_paste_missing = true;
        return false;
    }
    const QByteArray window = _read_exact(2);
    const qsizetype increment = qsizetype(uchar(window[0])) | (qsizetype(uchar(window[1])) << 8);
    qsizetype window_left = increment;
    qsizetype sent = 0;
    while (sent < code.size()) {
        // Take the board's flow-control bytes: those already there, and, with the window used up,
        // wait for more like any other read (inactivity time-out, abort check).
        while (window_left == 0 || !_pushback.isEmpty() || _port.in_waiting() > 0) {
            const QByteArray control = window_left == 0 ? _await_window(sent, code.size()) : _read_chunk();
            if (control.isEmpty()) {
                break;
            }
            for (qsizetype i = 0; i < control.size(); ++i) {
                if (control[i] == CTRL_A) {
                    window_left += increment;
                } else if (control[i] == CTRL_D) {
                    // The board ends reception early (a compile error): acknowledge, send nothing
                    // more; its answer follows as usual.
                    _pushback.prepend(control.mid(i + 1));
                    _port.write(QByteArray(1, CTRL_D));
                    return true;
                }
            }
        }
        const qsizetype count = qMin(window_left, code.size() - sent);
        _port.write(QByteArray::fromRawData(code.constData() + sent, count));
        sent += count;
        window_left -= count;
    }
    _port.write(QByteArray(1, CTRL_D));
    // The board confirms that it has received and compiled everything and now runs it.
    _read_until(QByteArray(1, CTRL_D));
    return true;
}

QByteArray MicroPythonTransport::_await_window(qsizetype sent, qsizetype total)
{
    Deadline deadline(_read_timeout_s);
    const Arrival arrival = _next_bytes(deadline);
    if (arrival.stop != ReadStop::DATA) {
        _fail_read(arrival, {QStringLiteral("board.paste_timeout"),
                             {{QStringLiteral("sent"), sent}, {QStringLiteral("total"), total}}});
    }
    return arrival.bytes;
}

QByteArray MicroPythonTransport::_follow(const OutputHandler& on_stdout, std::optional<double> timeout_s)
{
    const QByteArray end_marker(1, CTRL_D);
    QByteArray output = _read_until(end_marker, timeout_s, on_stdout);
    output.chop(1);
    QByteArray error_output = _read_until(end_marker, timeout_s);
    error_output.chop(1);
    _read_until(QByteArray(1, RAW_PROMPT));
    if (!error_output.isEmpty()) {
        throw MicroPythonError(error_output);
    }
    return output;
}

} // namespace tavelo
