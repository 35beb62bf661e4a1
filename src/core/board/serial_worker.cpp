#include "core/board/serial_worker.h"

#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_link.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/board/transport_error.h"
#include "core/files/file_system_service.h"

#include <chrono>
#include <initializer_list>
#include <type_traits>

namespace tavelo {

namespace {

// Makes the friendly REPL print a fresh prompt right after connecting.
const QByteArray NEW_LINE_BYTES = QByteArrayLiteral("\r\n");

std::shared_ptr<SerialLink> open_serial_port(const QString& port, int baud)
{
    return std::make_shared<SerialPort>(port, baud);
}

// An operation's failure as the interface will word it: the kinds of the board link carry their
// message; anything else is worded as unexpected, with its own text as the detail.
BoardFailure failure_of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MicroPythonError& failure) {
        return {failure.message(), failure.traceback()};
    } catch (const MessageError& failure) {
        return {failure.message(), {}};
    } catch (const std::exception& failure) {
        return {{QStringLiteral("board.unexpected"),
                 {{QStringLiteral("message"), QString::fromUtf8(failure.what())}}},
                {}};
    } catch (...) {
        return {{QStringLiteral("board.unknown_failure"), {}}, {}};
    }
}

bool contains_any(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

} // namespace

// One open port and the protocol objects built on it; lives as long as the port is open.
struct SerialWorker::Connection
{
    Connection(std::shared_ptr<SerialLink> serial_port, double read_timeout_s,
               MicroPythonTransport::AbortPredicate should_abort)
        : port(std::move(serial_port)), transport(*port, read_timeout_s, std::move(should_abort)),
          fs(transport), runner(transport)
    {}

    const std::shared_ptr<SerialLink> port;
    MicroPythonTransport transport;
    FileSystemService fs;
    CodeRunner runner;
    // Set by the first thread that finds the port failing, so that it is handed over once.
    std::atomic<bool> loss_noticed{false};
};

SerialWorker::SerialWorker(QObject* parent) : SerialWorker(Options{}, parent) {}

SerialWorker::SerialWorker(Options options, QObject* parent)
    : QThread(parent),
      _port_factory(options.port_factory ? std::move(options.port_factory) : open_serial_port),
      _read_timeout_s(options.read_timeout_s)
{}

SerialWorker::~SerialWorker()
{
    stop();
    wait();
    // QThread::wait() synchronises inside Qt, out of sight of race checkers; this acquire pairs with
    // the loop's last store and makes it visible that the thread is done with the members below.
    (void)_loop_ended.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Requests (any thread)

void SerialWorker::request_connect(const QString& port, int baud)
{
    _enqueue(ConnectRequest{port, baud});
}

void SerialWorker::request_disconnect()
{
    _abort_flag.store(true);
    _write_control(QByteArray(1, CTRL_C));
    _enqueue(DisconnectRequest{});
}

void SerialWorker::send_console(const QString& text)
{
    _enqueue(ConsoleInput{text});
}

void SerialWorker::submit(const QString& op_id, Operation func)
{
    _enqueue(OperationRecord{op_id, std::move(func)});
}

void SerialWorker::interrupt()
{
    {
        // Ctrl-C cancels the prompt's line, pasted or not.
        std::lock_guard lock(_line_mutex);
        _line_input.reset();
    }
    _write_control(QByteArray(1, CTRL_C));
}

void SerialWorker::soft_reset()
{
    QByteArray bytes;
    {
        std::lock_guard lock(_line_mutex);
        bytes = _line_input.before_soft_reset();
    }
    bytes += CTRL_D;
    _write_control(bytes, WriteScope::INTERACTIVE_ONLY);
}

void SerialWorker::stop()
{
    _stop_flag.store(true);
    _abort_flag.store(true);
    _enqueue(WakeUp{});
}

void SerialWorker::_enqueue(Request request, bool at_front)
{
    {
        std::lock_guard lock(_queue_mutex);
        if (at_front) {
            _queue.push_front(std::move(request));
        } else {
            _queue.push_back(std::move(request));
        }
    }
    _queue_changed.notify_one();
}

void SerialWorker::_direct_write(const QByteArray& bytes, WriteScope scope)
{
    std::shared_ptr<Connection> failed;
    {
        std::lock_guard lock(_write_mutex);
        if (!_connection) {
            return;
        }
        // The mode changes only under this lock, so a Ctrl-D allowed here reaches the board before
        // an operation can start sending raw-REPL traffic.
        if (scope == WriteScope::INTERACTIVE_ONLY && _mode.load() != Mode::INTERACTIVE) {
            return;
        }
        try {
            _connection->port->write(bytes);
            return;
        } catch (const std::exception&) {
            failed = _connection;
        }
    }
    _notice_loss(failed);
}

void SerialWorker::_write_control(const QByteArray& bytes, WriteScope scope)
{
    const auto bound = std::chrono::milliseconds(CONTROL_WRITE_BOUND_MS);
    qsizetype written = 0;
    std::shared_ptr<Connection> failed;
    {
        std::unique_lock lock(_write_mutex, std::defer_lock);
        // The worker holds this lock only briefly, but closing a port waits for a stalled write.
        if (lock.try_lock_for(bound)) {
            if (!_connection) {
                return;
            }
            if (scope == WriteScope::INTERACTIVE_ONLY && _mode.load() != Mode::INTERACTIVE) {
                return;
            }
            try {
                written = _connection->port->try_write(bytes, CONTROL_WRITE_BOUND_MS);
                if (written == bytes.size()) {
                    return;
                }
            } catch (const std::exception&) {
                failed = _connection;
            }
        }
    }
    if (failed) {
        _notice_loss(failed);
        return;
    }
    {
        std::lock_guard lock(_queue_mutex);
        _pending_control.push_back({bytes.mid(written), scope});
        _control_pending.store(true);
    }
    _queue_changed.notify_one();
}

void SerialWorker::_flush_control()
{
    if (!_control_pending.load()) {
        return;
    }
    std::deque<ControlBytes> pending;
    {
        std::lock_guard lock(_queue_mutex);
        pending.swap(_pending_control);
        _control_pending.store(false);
    }
    for (const ControlBytes& control : pending) {
        _direct_write(control.bytes, control.scope);
    }
}

void SerialWorker::_notice_loss(const std::shared_ptr<Connection>& connection)
{
    if (!connection->loss_noticed.exchange(true)) {
        // Ahead of everything queued: requests behind it would only meet the failing port.
        _enqueue(LinkLost{connection}, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Accessors for operation functions (worker thread)

SerialWorker::Connection& SerialWorker::_require_connection()
{
    if (!_connection) {
        throw TransportError(NO_CONNECTION_MESSAGE);
    }
    return *_connection;
}

MicroPythonTransport* SerialWorker::transport()
{
    return &_require_connection().transport;
}

FileSystemService* SerialWorker::fs()
{
    return &_require_connection().fs;
}

CodeRunner* SerialWorker::runner()
{
    return &_require_connection().runner;
}

CodeRunner::OutputHandler SerialWorker::console_emitter()
{
    return [this](const QString& text) { emit console_output(text); };
}

SerialWorker::Operation SerialWorker::run_operation(const QString& source)
{
    return [source](SerialWorker& worker) {
        // No time-out argument: the runner then waits as long as the program runs.
        worker.runner()->run(source, worker.console_emitter());
        return QVariant();
    };
}

Message SerialWorker::explain_open_error(const QString& port, const QString& error)
{
    return explain_open_error(port, error, SerialPortError::Kind::UNKNOWN);
}

Message SerialWorker::explain_open_error(const QString& port, const QString& error,
                                         SerialPortError::Kind kind)
{
    const QString lower = error.toLower();
    // Only a failure whose kind is unknown is judged by its words.
    const bool busy = kind == SerialPortError::Kind::BUSY ||
                      (kind == SerialPortError::Kind::UNKNOWN &&
                       contains_any(lower, {"permission", "access is denied", "busy"}));
    const bool missing = kind == SerialPortError::Kind::MISSING ||
                         (kind == SerialPortError::Kind::UNKNOWN &&
                          contains_any(lower, {"no such file", "could not open", "filenotfound"}));
    if (busy) {
        return {QStringLiteral("board.port_busy"), {{QStringLiteral("port"), port}}};
    }
    if (missing) {
        return {QStringLiteral("board.port_missing"), {{QStringLiteral("port"), port}}};
    }
    return {QStringLiteral("board.port_failed"),
            {{QStringLiteral("port"), port}, {QStringLiteral("error"), error}}};
}

// ---------------------------------------------------------------------------------------------
// The loop (worker thread)

void SerialWorker::run()
{
    while (!_stop_flag.load()) {
        _flush_control();
        std::optional<Request> request = _take(QUEUE_WAIT_MS);
        if (request) {
            _handle(*request);
        } else {
            _pump_interactive();
        }
    }
    _close_port(Message());
    _loop_ended.store(true, std::memory_order_release);
}

std::optional<SerialWorker::Request> SerialWorker::_take(int timeout_ms)
{
    std::unique_lock lock(_queue_mutex);
    if (!_queue_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return !_queue.empty() || !_pending_control.empty(); }) ||
        _queue.empty()) {
        return std::nullopt;
    }
    Request request = std::move(_queue.front());
    _queue.pop_front();
    return request;
}

void SerialWorker::_handle(Request& request)
{
    std::visit(
        [this](auto& item) {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, ConnectRequest>) {
                if (!_connection) {
                    _connect(item.port, item.baud);
                }
            } else if constexpr (std::is_same_v<Item, DisconnectRequest>) {
                _close_port(Message());
                emit port_released();
            } else if constexpr (std::is_same_v<Item, ConsoleInput>) {
                _write_console(item.text);
            } else if constexpr (std::is_same_v<Item, OperationRecord>) {
                _run_operation(item);
            } else if constexpr (std::is_same_v<Item, LinkLost>) {
                if (const auto lost = item.connection.lock(); lost && lost == _connection) {
                    _close_port(LOST_LINK_MESSAGE);
                }
            }
            // WakeUp only ends the wait.
        },
        request);
}

void SerialWorker::_connect(const QString& port_name, int baud)
{
    std::shared_ptr<SerialLink> port;
    try {
        port = _port_factory(port_name, baud);
    } catch (const SerialPortError& failure) {
        emit error(explain_open_error(port_name, failure.message(), failure.kind()));
        return;
    } catch (const std::exception& failure) {
        emit error(explain_open_error(port_name, QString::fromUtf8(failure.what())));
        return;
    }
    if (!port) {
        emit error(explain_open_error(port_name, QString()));
        return;
    }
    // Opening drove DTR and RTS inactive already; once more, since they reset an ESP32.
    MicroPythonTransport::quiet_dtr_rts(*port);

    // The transport asks this at every read step, so control bytes handed over during an operation
    // go out then, between two steps of the exchange.
    auto connection = std::make_shared<Connection>(std::move(port), _read_timeout_s, [this] {
        _flush_control();
        return _abort_flag.load();
    });
    _abort_flag.store(false);
    _decoder.reset();
    _banner_shown = false;
    {
        std::lock_guard lock(_line_mutex);
        _line_input.reset();
    }
    {
        std::lock_guard lock(_write_mutex);
        _connection = std::move(connection);
        _mode.store(Mode::INTERACTIVE);
    }
    // The friendly REPL answers with a fresh prompt, which the pump shows. Should this write fail,
    // the loss notice is already queued and follows `connected` at once.
    _direct_write(NEW_LINE_BYTES);
    emit connected(port_name);
}

void SerialWorker::_run_operation(OperationRecord& record)
{
    if (!_connection) {
        emit op_failed(record.op_id, BoardFailure{NO_CONNECTION_MESSAGE, {}});
        return;
    }
    const std::shared_ptr<Connection> connection = _connection;
    const bool after_run = record.op_id.startsWith(QLatin1String("run"));
    _set_mode(Mode::RAW);
    // Entering the raw REPL discards what the board printed, half a character included.
    _decoder.reset();
    try {
        connection->transport.enter_raw_repl(false);
        QVariant result = record.func(*this);
        connection->transport.exit_raw_repl();
        const QByteArray greeting = _take_friendly_return(*connection->port, after_run);
        _set_mode(Mode::INTERACTIVE);
        emit op_finished(record.op_id, result);
        _emit_console(greeting);
    } catch (const SerialPortError&) {
        // A last try at leaving the board in its friendly REPL, should the line still carry it.
        try {
            connection->port->write(protocol_bytes(EXIT_RAW_SEQUENCE));
        } catch (...) {
        }
        _lose_link();
    } catch (...) {
        BoardFailure failure = failure_of(std::current_exception());
        QByteArray greeting;
        try {
            connection->transport.exit_raw_repl();
            greeting = _take_friendly_return(*connection->port, after_run);
        } catch (...) {
            // A port that fails here is noticed by the pump a moment later.
        }
        _set_mode(Mode::INTERACTIVE);
        emit op_failed(record.op_id, failure);
        _emit_console(greeting);
    }
}

void SerialWorker::_write_console(const QString& text)
{
    QByteArray bytes;
    {
        std::lock_guard lock(_line_mutex);
        // During an operation (a program run) the keys are the program's input, not a prompt line.
        bytes = _line_input.encode(text, _mode.load() == Mode::INTERACTIVE);
    }
    if (!bytes.isEmpty()) {
        _direct_write(bytes);
    }
}

void SerialWorker::_pump_interactive()
{
    if (_mode.load() != Mode::INTERACTIVE || !_connection) {
        return;
    }
    SerialLink& port = *_connection->port;
    try {
        // A vanished device fails here: the count of waiting bytes cannot be had from it.
        const qsizetype waiting = port.in_waiting();
        if (waiting <= 0) {
            return;
        }
        const QByteArray bytes = port.read(waiting);
        if (bytes.isEmpty()) {
            return;
        }
        const QString text = _decoder.decode(bytes);
        if (!text.isEmpty()) {
            {
                std::lock_guard lock(_line_mutex);
                _line_input.note_output(text);
            }
            emit console_output(text);
        }
    } catch (const std::exception&) {
        _lose_link();
    }
}

QByteArray SerialWorker::_take_friendly_return(SerialLink& port, bool after_run)
{
    static const QByteArray PROMPT = QByteArrayLiteral(">>> ");
    QByteArray text;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FRIENDLY_RETURN_WAIT_MS);
    while (!text.endsWith(PROMPT) && !_abort_flag.load() && std::chrono::steady_clock::now() < deadline) {
        const qsizetype waiting = port.in_waiting();
        if (waiting > 0) {
            text += port.read(waiting);
        } else {
            port.wait_readable(QUEUE_WAIT_MS);
        }
    }
    if (!text.endsWith(PROMPT) || !_banner_shown) {
        // The first greeting of a connection, or something other than a plain return: all of it.
        _banner_shown = _banner_shown || text.contains("MicroPython");
        return text;
    }
    // The same greeting again after each of the window's own operations says nothing new; a run
    // ends with a fresh prompt under its output.
    return after_run ? QByteArrayLiteral("\r\n") + PROMPT : QByteArray();
}

void SerialWorker::_emit_console(const QByteArray& bytes)
{
    const QString text = _decoder.decode(bytes);
    if (text.isEmpty()) {
        return;
    }
    {
        std::lock_guard lock(_line_mutex);
        _line_input.note_output(text);
    }
    emit console_output(text);
}

void SerialWorker::_close_port(const Message& reason)
{
    std::shared_ptr<Connection> closed;
    {
        std::lock_guard lock(_write_mutex);
        closed = std::move(_connection);
        _mode.store(Mode::DISCONNECTED);
        if (closed) {
            try {
                closed->port->close();
            } catch (...) {
                // The port is dropped whatever its close says.
            }
        }
    }
    _abort_flag.store(false);
    {
        // Bytes meant for the closed board must not reach the next one.
        std::lock_guard lock(_queue_mutex);
        _pending_control.clear();
        _control_pending.store(false);
    }
    if (closed) {
        emit disconnected(reason);
    }
}

void SerialWorker::_lose_link()
{
    if (_connection) {
        _connection->loss_noticed.store(true);
        _close_port(LOST_LINK_MESSAGE);
    }
}

void SerialWorker::_set_mode(Mode mode)
{
    {
        std::lock_guard lock(_write_mutex);
        _mode.store(mode);
    }
    // Entering or leaving the raw REPL ends whatever line the prompt had.
    std::lock_guard lock(_line_mutex);
    _line_input.reset();
}

} // namespace tavelo
