// The board session without a window, against the test board: typed results, the chart's feed and
// pause, the files listed after each change, failures as one value, and a lost link that ends what
// was under way with the one loss message.
#include "base/i18n.h"
#include "base/message.h"
#include "core/board/board_session.h"
#include "support/test_board.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::wait_until;

namespace {

constexpr int BOARD_WAIT_MS = 20000;

class BoardSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_language(QStringLiteral("en"));
        board = std::make_unique<TestBoard>();
        board->start();
        session = std::make_unique<BoardSession>();
        QObject::connect(session.get(), &BoardSession::console_output,
                         [this](const QString& text) { console += text; });
        QObject::connect(session.get(), &BoardSession::operation_failed,
                         [this](const BoardFailure& failure, bool from_run) {
                             failures.append(failure);
                             failed_runs += from_run ? 1 : 0;
                         });
        QObject::connect(session.get(), &BoardSession::files_listed,
                         [this](const BoardListing& listing) { listings.append(listing); });
    }

    void TearDown() override
    {
        session.reset();
        board.reset();
        set_language(QStringLiteral("ru"));
    }

    void connect_board()
    {
        session->connect_board(board->device_path(), SerialWorker::DEFAULT_BAUD, QStringLiteral("TB-1"));
        ASSERT_TRUE(wait_until([&] { return session->is_connected(); }, BOARD_WAIT_MS));
        // Every connect lists the board's files and asks its version once.
        ASSERT_TRUE(wait_until([&] { return !listings.isEmpty(); }, BOARD_WAIT_MS));
    }

    template <typename Future> bool wait_for(const Future& future)
    {
        return wait_until([&] { return future.isFinished(); }, BOARD_WAIT_MS);
    }

    QStringList last_names() const
    {
        QStringList names;
        for (const DirEntry& entry : listings.last().entries) {
            names.append(entry.name());
        }
        return names;
    }

    std::unique_ptr<TestBoard> board;
    std::unique_ptr<BoardSession> session;
    QString console;
    QList<BoardFailure> failures;
    int failed_runs = 0;
    QList<BoardListing> listings;
};

} // namespace

TEST_F(BoardSessionTest, OperationsGiveTypedResultsAndChangesAreListedAgain)
{
    connect_board();
    EXPECT_EQ(session->port(), board->device_path());
    EXPECT_EQ(session->serial_number(), QStringLiteral("TB-1"));
    EXPECT_EQ(last_names(), QStringList{QStringLiteral("boot.py")});
    ASSERT_TRUE(listings.last().usage.has_value());
    EXPECT_EQ(listings.last().usage->first, 2 * 1024 * 1024);
    EXPECT_TRUE(wait_until([&] { return !session->firmware_version().isEmpty(); }));

    // A deploy lists the files again by itself.
    const int listed = listings.size();
    QFuture<void> deployed = session->deploy(QStringLiteral("print('hi')\n"), QStringLiteral("main.py"));
    ASSERT_TRUE(wait_for(deployed));
    ASSERT_TRUE(wait_until([&] { return listings.size() > listed; }, BOARD_WAIT_MS));
    EXPECT_TRUE(last_names().contains(QStringLiteral("main.py")));

    QFuture<QString> text = session->read_text(QStringLiteral("main.py"));
    ASSERT_TRUE(wait_for(text));
    EXPECT_EQ(text.result(), QStringLiteral("print('hi')\n"));

    // A download lands whole in the local file.
    const QString local = QDir(board->files_dir()).filePath(QStringLiteral("../copy.py"));
    QFuture<void> copied = session->download(QStringLiteral("main.py"), local);
    ASSERT_TRUE(wait_for(copied));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("print('hi')\n"));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(BoardSessionTest, RunFeedsConsoleAndChartUnlessPausedAndFailsAsOneValue)
{
    connect_board();
    QSignalSpy running(session.get(), &BoardSession::running_changed);
    QFuture<void> ran = session->run(QStringLiteral("for i in range(3):\n    print('temp:', 20 + i)\n"));
    EXPECT_TRUE(session->is_running());
    ASSERT_TRUE(wait_for(ran));
    EXPECT_FALSE(session->is_running());
    EXPECT_EQ(running.count(), 2);
    EXPECT_TRUE(console.contains(QStringLiteral("temp: 22")));
    ASSERT_EQ(session->plot().names(), QStringList{QStringLiteral("temp")});
    EXPECT_EQ(session->plot().series().front().values.size(), 3u);

    // The next run starts an empty chart: its points do not follow the last run's.
    QFuture<void> again = session->run(QStringLiteral("print('temp:', 30)\nprint('hum:', 40)\n"));
    ASSERT_TRUE(wait_for(again));
    ASSERT_EQ(session->plot().names(), (QStringList{QStringLiteral("temp"), QStringLiteral("hum")}));
    EXPECT_EQ(session->plot().series().front().values, std::deque<double>{30.0});

    // Paused: the console still gets everything, the chart nothing.
    session->set_plot_paused(true);
    QFuture<void> quiet = session->run(QStringLiteral("print('temp:', 99)\n"));
    ASSERT_TRUE(wait_for(quiet));
    EXPECT_TRUE(console.contains(QStringLiteral("temp: 99")));
    EXPECT_EQ(session->plot().series().front().values, std::deque<double>{30.0});

    // The program's own failure: its kind, the board's words and the frames, in one value.
    QFuture<void> failed = session->run(QStringLiteral("def f(x):\n    return 1 / x\n\nf(0)\n"));
    ASSERT_TRUE(wait_for(failed));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failed_runs, 1);
    EXPECT_EQ(tr(failures.front().message), QStringLiteral("ZeroDivisionError: divide by zero"));
    const QList<TracebackFrame> frames = failures.front().frames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.back().line, 2);
    EXPECT_THROW(failed.waitForFinished(), BoardOperationError);

    // A failure of the link's own, worded in the interface's language.
    QFuture<void> missing = session->remove(QStringLiteral("no-such-dir"), true);
    ASSERT_TRUE(wait_for(missing));
    ASSERT_EQ(failures.size(), 2);
    // The board's error number in words; the frames of the session's own program lead nowhere.
    EXPECT_EQ(tr(failures.back().message), QStringLiteral("no-such-dir: no such file or folder"));
    EXPECT_TRUE(failures.back().traceback.isEmpty());
}

TEST_F(BoardSessionTest, LostLinkEndsTheRunWithTheOneLossMessage)
{
    connect_board();
    QSignalSpy lost(session.get(), &BoardSession::disconnected);
    QFuture<void> ran = session->run(QStringLiteral("import time\nwhile True:\n    time.sleep(0.05)\n"));
    ASSERT_TRUE(session->is_running());
    board->unplug();
    ASSERT_TRUE(wait_until([&] { return lost.count() == 1; }, BOARD_WAIT_MS));
    EXPECT_EQ(tr(lost.front().front().value<Message>()),
              QStringLiteral("The board is disconnected. Check the cable and reconnect."));
    EXPECT_FALSE(session->is_connected());
    EXPECT_FALSE(session->is_running());
    EXPECT_TRUE(ran.isCanceled());
    EXPECT_TRUE(failures.isEmpty());

    // Without a board an operation fails at once, with the one reason.
    QFuture<BoardListing> none = session->list_files();
    EXPECT_TRUE(none.isFinished());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(tr(failures.front().message), QStringLiteral("No connection to the board"));
}

TEST_F(BoardSessionTest, TheReplsAnswersAreNotChartDataButAProgramsOutputIs)
{
    connect_board();
    // "2" answers 1+1 typed at the prompt: the console shows it, the chart does not.
    session->send_console(QStringLiteral("1+1\r"));
    ASSERT_TRUE(wait_until([&] { return console.contains(QStringLiteral("2\r\n>>> ")); }, BOARD_WAIT_MS));
    EXPECT_TRUE(session->plot().names().isEmpty()) << session->plot().names().join(u',').toStdString();

    // A program's numbers are, and the answer that follows the run is not.
    QFuture<void> ran = session->run(QStringLiteral("print('temp:', 21)\n"));
    ASSERT_TRUE(wait_for(ran));
    session->send_console(QStringLiteral("3*3\r"));
    ASSERT_TRUE(wait_until([&] { return console.contains(QStringLiteral("9\r\n>>> ")); }, BOARD_WAIT_MS));
    EXPECT_EQ(session->plot().names(), QStringList{QStringLiteral("temp")});
    EXPECT_EQ(session->plot().series().front().values, std::deque<double>{21.0});
}
