// SerialWorker against the test board, and against a scripted port where the exact bytes written
// tell the story better. The worker's signals are received the way the window receives them: by a
// GUI-thread object through queued connections, with a QSignalSpy on each.
#include "core/board/micropython_transport.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/board/serial_worker.h"
#include "core/board/transport_error.h"
#include "core/files/dir_entry.h"
#include "core/files/file_system_service.h"
#include "support/fake_port.h"
#include "support/test_board.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using tavelo::test::FakePort;

namespace tavelo {
namespace {

// Generous: the board is an interpreter in another process, and the suite also runs under
// ThreadSanitizer. Nothing waits this long when things work.
constexpr int WAIT_MS = 30000;

const QByteArray READY = QByteArrayLiteral("raw REPL; CTRL-B to exit\r\n>");
const QByteArray ENTER_RAW = QByteArrayLiteral("\r\x01");
const QByteArray EXIT_RAW = QByteArrayLiteral("\r\x02");
const QString LOST = SerialWorker::LOST_LINK_MESSAGE;
const QString NO_CONNECTION = SerialWorker::NO_CONNECTION_MESSAGE;
const QString ABORTED = u"Операция прервана"_s;

bool wait_for(const std::function<bool()>& condition, int timeout_ms = WAIT_MS)
{
    return QTest::qWaitFor(condition, timeout_ms);
}

// Receives the worker's signals on the GUI thread, as the window does, and keeps them in order.
// The spies watch this object's mirror signals, so they are filled on the GUI thread only.
class WorkerProbe : public QObject
{
    Q_OBJECT

public:
    explicit WorkerProbe(SerialWorker& worker)
    {
        connect(&worker, &SerialWorker::connected, this, &WorkerProbe::connected);
        connect(&worker, &SerialWorker::disconnected, this, &WorkerProbe::disconnected);
        connect(&worker, &SerialWorker::console_output, this, &WorkerProbe::console_output);
        connect(&worker, &SerialWorker::op_finished, this, &WorkerProbe::op_finished);
        connect(&worker, &SerialWorker::op_failed, this, &WorkerProbe::op_failed);
        connect(&worker, &SerialWorker::error, this, &WorkerProbe::error);

        // Where each signal was emitted, whatever thread noticed what it reports.
        const auto note_thread = [this] {
            std::lock_guard lock(_threads_mutex);
            _emitting_threads.insert(QThread::currentThread());
        };
        connect(&worker, &SerialWorker::connected, this, note_thread, Qt::DirectConnection);
        connect(&worker, &SerialWorker::disconnected, this, note_thread, Qt::DirectConnection);
        connect(&worker, &SerialWorker::console_output, this, note_thread, Qt::DirectConnection);
        connect(&worker, &SerialWorker::op_finished, this, note_thread, Qt::DirectConnection);
        connect(&worker, &SerialWorker::op_failed, this, note_thread, Qt::DirectConnection);
        connect(&worker, &SerialWorker::error, this, note_thread, Qt::DirectConnection);

        connect(this, &WorkerProbe::connected, this, [this](const QString& port) {
            events << u"connected|"_s + port;
            _check_gui_thread();
        });
        connect(this, &WorkerProbe::disconnected, this, [this](const QString& reason) {
            events << u"disconnected|"_s + reason;
            _check_gui_thread();
        });
        connect(this, &WorkerProbe::console_output, this, [this](const QString& text) {
            console_text += text;
            _check_gui_thread();
        });
        connect(this, &WorkerProbe::op_finished, this, [this](const QString& op_id, const QVariant&) {
            events << u"op_finished|"_s + op_id;
            _check_gui_thread();
        });
        connect(this, &WorkerProbe::op_failed, this, [this](const QString& op_id, const QString& message) {
            events << u"op_failed|"_s + op_id + u"|"_s + message;
            _check_gui_thread();
        });
        connect(this, &WorkerProbe::error, this, [this](const QString& message) {
            events << u"error|"_s + message;
            _check_gui_thread();
        });
    }

    QSet<QThread*> emitting_threads() const
    {
        std::lock_guard lock(_threads_mutex);
        return _emitting_threads;
    }

    bool has_event(const QString& event) const { return events.contains(event); }
    bool has_event_starting(const QString& prefix) const
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const QString& e) { return e.startsWith(prefix); });
    }

    QSignalSpy connected_spy{this, &WorkerProbe::connected};
    QSignalSpy disconnected_spy{this, &WorkerProbe::disconnected};
    QSignalSpy console_spy{this, &WorkerProbe::console_output};
    QSignalSpy finished_spy{this, &WorkerProbe::op_finished};
    QSignalSpy failed_spy{this, &WorkerProbe::op_failed};
    QSignalSpy error_spy{this, &WorkerProbe::error};

    // Every signal but console_output, in arrival order.
    QStringList events;
    QString console_text;

signals:
    void connected(const QString& port);
    void disconnected(const QString& reason);
    void console_output(const QString& text);
    void op_finished(const QString& op_id, const QVariant& result);
    void op_failed(const QString& op_id, const QString& message);
    void error(const QString& message);

private:
    void _check_gui_thread()
    {
        if (QThread::currentThread() != thread()) {
            ADD_FAILURE() << "a worker signal reached a GUI-thread receiver on another thread";
        }
    }

    mutable std::mutex _threads_mutex;
    QSet<QThread*> _emitting_threads;
};

// A scripted port whose writes can be made to fail while its reads keep working: a write that the
// device stops accepting, noticed only by whoever writes.
class WriteFailingPort final : public SerialLink
{
public:
    qsizetype in_waiting() override { return fake.in_waiting(); }
    QByteArray read(qsizetype max_bytes) override { return fake.read(max_bytes); }
    void write(const QByteArray& data) override
    {
        if (fail_writes.load()) {
            write_attempts.fetch_add(1);
            throw SerialPortError(u"port fake: write timed out"_s);
        }
        fake.write(data);
    }
    void reset_input_buffer() override { fake.reset_input_buffer(); }
    bool wait_readable(int timeout_ms) override { return fake.wait_readable(timeout_ms); }
    void close() override
    {
        closes.fetch_add(1);
        fake.close();
    }

    FakePort fake;
    std::atomic<bool> fail_writes{false};
    std::atomic<int> write_attempts{0};
    std::atomic<int> closes{0};
};

// A port whose receive side fails on request while its writes still go out: a line that can no
// longer be read but may still carry a last word to the board.
class ReadFailingPort final : public SerialLink
{
public:
    qsizetype in_waiting() override
    {
        _check();
        return fake.in_waiting();
    }
    QByteArray read(qsizetype max_bytes) override
    {
        _check();
        return fake.read(max_bytes);
    }
    void write(const QByteArray& data) override { fake.write(data); }
    void reset_input_buffer() override { fake.reset_input_buffer(); }
    bool wait_readable(int timeout_ms) override
    {
        _check();
        return fake.wait_readable(timeout_ms);
    }
    void close() override { fake.close(); }

    FakePort fake;
    std::atomic<bool> fail_reads{false};

private:
    void _check() const
    {
        if (fail_reads.load()) {
            throw SerialPortError(u"port fake: read failed: Input/output error"_s);
        }
    }
};

// An operation that holds the worker inside an operation (board in the raw REPL) until released.
// Standard primitives rather than QSemaphore: their hand-over is visible to ThreadSanitizer, Qt's
// (built without it) is not.
class HeldOperation
{
public:
    SerialWorker::Operation func()
    {
        return [this](SerialWorker&) {
            std::unique_lock lock(_mutex);
            _entered = true;
            _changed.notify_all();
            _changed.wait(lock, [this] { return _released; });
            return QVariant(42);
        };
    }
    bool wait_entered()
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [this] { return _entered; });
    }
    void release()
    {
        std::lock_guard lock(_mutex);
        _released = true;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _entered = false;
    bool _released = false;
};

class SerialWorkerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (worker) {
            worker->stop();
            EXPECT_TRUE(worker->wait(WAIT_MS));
            const QSet<QThread*> threads = probe->emitting_threads();
            EXPECT_TRUE(threads.isEmpty() || threads == QSet<QThread*>{worker.get()})
                << "every signal is emitted on the worker thread";
        }
        probe.reset();
        worker.reset();
    }

    void start_worker(SerialWorker::Options options = {})
    {
        worker = std::make_unique<SerialWorker>(std::move(options));
        probe = std::make_unique<WorkerProbe>(*worker);
        worker->start();
    }

    // A worker connected to a scripted port.
    std::shared_ptr<FakePort> connect_fake(double read_timeout_s = 5.0)
    {
        auto port = std::make_shared<FakePort>();
        start_worker({[port](const QString&, int) { return port; }, read_timeout_s});
        worker->request_connect(u"fake0"_s);
        EXPECT_TRUE(wait_for([&] { return probe->connected_spy.count() == 1; }));
        return port;
    }

    // A worker connected to a freshly started test board, its first prompt shown.
    void connect_board(test::TestBoardOptions board_options = {},
                       double read_timeout_s = SerialWorker::READ_TIMEOUT_S)
    {
        board = std::make_unique<test::TestBoard>(board_options);
        board->start();
        start_worker({{}, read_timeout_s});
        worker->request_connect(board->device_path());
        ASSERT_TRUE(wait_for([&] { return probe->connected_spy.count() == 1; }))
            << probe->events.join('\n').toStdString();
        EXPECT_EQ(probe->connected_spy.at(0).at(0).toString(), board->device_path());
        ASSERT_TRUE(wait_for([&] { return probe->console_text.contains(u">>> "_s); }))
            << "console: " << probe->console_text.toStdString();
    }

    // Queues an operation behind everything queued so far and waits for its report: once it is in,
    // every earlier request has been handled and every earlier signal has arrived.
    QString settle()
    {
        const QString op_id = u"barrier-"_s + QString::number(++_barriers);
        worker->submit(op_id, [](SerialWorker&) { return QVariant(); });
        EXPECT_TRUE(wait_for([&] {
            return probe->has_event(u"op_finished|"_s + op_id) ||
                   probe->has_event_starting(u"op_failed|"_s + op_id);
        }));
        for (const QString& event : probe->events) {
            if (event.startsWith(u"op_failed|"_s + op_id + u"|"_s)) {
                return event.section(u'|', 2);
            }
        }
        return {};
    }

    bool wait_event(const QString& event)
    {
        return wait_for([&] { return probe->has_event(event); });
    }
    bool wait_event_starting(const QString& prefix)
    {
        return wait_for([&] { return probe->has_event_starting(prefix); });
    }

    std::unique_ptr<test::TestBoard> board;
    std::unique_ptr<SerialWorker> worker;
    std::unique_ptr<WorkerProbe> probe;

private:
    int _barriers = 0;
};

// ---------------------------------------------------------------------------------------------
// Against the test board

TEST_F(SerialWorkerTest, ConsoleTalksToTheFriendlyReplAndOperationsRoundTrip)
{
    connect_board();
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::INTERACTIVE);

    worker->send_console(u"1+1\r\n"_s);
    EXPECT_TRUE(wait_for([&] { return probe->console_text.contains(u"1+1\r\n2\r\n"_s); }))
        << probe->console_text.toStdString();

    worker->request_connect(board->device_path());
    worker->submit(u"list"_s, [](SerialWorker& w) {
        EXPECT_EQ(w.mode(), SerialWorker::Mode::RAW);
        return QVariant::fromValue(w.fs()->listdir());
    });
    ASSERT_TRUE(wait_event(u"op_finished|list"_s)) << probe->events.join('\n').toStdString();
    const QList<DirEntry> entries = probe->finished_spy.at(0).at(1).value<QList<DirEntry>>();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const DirEntry& e) { return e.name() == u"boot.py"_s; }));
    // The second connect request, handled before the operation, was ignored without a word.
    EXPECT_EQ(probe->connected_spy.count(), 1);
    EXPECT_EQ(probe->error_spy.count(), 0);
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::INTERACTIVE);

    // The board is back in its friendly REPL after the operation.
    probe->console_text.clear();
    worker->send_console(u"6*7\r\n"_s);
    EXPECT_TRUE(wait_for([&] { return probe->console_text.contains(u"42\r\n"_s); }))
        << probe->console_text.toStdString();
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
    EXPECT_EQ(probe->failed_spy.count(), 0);
}

TEST_F(SerialWorkerTest, RunStreamsOutputAndStopEndsItWithTheBoardsReport)
{
    connect_board();
    probe->console_text.clear();
    worker->submit(u"run"_s, SerialWorker::run_operation(u"for i in range(3):\n    print('строка', i)\n"_s));
    ASSERT_TRUE(wait_event(u"op_finished|run"_s)) << probe->events.join('\n').toStdString();
    EXPECT_TRUE(probe->console_text.contains(u"строка 0\r\nстрока 1\r\nстрока 2\r\n"_s))
        << probe->console_text.toStdString();

    // Stop (interrupt) ends the program, not the operation: the run reports the board's
    // keyboard interrupt and the link stays.
    probe->console_text.clear();
    worker->submit(u"run"_s, SerialWorker::run_operation(
                                 u"import time\nprint('go')\nwhile True:\n    time.sleep(0.05)\n"_s));
    ASSERT_TRUE(wait_for([&] { return probe->console_text.contains(u"go"_s); }));
    worker->interrupt();
    ASSERT_TRUE(wait_for([&] { return probe->failed_spy.count() == 1; }));
    EXPECT_EQ(probe->failed_spy.at(0).at(0).toString(), u"run"_s);
    EXPECT_TRUE(probe->failed_spy.at(0).at(1).toString().startsWith(u"KeyboardInterrupt"_s))
        << probe->failed_spy.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(probe->console_text.contains(u"Traceback"_s)) << probe->console_text.toStdString();
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::INTERACTIVE);
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
}

// A program may stay silent for longer than the read time-out (a blinking LED); every other
// operation still gives up after it.
TEST_F(SerialWorkerTest, SilentRunOutlivesTheReadTimeoutOtherOperationsDoNot)
{
    connect_board({}, 1.0);
    const QString silent = u"import time\ntime.sleep(2.5)\nprint('done')\n"_s;
    worker->submit(u"run"_s, SerialWorker::run_operation(silent));
    ASSERT_TRUE(wait_event(u"op_finished|run"_s)) << probe->events.join('\n').toStdString();
    EXPECT_TRUE(probe->console_text.contains(u"done"_s));

    worker->submit(u"exec"_s, [silent](SerialWorker& w) { return QVariant(w.transport()->exec(silent)); });
    ASSERT_TRUE(wait_event_starting(u"op_failed|exec|"_s)) << probe->events.join('\n').toStdString();
    EXPECT_TRUE(probe->events.last().startsWith(u"op_failed|exec|Таймаут ожидания"_s))
        << probe->events.last().toStdString();
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::INTERACTIVE);
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
}

TEST_F(SerialWorkerTest, DisconnectDuringLongRunAbortsItThenCloses)
{
    connect_board();
    worker->submit(u"run"_s, SerialWorker::run_operation(
                                 u"import time\nprint('go')\nwhile True:\n    time.sleep(0.05)\n"_s));
    ASSERT_TRUE(wait_for([&] { return probe->console_text.contains(u"go"_s); }));
    worker->request_disconnect();
    ASSERT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->events.mid(1), (QStringList{u"op_failed|run|"_s + ABORTED, u"disconnected|"_s}));
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);

    // Closing cleared the abort flag: the next connection's operations work.
    worker->request_connect(board->device_path());
    ASSERT_TRUE(wait_for([&] { return probe->connected_spy.count() == 2; }));
    worker->submit(u"exists"_s, [](SerialWorker& w) { return QVariant(w.fs()->exists(u"/boot.py"_s)); });
    ASSERT_TRUE(wait_event(u"op_finished|exists"_s)) << probe->events.join('\n').toStdString();
    EXPECT_EQ(probe->finished_spy.last().at(1), QVariant(true));
}

TEST_F(SerialWorkerTest, PortReleasedComesOnceAnotherProgramCanOpenThePort)
{
    connect_board();
    worker->submit(u"run"_s,
                   SerialWorker::run_operation(u"import time\nwhile True:\n    time.sleep(0.05)\n"_s));
    ASSERT_TRUE(wait_for([&] { return worker->mode() == SerialWorker::Mode::RAW; }));
    // What the flashing tool would do the moment it hears the port is free: open it for itself.
    bool opened_on_release = false;
    QString refusal;
    QObject::connect(worker.get(), &SerialWorker::port_released, probe.get(), [&] {
        try {
            SerialPort tool_port(board->device_path(), 115200);
            opened_on_release = true;
        } catch (const SerialPortError& error) {
            refusal = error.message();
        }
    });
    worker->request_disconnect();
    ASSERT_TRUE(wait_for([&] { return opened_on_release || !refusal.isEmpty(); }));
    EXPECT_TRUE(opened_on_release) << refusal.toStdString();
    EXPECT_EQ(probe->disconnected_spy.count(), 1);

    // With nothing open the answer still comes, so a caller never waits for nothing.
    QSignalSpy released(worker.get(), &SerialWorker::port_released);
    worker->request_disconnect();
    EXPECT_TRUE(released.wait(WAIT_MS));
    EXPECT_EQ(probe->disconnected_spy.count(), 1);
}

TEST_F(SerialWorkerTest, UnplugWhileInteractiveIsReportedOnce)
{
    connect_board();
    board->unplug();
    ASSERT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->disconnected_spy.at(0).at(0).toString(), LOST);
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);

    // What the GUI may still do afterwards finds no port and says nothing more.
    worker->interrupt();
    worker->soft_reset();
    worker->send_console(u"x"_s);
    worker->request_disconnect();
    EXPECT_EQ(settle(), NO_CONNECTION);
    EXPECT_EQ(probe->disconnected_spy.count(), 1);
    EXPECT_EQ(probe->error_spy.count(), 0);
}

TEST_F(SerialWorkerTest, UnplugDuringOperationIsReportedOnceAndQueuedOperationsFindNoConnection)
{
    connect_board();
    worker->submit(u"run"_s, SerialWorker::run_operation(
                                 u"import time\nprint('go')\nwhile True:\n    time.sleep(0.05)\n"_s));
    worker->submit(u"list"_s, [](SerialWorker& w) { return QVariant::fromValue(w.fs()->listdir()); });
    ASSERT_TRUE(wait_for([&] { return probe->console_text.contains(u"go"_s); }));
    board->unplug();
    ASSERT_TRUE(wait_event(u"op_failed|list|"_s + NO_CONNECTION)) << probe->events.join('\n').toStdString();
    worker->request_disconnect();
    settle();
    // The run itself is not reported as failed: the lost link is the one message.
    EXPECT_EQ(probe->events.mid(1, 2),
              (QStringList{u"disconnected|"_s + LOST, u"op_failed|list|"_s + NO_CONNECTION}));
    EXPECT_EQ(probe->disconnected_spy.count(), 1);
    EXPECT_FALSE(probe->has_event_starting(u"op_failed|run"_s));
}

// Ctrl-C written from other threads while the worker closes the port: each write reaches the port
// before the close or finds none, and the close is reported once.
TEST_F(SerialWorkerTest, DirectWritesRacingTheCloseAreSafe)
{
    connect_board();
    std::atomic<bool> hammering{true};
    std::thread hammer([&] {
        while (hammering.load()) {
            worker->interrupt();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The user's disconnect, from the GUI thread, while another thread writes.
    worker->request_disconnect();
    EXPECT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->disconnected_spy.at(0).at(0).toString(), QString());

    worker->request_connect(board->device_path());
    ASSERT_TRUE(wait_for([&] { return probe->connected_spy.count() == 2; }));
    // The cable pulled by another thread while this thread and the other one keep writing.
    std::thread puller([&] { board->unplug(); });
    EXPECT_TRUE(wait_for([&] {
        worker->interrupt();
        worker->soft_reset();
        return probe->disconnected_spy.count() == 2;
    }));
    puller.join();
    for (int i = 0; i < 100; ++i) {
        worker->interrupt();
    }
    hammering.store(false);
    hammer.join();
    settle();
    EXPECT_EQ(probe->disconnected_spy.count(), 2);
    EXPECT_EQ(probe->disconnected_spy.at(1).at(0).toString(), LOST);
}

TEST_F(SerialWorkerTest, StopDuringRunEndsTheThread)
{
    connect_board();
    worker->submit(u"run"_s, SerialWorker::run_operation(
                                 u"import time\nprint('go')\nwhile True:\n    time.sleep(0.05)\n"_s));
    ASSERT_TRUE(wait_for([&] { return probe->console_text.contains(u"go"_s); }));
    worker->stop();
    EXPECT_TRUE(worker->wait(WAIT_MS));
    EXPECT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->events.mid(1), (QStringList{u"op_failed|run|"_s + ABORTED, u"disconnected|"_s}));
}

TEST_F(SerialWorkerTest, PortThatDoesNotExistIsExplained)
{
    start_worker();
    const QString missing = u"/dev/tavelo-no-such-port"_s;
    worker->request_connect(missing);
    ASSERT_TRUE(wait_for([&] { return probe->error_spy.count() == 1; }));
    EXPECT_EQ(
        probe->error_spy.at(0).at(0).toString(),
        u"Порт /dev/tavelo-no-such-port недоступен. Возможно, не установлен драйвер USB-UART (CH340/CP2102) "
        u"или плата отключена.\nУстановите драйвер для вашего USB-моста и переподключите плату."_s);
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);
    EXPECT_EQ(settle(), NO_CONNECTION);
    EXPECT_EQ(probe->connected_spy.count(), 0);
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Against a scripted port

TEST(SerialWorkerExplainTest, OpeningFailuresAreExplainedByTheirWords)
{
    const QString busy = u"Не удалось открыть порт COM3: порт занят другой программой или нет прав доступа.\n"
                         u"Закройте другие приложения, использующие плату (Arduino IDE, монитор порта). "
                         u"На Linux добавьте пользователя в группу dialout."_s;
    const QString missing =
        u"Порт COM3 недоступен. Возможно, не установлен драйвер USB-UART (CH340/CP2102) "
        u"или плата отключена.\nУстановите драйвер для вашего USB-моста и переподключите плату."_s;
    const struct
    {
        QString error;
        QString expected;
    } cases[] = {
        // Busy or forbidden wins even though the text also says it could not open the port.
        {u"could not open port COM3: [Errno 13] Permission denied: 'COM3'"_s, busy},
        {u"could not open port COM3: Access is denied."_s, busy},
        {u"could not open port COM3: Device or resource BUSY"_s, busy},
        {u"could not open port COM3: No such file or directory"_s, missing},
        {u"FileNotFoundError(2, 'The system cannot find the file specified.')"_s, missing},
        {u"Could Not Open port COM3"_s, missing},
        {u"unsupported baud rate 12345 for port COM3"_s,
         u"Не удалось открыть порт COM3: unsupported baud rate 12345 for port COM3"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialWorker::explain_open_error(u"COM3"_s, c.error), c.expected) << c.error.toStdString();
    }
    // Placeholders in the port name or the error text are not filled in again.
    EXPECT_EQ(SerialWorker::explain_open_error(u"/dev/%2"_s, u"odd %1 failure"_s),
              u"Не удалось открыть порт /dev/%2: odd %1 failure"_s);
}

TEST(SerialWorkerExplainTest, OpeningFailuresWithAKnownCodeAreExplainedByItWhateverTheLanguage)
{
    // What a Russian Windows says; none of it is a word the text fallback knows.
    const QString denied = u"could not open port COM3: Отказано в доступе."_s;
    const struct
    {
        unsigned long win32_code;
        SerialPortError::Kind kind;
        QString expected_start;
    } cases[] = {
        {5, SerialPortError::Kind::BUSY, u"Не удалось открыть порт COM3: порт занят"_s},  // access denied
        {32, SerialPortError::Kind::BUSY, u"Не удалось открыть порт COM3: порт занят"_s}, // sharing violation
        {2, SerialPortError::Kind::MISSING, u"Порт COM3 недоступен."_s},                  // file not found
        {3, SerialPortError::Kind::MISSING, u"Порт COM3 недоступен."_s},                  // path not found
        {31, SerialPortError::Kind::OTHER, u"Не удалось открыть порт COM3: could not open port COM3"_s},
        {121, SerialPortError::Kind::OTHER, u"Не удалось открыть порт COM3: could not open port COM3"_s},
    };
    for (const auto& c : cases) {
        const SerialPortError::Kind kind = open_error_kind_from_win32(c.win32_code);
        EXPECT_EQ(kind, c.kind) << c.win32_code;
        EXPECT_TRUE(SerialWorker::explain_open_error(u"COM3"_s, denied, kind).startsWith(c.expected_start))
            << c.win32_code;
    }
    EXPECT_EQ(open_error_kind_from_errno(EBUSY), SerialPortError::Kind::BUSY);
    EXPECT_EQ(open_error_kind_from_errno(EACCES), SerialPortError::Kind::BUSY);
    EXPECT_EQ(open_error_kind_from_errno(ENOENT), SerialPortError::Kind::MISSING);
    EXPECT_EQ(open_error_kind_from_errno(EIO), SerialPortError::Kind::OTHER);
}

TEST_F(SerialWorkerTest, ConnectQuietsTheModemLinesAndAsksForAPrompt)
{
    const auto port = connect_fake();
    EXPECT_EQ(probe->connected_spy.at(0).at(0).toString(), u"fake0"_s);
    EXPECT_EQ(port->dtr(), std::optional<bool>(false));
    EXPECT_EQ(port->rts(), std::optional<bool>(false));
    EXPECT_TRUE(wait_for([&] { return port->written() == QByteArrayLiteral("\r\n"); }));
}

TEST_F(SerialWorkerTest, OpeningFailureEmitsErrorAndLeavesTheWorkerDisconnected)
{
    std::atomic<int> opened{0};
    start_worker({[&opened](const QString& name, int) -> std::shared_ptr<SerialLink> {
        ++opened;
        throw SerialPortError(u"could not open port "_s + name + u": Permission denied"_s);
    }});
    worker->request_connect(u"COM9"_s, 9600);
    ASSERT_TRUE(wait_for([&] { return probe->error_spy.count() == 1; }));
    EXPECT_TRUE(
        probe->error_spy.at(0).at(0).toString().startsWith(u"Не удалось открыть порт COM9: порт занят"_s));
    EXPECT_EQ(settle(), NO_CONNECTION);
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);
    EXPECT_EQ(probe->connected_spy.count(), 0);
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
}

TEST_F(SerialWorkerTest, SoftResetOnlyInTheFriendlyReplInterruptAlways)
{
    const auto port = connect_fake();
    ASSERT_TRUE(wait_for([&] { return port->written() == QByteArrayLiteral("\r\n"); }));
    port->take_written();
    worker->soft_reset();
    EXPECT_EQ(port->take_written(), QByteArrayLiteral("\x04"));

    HeldOperation held;
    port->answer(ENTER_RAW, READY);
    worker->submit(u"held"_s, held.func());
    ASSERT_TRUE(held.wait_entered());
    port->take_written();
    worker->soft_reset();
    EXPECT_EQ(port->take_written(), QByteArray())
        << "Ctrl-D in the raw REPL would execute a half-sent program";
    worker->interrupt();
    EXPECT_EQ(port->take_written(), QByteArrayLiteral("\x03"));
    held.release();
    ASSERT_TRUE(wait_event(u"op_finished|held"_s));
    EXPECT_EQ(probe->finished_spy.at(0).at(1), QVariant(42));
    EXPECT_EQ(port->take_written(), EXIT_RAW);
}

TEST_F(SerialWorkerTest, StopCtrlDAndDisconnectNeverWaitForAStalledPort)
{
    const auto port = connect_fake();
    ASSERT_TRUE(wait_for([&] { return port->written() == QByteArrayLiteral("\r\n"); }));
    port->take_written();
    // The device accepts nothing: the worker's first write of an operation stalls, holding the
    // port's write lock.
    port->block_writes(true);
    worker->submit(u"list"_s, [](SerialWorker&) { return QVariant(); });
    ASSERT_TRUE(wait_for([&] { return port->stalled_writes() == 1; }));

    auto gui = std::async(std::launch::async, [this] {
        worker->interrupt();
        worker->soft_reset();
        worker->request_disconnect();
    });
    // Were any of them to wait for the port, they would wait until the port is unblocked below.
    EXPECT_EQ(gui.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready)
        << "the calling thread waited on a stalled port";
    port->block_writes(false);
    gui.wait();

    ASSERT_TRUE(wait_event(u"disconnected|"_s));
    // The worker sent both Ctrl-C at its next read step, dropped the Ctrl-D (the board was in the
    // raw REPL), and ended the aborted operation as usual.
    EXPECT_EQ(port->written(), QByteArrayLiteral("\r\x03\x03\r\x01\x03\x03\r\x02"));
    EXPECT_TRUE(probe->has_event(u"op_failed|list|"_s + ABORTED)) << probe->events.join('\n').toStdString();
}

TEST_F(SerialWorkerTest, ConsoleInputTypedDuringAnOperationFollowsItInTypingOrder)
{
    const auto port = connect_fake();
    HeldOperation held;
    port->answer(ENTER_RAW, READY);
    worker->submit(u"held"_s, held.func());
    ASSERT_TRUE(held.wait_entered());
    port->take_written();
    for (const QString& key : {u"a"_s, u"б"_s, u"c"_s, u"\r\n"_s}) {
        worker->send_console(key);
    }
    held.release();
    ASSERT_TRUE(wait_event(u"op_finished|held"_s));
    const QByteArray expected = EXIT_RAW + u"aбc\r\n"_s.toUtf8();
    EXPECT_TRUE(wait_for([&] { return port->written().endsWith(expected); }));
    EXPECT_EQ(port->take_written(), expected);
}

TEST_F(SerialWorkerTest, CharacterSplitBetweenInteractiveReadsIsEmittedOnceWhole)
{
    const auto port = connect_fake();
    // "é" (2 bytes) cut after its first byte, "€" (3 bytes) after each of its first two; every cut
    // is a separate read, and the read holding only the middle of "€" gives no text at all.
    const QByteArray bytes = u"café €5\r\n"_s.toUtf8();
    port->feed(bytes, {4, 7, 8});
    ASSERT_TRUE(wait_for([&] { return probe->console_text == u"café €5\r\n"_s; }))
        << probe->console_text.toStdString();
    QStringList pieces;
    for (const QList<QVariant>& emission : probe->console_spy) {
        pieces << emission.at(0).toString();
    }
    EXPECT_EQ(pieces, (QStringList{u"caf"_s, u"é "_s, u"€5\r\n"_s}));
}

TEST_F(SerialWorkerTest, AnOperationDropsHalfACharacterLeftFromTheConsole)
{
    const auto port = connect_fake();
    port->feed("ab\xd0"); // "a", "b" and the first byte of "п"
    ASSERT_TRUE(wait_for([&] { return probe->console_text == u"ab"_s && port->in_waiting() == 0; }));
    port->answer(ENTER_RAW, READY);
    worker->submit(u"noop"_s, [](SerialWorker&) { return QVariant(); });
    ASSERT_TRUE(wait_event(u"op_finished|noop"_s));
    // The byte after the operation cannot complete the character from before it.
    port->feed("\xbfok");
    ASSERT_TRUE(wait_for([&] { return probe->console_text.endsWith(u"ok"_s); }))
        << probe->console_text.toStdString();
    EXPECT_EQ(probe->console_text, u"ab\uFFFDok"_s);
}

TEST_F(SerialWorkerTest, ALostLinkGetsOneLastCtrlBToLeaveTheBoardAtItsPrompt)
{
    auto port = std::make_shared<ReadFailingPort>();
    start_worker({[port](const QString&, int) { return port; }});
    worker->request_connect(u"fake0"_s);
    ASSERT_TRUE(wait_for([&] { return probe->connected_spy.count() == 1; }));
    port->fake.answer(ENTER_RAW, READY);
    worker->submit(u"list"_s, [&port](SerialWorker& w) {
        port->fail_reads.store(true);
        return QVariant(w.transport()->exec("print(1)"));
    });
    ASSERT_TRUE(wait_event(u"disconnected|"_s + LOST)) << probe->events.join('\n').toStdString();
    // The raw-paste request went out, its answer could not be read, and then one Ctrl-B followed.
    EXPECT_TRUE(port->fake.written().endsWith(QByteArrayLiteral("\x05\x41\x01") + EXIT_RAW))
        << port->fake.written().toStdString();
    EXPECT_EQ(port->fake.written().count(EXIT_RAW), 1);
}

TEST_F(SerialWorkerTest, OperationFailuresKeepTheLink)
{
    const auto port = connect_fake(0.3);
    port->answer(ENTER_RAW, READY);
    worker->submit(u"download:a.txt"_s, [](SerialWorker&) -> QVariant {
        throw std::runtime_error("Не удалось записать локальный файл");
    });
    ASSERT_TRUE(wait_event(u"op_failed|download:a.txt|Не удалось записать локальный файл"_s))
        << probe->events.join('\n').toStdString();
    EXPECT_TRUE(port->written().endsWith(EXIT_RAW));

    // The board never answers Ctrl-A: the transport's time-out, and the board is sent back to its
    // friendly REPL.
    port->take_written();
    worker->submit(u"list"_s, [](SerialWorker&) { return QVariant(); });
    ASSERT_TRUE(wait_event_starting(u"op_failed|list|Таймаут ожидания b'raw REPL; CTRL-B to exit\\r\\n>'"_s))
        << probe->events.join('\n').toStdString();
    EXPECT_TRUE(port->written().endsWith(EXIT_RAW));
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::INTERACTIVE);
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
    EXPECT_EQ(probe->finished_spy.count(), 0);
}

TEST_F(SerialWorkerTest, PortFailureInsideAnOperationIsALostLink)
{
    const auto port = connect_fake();
    port->unplug_on(ENTER_RAW);
    std::atomic<bool> called{false};
    worker->submit(u"list"_s, [&called](SerialWorker&) {
        called.store(true);
        return QVariant();
    });
    worker->submit(u"mkdir"_s, [](SerialWorker&) { return QVariant(); });
    ASSERT_TRUE(wait_event(u"op_failed|mkdir|"_s + NO_CONNECTION)) << probe->events.join('\n').toStdString();
    EXPECT_EQ(probe->events.mid(1),
              (QStringList{u"disconnected|"_s + LOST, u"op_failed|mkdir|"_s + NO_CONNECTION}));
    EXPECT_FALSE(called.load());
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);
}

// The GUI thread is the one to find the port failing (its Ctrl-C is not accepted): the worker
// thread closes the port and emits, once.
TEST_F(SerialWorkerTest, LossNoticedByADirectWriteIsClosedAndReportedByTheWorker)
{
    auto port = std::make_shared<WriteFailingPort>();
    start_worker({[port](const QString&, int) { return port; }});
    worker->request_connect(u"fake0"_s);
    ASSERT_TRUE(wait_for([&] { return probe->connected_spy.count() == 1; }));
    ASSERT_TRUE(wait_for([&] { return port->fake.written() == QByteArrayLiteral("\r\n"); }));

    port->fail_writes.store(true);
    worker->interrupt();
    worker->interrupt();
    worker->soft_reset();
    ASSERT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->disconnected_spy.at(0).at(0).toString(), LOST);
    EXPECT_EQ(port->closes.load(), 1);
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);

    const int attempts = port->write_attempts.load();
    worker->interrupt();
    worker->request_disconnect();
    EXPECT_EQ(settle(), NO_CONNECTION);
    EXPECT_EQ(port->write_attempts.load(), attempts) << "no write reaches a closed port";
    EXPECT_EQ(probe->disconnected_spy.count(), 1);
    EXPECT_EQ(probe->emitting_threads(), QSet<QThread*>{worker.get()});
}

TEST_F(SerialWorkerTest, OperationsAndAccessorsWithoutAConnection)
{
    start_worker();
    QString accessor_message;
    worker->submit(u"list"_s, [](SerialWorker&) { return QVariant(); });
    EXPECT_EQ(settle(), NO_CONNECTION);
    EXPECT_TRUE(wait_event(u"op_failed|list|"_s + NO_CONNECTION));
    EXPECT_EQ(worker->mode(), SerialWorker::Mode::DISCONNECTED);
    try {
        worker->runner();
        ADD_FAILURE() << "runner() without a connection";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.message(), NO_CONNECTION);
    }
}

TEST_F(SerialWorkerTest, DisconnectRequestQueuedBeforeAnOperationClosesFirst)
{
    const auto port = connect_fake();
    worker->request_disconnect();
    worker->submit(u"list"_s, [](SerialWorker&) { return QVariant(); });
    ASSERT_TRUE(wait_event(u"op_failed|list|"_s + NO_CONNECTION));
    EXPECT_EQ(probe->events.mid(1), (QStringList{u"disconnected|"_s, u"op_failed|list|"_s + NO_CONNECTION}));
    EXPECT_TRUE(port->written().endsWith(QByteArrayLiteral("\x03")));
}

TEST_F(SerialWorkerTest, StopWhileDisconnectedEndsQuietly)
{
    start_worker();
    worker->stop();
    EXPECT_TRUE(worker->wait(WAIT_MS));
    EXPECT_TRUE(worker->isFinished());
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->disconnected_spy.count(), 0);
    EXPECT_TRUE(probe->events.isEmpty());
}

TEST_F(SerialWorkerTest, StopWhileConnectedClosesWithAnEmptyReason)
{
    connect_fake();
    worker->stop();
    EXPECT_TRUE(worker->wait(WAIT_MS));
    EXPECT_TRUE(wait_for([&] { return probe->disconnected_spy.count() == 1; }));
    EXPECT_EQ(probe->events, (QStringList{u"connected|fake0"_s, u"disconnected|"_s}));
}

} // namespace
} // namespace tavelo

#include "serial_worker_test.moc"
