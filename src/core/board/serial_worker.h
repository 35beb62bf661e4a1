#pragma once

#include "base/message.h"
#include "core/board/board_failure.h"
#include "core/board/repl_line_input.h"
#include "core/board/serial_port_error.h"
#include "core/board/utf8_stream_decoder.h"
#include "core/files/code_runner.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace tavelo {

class FileSystemService;
class MicroPythonTransport;
class SerialLink;

// The one thread that owns the open serial port. Every byte to and from the board passes through
// it; the GUI queues requests (connect, disconnect, console input, operations), writes Ctrl-C and
// Ctrl-D through the direct-write requests, and hears back only through the signals below, which are
// all emitted on this thread and so reach GUI-thread receivers through queued connections.
//
// While connected and idle the board sits in its friendly REPL and whatever it prints is pumped to
// console_output. An operation (an op id and a function) runs with the board in the raw REPL: the
// worker enters it, calls the function on this thread with itself as argument, leaves it, and
// reports op_finished with the function's result or op_failed with the failure's message.
//
// Port lifetime across threads. The current connection (port, transport, file service, runner) is
// held by a shared owner in one slot. Only this thread fills or empties the slot, and it does so,
// and closes the port, while holding the write lock; direct writes from any thread copy the slot and
// write while holding the same lock. So a Ctrl-C from the GUI thread either reaches the port before
// the close or finds no port; it never touches a closed or freed one. The transport's own writes
// during an operation do not take the lock, so a Ctrl-C may fall between two writes of an exchange,
// which is what Stop and disconnect want.
//
// A lost link is reported exactly once per connection, always by this thread. Only this thread
// closes a port, and closing empties the slot, so one connection yields one `disconnected`. When a
// direct write on another thread finds the port failing, that thread does not close it: it marks the
// connection lost (once; repeated failures add nothing) and puts a loss notice at the head of the
// queue; this thread then closes the port and emits `disconnected` with the loss message. A notice
// for a connection that is already gone (this thread noticed the loss itself first, or the user's
// disconnect came first) is dropped.
class SerialWorker : public QThread
{
    Q_OBJECT

public:
    enum class Mode {
        DISCONNECTED, // no port is open
        INTERACTIVE,  // the board is in its friendly REPL; output is pumped to the console
        RAW,          // an operation runs with the board in the raw REPL
    };

    // Runs on the worker thread with the board in the raw REPL; its result is handed to op_finished
    // unchanged; any exception becomes op_failed (or, for the port's own failure, a lost link).
    using Operation = std::function<QVariant(SerialWorker&)>;
    // Opens a port by name at a baud rate: 8N1, no flow control, non-blocking reads, writes that give
    // up after 5 s, DTR and RTS inactive. Throws SerialPortError when the port cannot be opened.
    using PortFactory = std::function<std::shared_ptr<SerialLink>(const QString& port, int baud)>;

    static constexpr int DEFAULT_BAUD = 115200;
    // Every board operation but a program run gives up after this long without a byte.
    static constexpr double READ_TIMEOUT_S = 10.0;
    // The longest the loop waits for a request before it looks at the port again.
    static constexpr int QUEUE_WAIT_MS = 10;
    // The longest a control byte from another thread (Stop, Ctrl-D, disconnect) waits for the line
    // before the worker thread is asked to send it.
    static constexpr int CONTROL_WRITE_BOUND_MS = 5;
    // How long the worker waits for the friendly REPL's prompt after an operation; what comes later
    // is pumped to the console as usual.
    static constexpr int FRIENDLY_RETURN_WAIT_MS = 1000;

    static inline const Message LOST_LINK_MESSAGE{QStringLiteral("board.lost_link"), {}};
    static inline const Message NO_CONNECTION_MESSAGE{QStringLiteral("board.no_connection"), {}};

    struct Options
    {
        // Empty: the platform's serial port (SerialPort).
        PortFactory port_factory;
        double read_timeout_s = READ_TIMEOUT_S;
    };

    explicit SerialWorker(QObject* parent = nullptr);
    explicit SerialWorker(Options options, QObject* parent = nullptr);
    // Stops the loop and waits for it: every wait of the worker is bounded, so this returns soon.
    ~SerialWorker() override;

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // --- Requests: safe from any thread. ---

    // Queues a connect request; ignored when a port is open by the time it is handled.
    void request_connect(const QString& port, int baud = DEFAULT_BAUD);
    // interrupt(), soft_reset() and request_disconnect() never wait on the port: each tries its byte
    // for at most CONTROL_WRITE_BOUND_MS, and when the line is busy (a stalled device holding a
    // write of the worker) hands it to the worker thread, which sends it at its next read step or
    // loop turn, still ahead of anything queued.

    // Makes every read of a running or queued operation fail at once ("Операция прервана"), writes
    // Ctrl-C at once to stop the board's program, then queues the disconnect request.
    void request_disconnect();
    // Queues the console's text for the board, written in queue order: as UTF-8, except that at the
    // prompt a line holding characters beyond ASCII goes through paste mode (see ReplLineInput).
    void send_console(const QString& text);
    // Queues an operation.
    void submit(const QString& op_id, Operation func);
    // Writes Ctrl-C at once, in any mode (Stop). Does not abort the operation: a run then ends with
    // the board's keyboard-interrupt report.
    void interrupt();
    // Writes Ctrl-D at once when the board is in its friendly REPL; ignored during an operation,
    // where Ctrl-D would execute a half-received program.
    void soft_reset();
    // Ends the loop; the port is closed as it ends.
    void stop();

    Mode mode() const { return _mode.load(); }

    // --- For operation functions, on the worker thread only. ---
    // The current connection's objects. Never null; each throws TransportError
    // "Нет подключения к плате" when no port is open.
    MicroPythonTransport* transport();
    FileSystemService* fs();
    CodeRunner* runner();
    // Emits console_output with each piece it is given: the output handler of a program run.
    CodeRunner::OutputHandler console_emitter();

    // The operation the "run" op id stands for: runs source with its output going to
    // console_output and no inactivity time-out (a silent program is not a failure); it ends when
    // the program ends, on Stop (interrupt), on disconnect or stop (abort), or when the link is lost.
    static Operation run_operation(const QString& source);

    // The message shown when a port cannot be opened, from the port's error text.
    static Message explain_open_error(const QString& port, const QString& error);
    // The same from the failure's kind when the port could tell it (SerialPortError::kind); only an
    // UNKNOWN kind is judged by the words of the text.
    static Message explain_open_error(const QString& port, const QString& error, SerialPortError::Kind kind);

signals:
    void connected(const QString& port);
    // Empty reason: the user asked for it, or shutdown. LOST_LINK_MESSAGE: the link was lost.
    void disconnected(const Message& reason);
    void console_output(const QString& text);
    void op_finished(const QString& op_id, const QVariant& result);
    void op_failed(const QString& op_id, const BoardFailure& failure);
    // The port could not be opened.
    void error(const Message& message);
    // A disconnect request has been handled: no port is open any more (whether one was or not), so
    // another program may open it now. Emitted once per request_disconnect(), after `disconnected`.
    void port_released();

protected:
    void run() override;

private:
    struct Connection;

    struct ConnectRequest
    {
        QString port;
        int baud = DEFAULT_BAUD;
    };
    struct DisconnectRequest
    {};
    struct ConsoleInput
    {
        QString text;
    };
    struct WakeUp
    {};
    struct OperationRecord
    {
        QString op_id;
        Operation func;
    };
    // A direct write on another thread found the port failing.
    struct LinkLost
    {
        std::weak_ptr<Connection> connection;
    };
    using Request =
        std::variant<ConnectRequest, DisconnectRequest, ConsoleInput, WakeUp, OperationRecord, LinkLost>;

    void _enqueue(Request request, bool at_front = false);
    std::optional<Request> _take(int timeout_ms);
    void _handle(Request& request);

    void _connect(const QString& port, int baud);
    void _run_operation(OperationRecord& record);
    // Console keys: through the prompt's line input, then written like any direct write.
    void _write_console(const QString& text);
    void _pump_interactive();
    // Takes what the board prints on its way back to the friendly REPL after an operation: its
    // banner the first time in a connection, after that only a run's fresh prompt. Returns what the
    // console is to show, after the operation's result.
    QByteArray _take_friendly_return(SerialLink& port, bool after_run);
    void _emit_console(const QByteArray& bytes);
    void _close_port(const Message& reason);
    void _lose_link();
    void _set_mode(Mode mode);
    Connection& _require_connection();

    enum class WriteScope { ANY_MODE, INTERACTIVE_ONLY };
    // Writes under the write lock when a port is open; a failing port is handed to the loop as a
    // lost link.
    void _direct_write(const QByteArray& bytes, WriteScope scope = WriteScope::ANY_MODE);
    // A control byte from a caller's thread: written at once when the line is free within
    // CONTROL_WRITE_BOUND_MS, otherwise handed to the worker thread; never blocks longer.
    void _write_control(const QByteArray& bytes, WriteScope scope = WriteScope::ANY_MODE);
    // Worker thread: sends the control bytes other threads could not.
    void _flush_control();
    void _notice_loss(const std::shared_ptr<Connection>& connection);

    PortFactory _port_factory;
    double _read_timeout_s = READ_TIMEOUT_S;

    struct ControlBytes
    {
        QByteArray bytes;
        WriteScope scope = WriteScope::ANY_MODE;
    };

    std::mutex _queue_mutex;
    std::condition_variable _queue_changed;
    std::deque<Request> _queue;
    // Control bytes handed over by _write_control; guarded by _queue_mutex.
    std::deque<ControlBytes> _pending_control;
    std::atomic<bool> _control_pending{false};

    std::atomic<bool> _stop_flag{false};
    std::atomic<bool> _abort_flag{false};
    std::atomic<Mode> _mode{Mode::DISCONNECTED};
    // Set as the loop's last step; read by the destructor after wait().
    std::atomic<bool> _loop_ended{false};

    // The write lock: serialises direct writes against each other and against the worker's
    // replacing or closing of the connection in _connection.
    std::timed_mutex _write_mutex;
    // Written only on the worker thread with _write_mutex held; read on the worker thread freely and
    // elsewhere only with _write_mutex held.
    std::shared_ptr<Connection> _connection;

    // Interactive output; worker thread only.
    Utf8StreamDecoder _decoder;
    // The board's banner has been shown in this connection; worker thread only.
    bool _banner_shown = false;
    // The learner's line at the prompt: fed with the console's keys and the board's output on this
    // thread, reset from the caller's thread by Ctrl-C and soft reset; guarded by _line_mutex.
    std::mutex _line_mutex;
    ReplLineInput _line_input;
};

} // namespace tavelo
