#include "core/board/board_session.h"

#include "core/board/board_info.h"
#include "core/files/board_os_error.h"
#include "core/files/code_runner.h"
#include "core/files/file_system_service.h"
#include "core/files/package_service.h"
#include "core/platform/atomic_file.h"

#include <QPromise>

#include <type_traits>

namespace tavelo {

namespace {

// A worker that is still busy after this long at shutdown is left to end on its own.
constexpr int WORKER_STOP_WAIT_MS = 2000;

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
QFuture<T> BoardSession::_submit(const QString& kind, std::function<T(SerialWorker&)> work, bool from_run)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    Pending pending;
    pending.from_run = from_run;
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
        emit operation_failed(failure, from_run);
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
    if (op.from_run) {
        emit run_finished();
        _set_running(false);
    }
    op.finish();
}

void BoardSession::_on_op_failed(const QString& op_id, const BoardFailure& failure)
{
    const auto it = _pending.find(op_id);
    if (it == _pending.end()) {
        return;
    }
    const Pending op = it.value();
    _pending.erase(it);
    emit operation_failed(failure, op.from_run);
    if (op.from_run) {
        _set_running(false);
    }
    op.fail(failure);
}

QFuture<void> BoardSession::_submit_changing(const QString& kind, std::function<void(SerialWorker&)> work)
{
    QFuture<void> done = _submit<void>(kind, std::move(work));
    // The board's files changed: whoever shows them hears of it through files_listed.
    done.then(this, [this] { list_files(); });
    return done;
}

QFuture<void> BoardSession::run(const QString& source)
{
    QFuture<void> done = _submit<void>(
        QStringLiteral("run"),
        [source](SerialWorker& worker) {
            // No time-out: a silent program (a blinking LED) is not a failure.
            worker.runner()->run(source, worker.console_emitter());
        },
        true);
    if (_connected) {
        _answering_repl = false;
        _output_tail.clear();
        // A paused chart is one the learner is reading: it keeps its points until resumed.
        if (!_plot_paused) {
            _plot.clear();
        }
        emit run_started();
        _set_running(true);
    }
    return done;
}

QFuture<void> BoardSession::deploy(const QString& source, const QString& remote_name)
{
    return _submit_changing(QStringLiteral("deploy"), [source, remote_name](SerialWorker& worker) {
        worker.runner()->deploy_as(source, remote_name);
    });
}

QFuture<void> BoardSession::upload(const QString& remote_name, const QString& text)
{
    return _submit_changing(QStringLiteral("upload"), [remote_name, text](SerialWorker& worker) {
        worker.fs()->put_text(remote_name, text);
    });
}

QFuture<void> BoardSession::remove(const QString& name, bool is_dir)
{
    return _submit_changing(QStringLiteral("delete"), [name, is_dir](SerialWorker& worker) {
        if (is_dir) {
            worker.fs()->rmdir(name);
        } else {
            worker.fs()->remove(name);
        }
    });
}

QFuture<void> BoardSession::make_dir(const QString& name)
{
    return _submit_changing(QStringLiteral("mkdir"),
                            [name](SerialWorker& worker) { worker.fs()->mkdir(name); });
}

QFuture<BoardListing> BoardSession::list_files()
{
    const bool ask_version = !_version_asked;
    _version_asked = true;
    // The version is asked once per connection, with the first listing, since it costs an exchange.
    auto version = std::make_shared<QString>();
    QFuture<BoardListing> listed =
        _submit<BoardListing>(QStringLiteral("list"), [ask_version, version](SerialWorker& worker) {
            BoardListing listing;
            listing.entries = worker.fs()->listdir(FileSystemService::ROOT);
            try {
                listing.usage = worker.fs()->df(FileSystemService::ROOT);
            } catch (const BoardOsError&) {
                // No usage figure: whoever shows it keeps what it showed.
            }
            if (ask_version) {
                *version = micropython_version(*worker.transport());
            }
            return listing;
        });
    listed.then(this, [this, version](const BoardListing& listing) {
        if (!version->isEmpty() && _connected) {
            _firmware_version = *version;
            emit firmware_version_known(_firmware_version);
        }
        emit files_listed(listing);
    });
    return listed;
}

QFuture<void> BoardSession::download(const QString& name, const QString& local_path)
{
    return _submit<void>(QStringLiteral("download"), [name, local_path](SerialWorker& worker) {
        const QByteArray data = worker.fs()->get(name);
        // The copy lands by rename: a failed write leaves no half file and an existing file intact.
        Message error;
        if (!write_file_atomically(local_path, data, &error)) {
            throw MessageError({QStringLiteral("board.local_write_failed"),
                                {{QStringLiteral("error"), QVariant::fromValue(error)}}});
        }
    });
}

QFuture<QString> BoardSession::read_text(const QString& name)
{
    return _submit<QString>(QStringLiteral("open"),
                            [name](SerialWorker& worker) { return worker.fs()->get_text(name); });
}

QFuture<QString> BoardSession::install_package(const QString& name)
{
    return _submit<QString>(QStringLiteral("package"), [name](SerialWorker& worker) {
        return PackageService(*worker.transport()).install(name);
    });
}

} // namespace tavelo
