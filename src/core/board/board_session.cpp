#include "core/board/board_session.h"

#include "core/board/micropython_error.h"
#include "core/files/board_os_words.h"
#include "core/files/code_runner.h"
#include "core/files/package_service.h"

#include <QPromise>

#include <type_traits>

namespace tavelo {

namespace {

// A worker that is still busy after this long at shutdown is left to end on its own.
constexpr int WORKER_STOP_WAIT_MS = 2000;

// What a run the learner stopped ends with, in place of the board's interrupt report.
const Message RUN_STOPPED{QStringLiteral("console.stopped"), {}};
const QString CANCELLED_KEY = QStringLiteral("status.cancelled");

} // namespace

BoardSession::BoardSession(QObject* parent) : BoardSession(Options{}, parent) {}

BoardSession::BoardSession(Options options, QObject* parent) : QObject(parent)
{
    _worker = new SerialWorker(std::move(options.worker), this);
    // The worker emits on its own thread; queued, its signals reach this object in its order.
    connect(_worker, &SerialWorker::connected, this, &BoardSession::_on_connected, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::disconnected, this, &BoardSession::_on_disconnected,
            Qt::QueuedConnection);
    connect(_worker, &SerialWorker::console_output, this, &BoardSession::_on_console_output,
            Qt::QueuedConnection);
    connect(
        _worker, &SerialWorker::op_finished, this,
        [this](const QString& op_id, const QVariant&) { _on_op_finished(op_id); }, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::op_failed, this, &BoardSession::_on_op_failed, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::error, this, &BoardSession::connect_failed, Qt::QueuedConnection);
    _worker->start();
}

BoardSession::~BoardSession()
{
    shutdown(WORKER_STOP_WAIT_MS);
}

// --- Connection ---

void BoardSession::connect_board(const QString& port, int baud, const QString& serial_number)
{
    _serial_number = serial_number;
    _worker->request_connect(port, baud);
}

void BoardSession::disconnect_board()
{
    _worker->request_disconnect();
}

void BoardSession::shutdown(int wait_ms)
{
    if (_worker->isRunning()) {
        _worker->stop();
        _worker->wait(wait_ms);
    }
}

void BoardSession::_on_connected(const QString& port)
{
    _connected = true;
    _port = port;
    _firmware_version.clear();
    _version_asked = false;
    _answering_repl = false;
    _plot.start_run();
    emit connected(port);
    list_files();
}

void BoardSession::_on_disconnected(const Message& reason)
{
    _connected = false;
    // The next board may run other firmware: until it says, nothing is known.
    _firmware_version.clear();
    // What was under way when the link went has nothing more to say: the loss is the one message.
    const QHash<QString, Pending> pending = std::exchange(_pending, {});
    for (const Pending& op : pending) {
        op.cancel();
    }
    _set_running(false);
    emit disconnected(reason);
}

// --- Console and chart ---

void BoardSession::send_console(const QString& text)
{
    if (!_running && (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))) {
        _answering_repl = true;
    }
    _worker->send_console(text);
}

void BoardSession::interrupt()
{
    if (_running && _run_stop) {
        _run_stop->store(true);
    }
    _worker->interrupt();
}

void BoardSession::soft_reset()
{
    // What prints next is the board's own start-up: a new run for the chart, not an answer.
    _answering_repl = false;
    _plot.start_run();
    _worker->soft_reset();
}

void BoardSession::_on_console_output(const QString& text)
{
    if (!_plot_paused && (_running || !_answering_repl)) {
        _plot.feed(text);
    }
    if (_answering_repl) {
        static const QString PROMPT = QStringLiteral(">>> ");
        _output_tail = (_output_tail + text).right(PROMPT.size());
        if (_output_tail == PROMPT) {
            _answering_repl = false;
            _output_tail.clear();
            // The prompt itself is not the start of a program's line.
            _plot.start_run();
        }
    }
    emit console_output(text);
}

void BoardSession::clear_plot()
{
    _plot.clear();
}

void BoardSession::set_plot_paused(bool paused)
{
    if (paused == _plot_paused) {
        return;
    }
    _plot_paused = paused;
    emit plot_paused_changed(paused);
}

void BoardSession::_set_running(bool running)
{
    if (running == _running) {
        return;
    }
    _running = running;
    emit running_changed(running);
}

// --- Operations ---

template <typename T>
QFuture<T> BoardSession::_submit(const QString& kind, std::function<T(SerialWorker&)> work, OpInfo info)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    Pending pending;
    pending.info = std::move(info);
    pending.fail = [promise](const BoardFailure& failure) {
        promise->setException(std::make_exception_ptr(BoardOperationError(failure)));
        promise->finish();
    };
    pending.cancel = [promise] {
        promise->future().cancel();
        promise->finish();
    };
    if (!_connected) {
        const BoardFailure failure{SerialWorker::NO_CONNECTION_MESSAGE, {}};
        pending.fail(failure);
        emit operation_failed(failure, pending.info.from_run);
        return future;
    }

    // The operation's id names its kind for a reader of the worker's signals; the number makes it
    // this one call's.
    const QString op_id = kind + QLatin1Char('#') + QString::number(++_next_op);
    SerialWorker::Operation operation;
    if constexpr (std::is_void_v<T>) {
        pending.finish = [promise] { promise->finish(); };
        operation = [work = std::move(work)](SerialWorker& worker) {
            work(worker);
            return QVariant();
        };
    } else {
        // Written on the worker thread before op_finished is queued, read here after it arrives.
        auto value = std::make_shared<std::optional<T>>();
        pending.finish = [promise, value] {
            promise->addResult(std::move(**value));
            promise->finish();
        };
        operation = [work = std::move(work), value](SerialWorker& worker) {
            *value = work(worker);
            return QVariant();
        };
    }
    _pending.insert(op_id, std::move(pending));
    _worker->submit(op_id, std::move(operation));
    return future;
}

void BoardSession::_on_op_finished(const QString& op_id)
{
    const auto it = _pending.find(op_id);
    if (it == _pending.end()) {
        return; // ended with a lost link already
    }
    const Pending op = it.value();
    _pending.erase(it);
    if (op.info.from_run) {
        emit run_finished();
        _set_running(false);
    }
    op.finish();
    if (!op.info.done_notice.is_empty()) {
        emit operation_done(op.info.done_notice);
    }
    if (op.info.relist) {
        list_files();
    }
}

BoardFailure BoardSession::_as_shown(const BoardFailure& failure, const OpInfo& info) const
{
    if (info.from_run) {
        return failure;
    }
    // The window's own board programs: their frames lead nowhere the learner wrote, and a file
    // error's number means nothing to a learner.
    BoardFailure shown{failure.message, {}};
    if (const std::optional<Message> words =
            os_error_words(MicroPythonError::error_line(failure.traceback), info.subject)) {
        shown.message = *words;
    }
    return shown;
}

void BoardSession::_on_op_failed(const QString& op_id, const BoardFailure& failure)
{
    const auto it = _pending.find(op_id);
    if (it == _pending.end()) {
        return;
    }
    const Pending op = it.value();
    _pending.erase(it);
    if (op.info.from_run) {
        _set_running(false);
    }
    if (op.info.from_run && failure.message == RUN_STOPPED) {
        // Stop is what the learner asked for: said as such, and no problem to list.
        emit run_stopped();
        op.finish();
        return;
    }
    if (failure.message.key == CANCELLED_KEY) {
        op.cancel();
        emit operation_done(failure.message);
    } else {
        const BoardFailure shown = _as_shown(failure, op.info);
        emit operation_failed(shown, op.info.from_run);
        op.fail(shown);
    }
    if (op.info.relist) {
        list_files();
    }
}

QFuture<void> BoardSession::_submit_changing(const QString& kind, std::function<void(SerialWorker&)> work,
                                             const QString& subject, const Message& done_notice)
{
    // The board's files changed (or may have, when the change failed half-way): whoever shows them
    // hears of it through files_listed.
    return _submit<void>(kind, std::move(work), OpInfo{false, subject, true, done_notice});
}

QFuture<void> BoardSession::run(const QString& source)
{
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> done = _submit<void>(
        QStringLiteral("run"),
        [source, stop](SerialWorker& worker) {
            const CodeRunner::OutputHandler output = worker.console_emitter();
            try {
                // No time-out: a silent program (a blinking LED) is not a failure.
                worker.runner()->run(source, output, std::nullopt, false);
            } catch (const MicroPythonError& error) {
                if (stop->load() && is_keyboard_interrupt(MicroPythonError::error_line(error.traceback()))) {
                    throw MessageError(RUN_STOPPED);
                }
                output(QStringLiteral("\n") + error.traceback());
                throw;
            }
        },
        OpInfo{true, {}, false, {}});
    if (_connected) {
        _answering_repl = false;
        _output_tail.clear();
        // A paused chart is one the learner is reading: it keeps its points until resumed.
        if (!_plot_paused) {
            _plot.clear();
        }
        _run_stop = stop;
        emit run_started();
        _set_running(true);
    }
    return done;
}

QFuture<QString> BoardSession::install_package(const QString& name)
{
    return _submit<QString>(
        QStringLiteral("package"),
        [name](SerialWorker& worker) {
            try {
                return PackageService(*worker.transport()).install(name);
            } catch (const PackageFailedError& failure) {
                // mip's own lines first, as they would have come on success; then the failure.
                worker.console_emitter()(failure.output());
                throw;
            }
        },
        OpInfo{false, {}, true, {}});
}

// The file operations (board_session_files.cpp) submit these kinds of result.
template QFuture<void> BoardSession::_submit(const QString&, std::function<void(SerialWorker&)>, OpInfo);
template QFuture<int> BoardSession::_submit(const QString&, std::function<int(SerialWorker&)>, OpInfo);
template QFuture<QString> BoardSession::_submit(const QString&, std::function<QString(SerialWorker&)>,
                                                OpInfo);
template QFuture<BoardListing> BoardSession::_submit(const QString&,
                                                     std::function<BoardListing(SerialWorker&)>, OpInfo);
template QFuture<QList<DirEntry>>
BoardSession::_submit(const QString&, std::function<QList<DirEntry>(SerialWorker&)>, OpInfo);

} // namespace tavelo
