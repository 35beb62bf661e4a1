// The console program end to end: the real tavelo-board executable, started as a separate process
// against the test board, judged by its standard output, standard error, exit status and what it
// leaves on the board's file system and on the local disk.
#include "base/message.h"
#include "core/board/port_manager.h"
#include "core/board/serial_worker.h"
#include "support/test_board.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

// `FINISH_TIMEOUT_MS` bounds how long `finish` lets a child run before killing it.
// `OUTPUT_TIMEOUT_MS` bounds each wait for a start, for expected output, or for a board or
// terminal state change.
constexpr int FINISH_TIMEOUT_MS = 120000;
constexpr int OUTPUT_TIMEOUT_MS = 30000;

// The real console executable from the build tree; every case judges it only as a separate
// process.
QString cli_path()
{
    return QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board");
}

struct CliResult
{
    // A killed child ends with `QProcess::CrashExit`, so -1 can never be confused with a status
    // the program chose.
    int exit_code = -1; // -1: the process crashed or had to be killed
    QByteArray out;
    QByteArray err;

    // The last non-blank line of standard error, trimmed.
    QString last_error_line() const
    {
        // Splitting on `'\n'` leaves the `'\r'` of board line endings on each piece, and a piece
        // holding only `"\r"` is not skipped. The trimmed check drops such pieces. For example,
        // `"...\r\nValueError: bad value\r\n"` yields `"ValueError: bad value"`.
        const QStringList lines = QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts);
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (!line->trimmed().isEmpty()) {
                return line->trimmed();
            }
        }
        // Standard error held nothing but whitespace.
        return {};
    }
};

// Collects the exit status and all buffered output once the child ends. If the child hangs, the
// hang is recorded as a test failure, the child is killed and waited for again with Qt's default
// timeout, and its output so far is still returned.
CliResult finish(QProcess& process)
{
    if (!process.waitForFinished(FINISH_TIMEOUT_MS)) {
        ADD_FAILURE() << "tavelo-board did not finish: " << process.arguments().join(u' ').toStdString();
        process.kill();
        process.waitForFinished();
    }
    CliResult result;
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A fatal assertion here only returns from this helper; the calling test goes on. Arguments are
// passed as a list, with no shell in between.
void start(QProcess& process, const QStringList& arguments, const QString& working_dir = {})
{
    if (!working_dir.isEmpty()) {
        process.setWorkingDirectory(working_dir);
    }
    process.start(cli_path(), arguments);
    ASSERT_TRUE(process.waitForStarted(OUTPUT_TIMEOUT_MS)) << process.errorString().toStdString();
}

// Closing the write channel right after writing gives the child end of input. With the default
// empty input, standard input ends at once, which a case relies on to leave the repl.
CliResult run_cli(const QStringList& arguments, const QByteArray& input = {}, const QString& working_dir = {})
{
    QProcess process;
    start(process, arguments, working_dir);
    process.write(input);
    process.closeWriteChannel();
    return finish(process);
}

// Waits until the process's standard output holds `wanted`; returns everything read so far.
QByteArray read_until(QProcess& process, const QByteArray& wanted, QByteArray so_far = {})
{
    // The loop ends when the wanted bytes have arrived, at the deadline, or when the child stops
    // running, polling every 100 ms. The final read adds whatever came after the last poll.
    // Callers must check for `wanted` themselves, because a timeout returns without it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(OUTPUT_TIMEOUT_MS);
    while (!so_far.contains(wanted) && std::chrono::steady_clock::now() < give_up &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        so_far += process.readAllStandardOutput();
    }
    return so_far + process.readAllStandardOutput();
}

QByteArray random_bytes(qsizetype size, quint32 seed)
{
    // The first 256 bytes are 0 to 255 in order; the rest come from a generator seeded with
    // `seed`, so the same call always gives the same data. With 40 * 1024 + 77 = 41037 bytes, that
    // is 256 ordered bytes and 40781 pseudo-random ones.
    QByteArray data(size, '\0');
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(i < 256 ? i : generator.bounded(256)); // every byte value, then noise
    }
    return data;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A missing file reads as the marker `"<missing>"` rather than as empty, so it never equals
    // expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& data)
{
    // Parent folders are made first, and `Truncate` makes a second write replace the old content.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// A pseudo-terminal for a child's standard input or error, so that it sees a terminal there.
struct Pty
{
    Pty()
    {
        // `O_NOCTTY` keeps the test process from taking the terminal as its controlling terminal.
        // If opening, granting or unlocking fails, `slave` stays -1. The master is made
        // non-blocking so `drain` stops when nothing is left instead of waiting.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        ::close(slave);
        ::close(master);
    }
    // Makes the slave the child's descriptor `fd` (runs in the child between fork and exec).
    void attach(QProcess& process, int fd) const
    {
        // The descriptor is copied into a plain int so the lambda, which runs in the child after
        // fork, captures no pointer to this object. Only descriptor `fd` becomes the terminal; the
        // child's other standard streams stay QProcess pipes.
        const int slave_fd = slave;
        process.setChildProcessModifier([slave_fd, fd] { ::dup2(slave_fd, fd); });
    }
    QByteArray drain() const
    {
        QByteArray data;
        char buffer[4096];
        // Reading ends on 0 or on -1, which the non-blocking master returns once no more data
        // waits. The result is what the child has written so far, so callers drain after `finish`.
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
            data.append(buffer, got);
        }
        return data;
    }
    int master = -1;
    int slave = -1;
};

bool same_mode(const termios& a, const termios& b)
{
    // Compares only the four flag words and the control characters, the parts a raw-mode switch
    // changes.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs without a board: usage errors and help never touch a port.
TEST(CliProgramTest, HelpAndUsageErrorsHaveTheirExitStatus)
{
    // One invocation with its expected exit status and the expected shape of both output streams.
    struct Case
    {
        QStringList arguments;
        int exit_code;
        const char* out_start; // standard output begins with this; empty: no output
        const char* err_part;  // standard error contains this; empty: nothing on standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tavelo-board COMMAND", ""},
        {{"run", "--help"}, 0, "Usage: tavelo-board run FILE", ""},
        {{"install", "-h"}, 0, "Usage: tavelo-board install PACKAGE [--target DIR]", ""},
        {{}, 2, "", "tavelo-board: no command given"},
        {{"burn"}, 2, "", "tavelo-board: unknown command 'burn'"},
        {{"flash"}, 2, "", "tavelo-board: flash: --board ID or --board auto is needed"},
        {{"get"}, 2, "", "tavelo-board: get: missing argument"},
        {{"mv", "a", "b", "c"}, 2, "", "tavelo-board: mv: too many arguments"},
        {{"ls", "--baud", "fast", "--port", "/dev/null"}, 2, "", "tavelo-board: invalid baud rate 'fast'"},
        {{"ls", "--colour"}, 2, "", "tavelo-board: unknown option '--colour'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CliResult result = run_cli(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // An empty `out_start` string, whose first character is NUL, stands for "no output
        // expected".
        if (*c.out_start) {
            EXPECT_TRUE(result.out.startsWith(c.out_start)) << result.out.toStdString();
        } else {
            EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        }
        if (*c.err_part) {
            EXPECT_TRUE(result.err.contains(c.err_part)) << result.err.toStdString();
            // Every usage error must be exactly one line on standard error.
            EXPECT_EQ(result.err.count('\n'), 1) << "one line: " << result.err.toStdString();
        } else {
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        }
    }
}

// Each port's label on its own line, in `PortManager`'s order. With no ports, standard output is
// empty, the status is still 0, and a single line on standard error says so.
TEST(CliProgramTest, PortsListsWhatTheMachineHasLikelyBoardsFirst)
{
    // The child enumerates the same machine: its list is the one this process sees.
    const QList<PortInfo> ports = PortManager().list_ports();
    const CliResult result = run_cli({"ports"});
    EXPECT_EQ(result.exit_code, 0);
    QString expected;
    for (const PortInfo& port : ports) {
        expected += port.label() + u'\n';
    }
    EXPECT_EQ(QString::fromUtf8(result.out), expected);
    if (ports.isEmpty()) {
        EXPECT_EQ(result.err, "tavelo-board: no serial ports found\n");
    } else {
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    }
}

TEST(CliProgramTest, WithoutPortAndWithoutAnObviousBoardItNamesThePortsToChooseFrom)
{
    const PortManager manager;
    // With exactly one likely board, `ls` without `--port` would open that board instead of
    // failing.
    if (manager.likely_boards().size() == 1) {
        GTEST_SKIP() << "this machine has exactly one likely board; the default would open it";
    }
    const CliResult result = run_cli({"ls"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(result.err.count('\n'), 1) << result.err.toStdString();
    // Either wording passes; in both cases every device on the machine must be named in the
    // message.
    EXPECT_TRUE(result.err.contains("choose one with --port PORT") || result.err.contains("give --port PORT"))
        << result.err.toStdString();
    for (const PortInfo& port : manager.list_ports()) {
        EXPECT_TRUE(result.err.contains(port.device.toUtf8())) << port.device.toStdString();
    }
}

TEST(CliProgramTest, MissingDeviceFailsInTheSystemsWords)
{
    // A port path that does not exist; the one error line must carry the path and the system's
    // description of `ENOENT`.
    const QString device = u"/dev/tavelo-no-such-port"_s;
    const CliResult result = run_cli({"ls", "--port", device});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(result.err.count('\n'), 1) << result.err.toStdString();
    EXPECT_TRUE(result.err.startsWith("tavelo-board: ")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(device.toUtf8())) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(strerrordesc_np(ENOENT))) << result.err.toStdString();
}

// One board for the suite; every test works in a board directory of its own and a local temporary
// directory of its own.
class CliBoardTest : public ::testing::Test
{
protected:
    // One test board serves every `CliBoardTest` case and is started once; cases keep apart by
    // working in a board folder named after the test.
    static void SetUpTestSuite()
    {
        _board = new test::TestBoard();
        _board->start();
    }
    static void TearDownTestSuite()
    {
        delete _board;
        _board = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(_board && _board->running());
        // The folder is `"/"` plus the test's name, for example `"/RmDeletesAFile"`; `host` maps
        // it under the board's files folder.
        dir = u"/"_s + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(QDir().mkpath(host(dir)));
        // Each case gets a fresh local temporary folder, removed when the fixture is destroyed.
        ASSERT_TRUE(local.isValid());
    }

    static test::TestBoard& board() { return *_board; }
    // The host path of a board path.
    static QString host(const QString& board_path) { return _board->files_dir() + board_path; }
    // Appends the port after the given arguments: `{"ls", dir}` becomes `ls dir --port` followed
    // by the board's device path. Without `on`, the shared board is used.
    static QStringList with_port(QStringList arguments, const test::TestBoard& on = *_board)
    {
        return arguments << u"--port"_s << on.device_path();
    }
    static CliResult cli(const QStringList& arguments, const QByteArray& input = {},
                         const QString& working_dir = {})
    {
        return run_cli(with_port(arguments), input, working_dir);
    }
    QString local_path(const QString& name) const { return local.filePath(name); }

    QString dir;
    QTemporaryDir local;

private:
    // `inline` lets the static member be initialised here without a definition elsewhere.
    static inline test::TestBoard* _board = nullptr;
};

TEST_F(CliBoardTest, LsListsSizesDirectoriesFirstAndMarked)
{
    write_file(host(dir + u"/b.txt"_s), "bbbbb");
    write_file(host(dir + u"/a.txt"_s), "aaa");
    ASSERT_TRUE(QDir().mkpath(host(dir + u"/Zoo"_s)));

    const CliResult result = cli({"ls", dir});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    const QStringList lines = QString::fromUtf8(result.out).split(u'\n');
    // Four pieces are expected: three entries and the empty piece after the final line feed.
    ASSERT_EQ(lines.size(), 4) << result.out.toStdString(); // three entries and the final line feed
    // Folders come first and are marked with a slash; their size column is not checked.
    EXPECT_TRUE(lines[0].endsWith(u"  Zoo/"_s)) << lines[0].toStdString();
    // Sizes are right-aligned in ten columns, followed by two spaces and the name: nine spaces and
    // `"3"` make the ten columns for `a.txt`.
    EXPECT_EQ(lines[1], u"         3  a.txt"_s);
    EXPECT_EQ(lines[2], u"         5  b.txt"_s);
    EXPECT_EQ(lines[3], QString());

    const CliResult root = cli({"ls"});
    EXPECT_EQ(root.exit_code, 0);
    // The root listing shows the test's folder without its leading slash and with a trailing slash
    // marking it as a folder.
    EXPECT_TRUE(root.out.contains(("  " + dir.mid(1) + "/\n").toUtf8())) << root.out.toStdString();
    EXPECT_TRUE(root.out.contains("  boot.py\n")) << root.out.toStdString();

    const CliResult missing = cli({"ls", dir + u"/nothing-here"_s});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    // A board failure is passed through as the board's own exception line, on one line of standard
    // error, with exit status 1.
    EXPECT_EQ(missing.err, "tavelo-board: OSError: [Errno 2] ENOENT\n");
}

TEST_F(CliBoardTest, PutThenGetMovesRandomBinaryDataUnchanged)
{
    // 41037 bytes: every byte value plus noise, and a size that is not a multiple of any round
    // block size.
    const QByteArray data = random_bytes(40 * 1024 + 77, 7);
    write_file(local_path(u"data.bin"_s), data);

    const CliResult put = cli({"put", local_path(u"data.bin"_s), dir + u"/remote.bin"_s});
    EXPECT_EQ(put.exit_code, 0) << put.err.toStdString();
    EXPECT_TRUE(put.out.isEmpty() && put.err.isEmpty()) << put.err.toStdString();
    EXPECT_EQ(read_file(host(dir + u"/remote.bin"_s)), data);

    const CliResult get = cli({"get", dir + u"/remote.bin"_s, local_path(u"back.bin"_s)});
    EXPECT_EQ(get.exit_code, 0) << get.err.toStdString();
    EXPECT_TRUE(get.out.isEmpty() && get.err.isEmpty()) << get.err.toStdString();
    EXPECT_EQ(read_file(local_path(u"back.bin"_s)), data);

    // `"-"` as the local name sends the file's bytes to standard output unchanged.
    const CliResult to_stdout = cli({"get", dir + u"/remote.bin"_s, "-"});
    EXPECT_EQ(to_stdout.exit_code, 0);
    EXPECT_EQ(to_stdout.out, data);

    // Default names: put keeps the local name; get writes the remote's name into the working directory,
    // or into LOCAL when LOCAL is a directory.
    EXPECT_EQ(cli({"put", local_path(u"data.bin"_s), dir + u"/"_s}).exit_code, 0);
    EXPECT_EQ(read_file(host(dir + u"/data.bin"_s)), data);
    ASSERT_TRUE(QDir().mkpath(local_path(u"sub"_s)));
    // Run with `sub` as the working directory, so a `get` with no local name writes
    // `sub/remote.bin`.
    EXPECT_EQ(cli({"get", dir + u"/remote.bin"_s}, {}, local_path(u"sub"_s)).exit_code, 0);
    EXPECT_EQ(read_file(local_path(u"sub/remote.bin"_s)), data);
    EXPECT_EQ(cli({"get", dir + u"/data.bin"_s, local_path(u"sub"_s)}).exit_code, 0);
    EXPECT_EQ(read_file(local_path(u"sub/data.bin"_s)), data);

    // Standard input as LOCAL.
    EXPECT_EQ(cli({"put", "-", dir + u"/piped.txt"_s}, "from a pipe").exit_code, 0);
    EXPECT_EQ(read_file(host(dir + u"/piped.txt"_s)), "from a pipe");
}

TEST_F(CliBoardTest, FailedTransfersLeaveNoPartialFiles)
{
    // A download that fails on the board leaves an existing target as it was and nothing beside it.
    write_file(local_path(u"keep.txt"_s), "old content");
    // The remote file does not exist, so the download fails on the board after the local target
    // already exists.
    const CliResult get = cli({"get", dir + u"/missing.bin"_s, local_path(u"keep.txt"_s)});
    EXPECT_EQ(get.exit_code, 1);
    EXPECT_EQ(get.err, "tavelo-board: OSError: [Errno 2] ENOENT\n");
    EXPECT_EQ(read_file(local_path(u"keep.txt"_s)), "old content");
    // `Hidden` is included so that a leftover hidden temporary file beside the target would also
    // show up.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"keep.txt"_s});

    // A local file that cannot be read fails before the board runs anything.
    const int programs_before = board().exec_count();
    const CliResult put = cli({"put", local_path(u"absent.bin"_s), dir + u"/x.bin"_s});
    EXPECT_EQ(put.exit_code, 1);
    EXPECT_EQ(put.err.count('\n'), 1);
    EXPECT_TRUE(put.err.contains("cannot read")) << put.err.toStdString();
    EXPECT_TRUE(put.err.contains(strerrordesc_np(ENOENT))) << put.err.toStdString();
    EXPECT_EQ(board().exec_count(), programs_before);
    EXPECT_FALSE(QFile::exists(host(dir + u"/x.bin"_s)));
}

TEST(CliSlowBoardTest, InterruptedDownloadLeavesNoFileAndFreesTheBoard)
{
    // At 115200 baud the download takes seconds: long enough to interrupt it while it runs.
    test::TestBoardOptions options;
    // A test board of its own at 115200 baud, so the 32 KiB download stays in progress long enough
    // to be interrupted.
    options.baud = 115200;
    test::TestBoard board(options);
    board.start();
    write_file(board.files_dir() + u"/slow.bin"_s, random_bytes(32 * 1024, 5));
    QTemporaryDir local;
    const QStringList port = {u"--port"_s, board.device_path()};

    QProcess process;
    start(process, QStringList{"get", "/slow.bin", local.filePath(u"slow.bin"_s)} + port);
    process.closeWriteChannel();
    // The loop polls every 5 ms until the board starts a program, so the interrupt arrives during
    // the download and not before it.
    const int programs_before = board.exec_count();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(OUTPUT_TIMEOUT_MS);
    while (board.exec_count() == programs_before && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(board.exec_count(), programs_before) << "the download program never started";
    ::kill(pid_t(process.processId()), SIGINT);
    const CliResult result = finish(process);

    EXPECT_EQ(result.exit_code, 1);
    // SIGINT gives exit status 1 and this exact one-line message.
    EXPECT_EQ(QString::fromUtf8(result.err), u"tavelo-board: Операция прервана\n"_s);
    // `AllEntries` with `Hidden` and `NoDotAndDotDot` catches any file or folder, including a
    // hidden temporary one.
    EXPECT_TRUE(
        QDir(local.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "no partial file";
    // The board's program was stopped and the board left at its prompt.
    const CliResult next = run_cli(QStringList{"exec", "print('free')"} + port);
    // Succeeding at once shows the interrupted download no longer holds the board.
    EXPECT_EQ(next.exit_code, 0) << next.err.toStdString();
    EXPECT_EQ(next.out, "free\r\n");
}

TEST(CliPulledCableTest, APulledCableIsReportedAsTheLostBoardThenTheSystemsWords)
{
    test::TestBoard board;
    board.start();
    QTemporaryDir local;
    const QString program = local.filePath(u"endless.py"_s);
    write_file(program, "import time\nprint('started')\nwhile True:\n    time.sleep_ms(10)\n");

    QProcess process;
    start(process, {u"run"_s, program, u"--port"_s, board.device_path()});
    process.closeWriteChannel();
    // Waiting for `"started"` makes the unplug happen while the program is running on the board.
    ASSERT_TRUE(read_until(process, "started").contains("started"));
    board.unplug();
    const CliResult result = finish(process);

    EXPECT_EQ(result.exit_code, 1);
    const QString err = QString::fromUtf8(result.err);
    // The one error line is the lost-link message, then the system's words in parentheses.
    EXPECT_TRUE(err.startsWith(u"tavelo-board: "_s + tavelo::tr(SerialWorker::LOST_LINK_MESSAGE) + u" ("_s))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(u")\n"_s)) << err.toStdString();
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
}

TEST_F(CliBoardTest, LargeTransfersShowProgressOnlyOnATerminal)
{
    const QByteArray data = random_bytes(100 * 1024, 11);
    write_file(local_path(u"big.bin"_s), data);

    Pty put_tty;
    QProcess put;
    // Only standard error is a terminal; standard output stays a pipe, and it must stay empty.
    put_tty.attach(put, STDERR_FILENO);
    start(put, with_port({"put", local_path(u"big.bin"_s), dir + u"/big.bin"_s}));
    put.closeWriteChannel();
    const CliResult put_result = finish(put);
    EXPECT_EQ(put_result.exit_code, 0);
    EXPECT_TRUE(put_result.out.isEmpty());
    EXPECT_EQ(read_file(host(dir + u"/big.bin"_s)), data);
    // Drained after `finish`, so every progress write the child made is already waiting on the
    // master.
    const QByteArray put_progress = put_tty.drain();
    // 100 * 1024 bytes is 100.0 KiB, so the last progress line reads 100 % of 100.0 KiB.
    EXPECT_TRUE(
        put_progress.contains("put " + (dir + u"/big.bin"_s).toUtf8() + ": 100 % (100.0 of 100.0 KiB)"))
        << put_progress.toStdString();

    Pty get_tty;
    QProcess get;
    get_tty.attach(get, STDERR_FILENO);
    start(get, with_port({"get", dir + u"/big.bin"_s, local_path(u"back.bin"_s)}));
    get.closeWriteChannel();
    const CliResult get_result = finish(get);
    EXPECT_EQ(get_result.exit_code, 0);
    EXPECT_EQ(read_file(local_path(u"back.bin"_s)), data);
    const QByteArray get_progress = get_tty.drain();
    EXPECT_TRUE(get_progress.contains(": 100 % (100.0 of 100.0 KiB)")) << get_progress.toStdString();

    // The same transfer with standard error on a pipe says nothing.
    const CliResult quiet = cli({"put", local_path(u"big.bin"_s), dir + u"/quiet.bin"_s});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    EXPECT_EQ(read_file(host(dir + u"/quiet.bin"_s)), data);
}

TEST_F(CliBoardTest, RmDeletesAFile)
{
    write_file(host(dir + u"/gone.txt"_s), "x");
    const CliResult result = cli({"rm", dir + u"/gone.txt"_s});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty() && result.err.isEmpty());
    EXPECT_FALSE(QFile::exists(host(dir + u"/gone.txt"_s)));

    // Removing the same file a second time fails with the board's `ENOENT` line.
    const CliResult again = cli({"rm", dir + u"/gone.txt"_s});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "tavelo-board: OSError: [Errno 2] ENOENT\n");
}

TEST_F(CliBoardTest, RmdirDeletesOnlyAnEmptyDirectory)
{
    ASSERT_TRUE(QDir().mkpath(host(dir + u"/empty"_s)));
    write_file(host(dir + u"/full/file.txt"_s), "x");

    EXPECT_EQ(cli({"rmdir", dir + u"/empty"_s}).exit_code, 0);
    EXPECT_FALSE(QFileInfo::exists(host(dir + u"/empty"_s)));

    const CliResult full = cli({"rmdir", dir + u"/full"_s});
    EXPECT_EQ(full.exit_code, 1);
    // The board's own words for ENOTEMPTY (its build names no symbol for it).
    EXPECT_EQ(full.err, "tavelo-board: OSError: 39\n");
    EXPECT_TRUE(QFile::exists(host(dir + u"/full/file.txt"_s)));
}

TEST_F(CliBoardTest, MkdirCreatesAndAcceptsAnExistingName)
{
    const CliResult made = cli({"mkdir", dir + u"/new dir"_s});
    EXPECT_EQ(made.exit_code, 0) << made.err.toStdString();
    EXPECT_TRUE(QFileInfo(host(dir + u"/new dir"_s)).isDir());
    // Making a folder that already exists still succeeds.
    EXPECT_EQ(cli({"mkdir", dir + u"/new dir"_s}).exit_code, 0);

    // Missing parents are not created; the board's `ENOENT` is reported.
    const CliResult orphan = cli({"mkdir", dir + u"/no/parent"_s});
    EXPECT_EQ(orphan.exit_code, 1);
    EXPECT_EQ(orphan.err, "tavelo-board: OSError: [Errno 2] ENOENT\n");
}

TEST_F(CliBoardTest, MvRenamesKeepingTheContent)
{
    write_file(host(dir + u"/old.py"_s), "print('moved')\n");
    ASSERT_TRUE(QDir().mkpath(host(dir + u"/lib"_s)));
    const CliResult result = cli({"mv", dir + u"/old.py"_s, dir + u"/lib/new.py"_s});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(host(dir + u"/old.py"_s)));
    EXPECT_EQ(read_file(host(dir + u"/lib/new.py"_s)), "print('moved')\n");

    // The source has already moved away, so a second move of it fails.
    EXPECT_EQ(cli({"mv", dir + u"/old.py"_s, dir + u"/again.py"_s}).exit_code, 1);
}

TEST_F(CliBoardTest, DfPrintsTotalUsedAndFree)
{
    const CliResult result = cli({"df"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    // `trimmed` drops the final line feed, so exactly three lines remain.
    const QStringList lines = QString::fromUtf8(result.out).trimmed().split(u'\n');
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    ASSERT_TRUE(lines[0].startsWith(u"total "_s) && lines[1].startsWith(u"used "_s) &&
                lines[2].startsWith(u"free "_s));
    // `mid(6)` skips `"total "` and `mid(5)` skips `"used "` and `"free "`, leaving the numbers.
    const qint64 total = lines[0].mid(6).toLongLong();
    const qint64 used = lines[1].mid(5).toLongLong();
    const qint64 free = lines[2].mid(5).toLongLong();
    EXPECT_EQ(total, 2 * 1024 * 1024); // the board's file system is an ESP32-like 2 MiB
    EXPECT_GT(used, 0);
    EXPECT_EQ(used + free, total);

    // A second board started with `no_statvfs`: without the file-system query, `df` must fail with
    // exit status 1 and this exact one-line message.
    test::TestBoardOptions options;
    options.no_statvfs = true;
    test::TestBoard old_firmware(options);
    old_firmware.start();
    const CliResult failed = run_cli(with_port({"df"}, old_firmware));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_EQ(QString::fromUtf8(failed.err),
              u"tavelo-board: os.statvfs недоступен на данном устройстве (/)\n"_s);
}

TEST_F(CliBoardTest, RunStreamsTheProgramsOutput)
{
    // The board ends each line with `"\r\n"`, which the program passes through as is; the Cyrillic
    // line checks that non-ASCII output arrives intact as UTF-8.
    write_file(local_path(u"hello.py"_s), "for i in range(3):\n    print('line', i)\nprint('Привет')\n");
    const CliResult result = cli({"run", local_path(u"hello.py"_s)});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(result.out), u"line 0\r\nline 1\r\nline 2\r\nПривет\r\n"_s);
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
}

TEST_F(CliBoardTest, RunOfAProgramThatRaisesFailsWithTheTracebacksLastLine)
{
    write_file(local_path(u"bad.py"_s), "print('before')\nraise ValueError('bad value')\n");
    const CliResult result = cli({"run", local_path(u"bad.py"_s)});
    EXPECT_EQ(result.exit_code, 1);
    // Output printed before the raise still reaches standard output.
    EXPECT_EQ(result.out, "before\r\n");
    EXPECT_EQ(result.last_error_line(), u"ValueError: bad value"_s) << result.err.toStdString();
    // Standard error carries the board's whole traceback, not just its final exception line.
    EXPECT_TRUE(result.err.contains("line 2")) << "the board's traceback: " << result.err.toStdString();

    // Standard input as the program.
    const CliResult piped = cli({"run", "-"}, "print(2 + 3)\n");
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.out, "5\r\n");
}

TEST_F(CliBoardTest, SigintStopsAnEndlessProgramOnTheBoard)
{
    write_file(local_path(u"spin.py"_s), "print('started')\nwhile True:\n    pass\n");
    QProcess process;
    start(process, with_port({"run", local_path(u"spin.py"_s)}));
    process.closeWriteChannel();
    // The first output arrives while the program still runs: it is streamed, not kept for the end.
    const QByteArray seen = read_until(process, "started\r\n");
    ASSERT_TRUE(seen.contains("started\r\n")) << seen.toStdString();
    // The child must still be running, so the SIGINT reaches a program that is still under way.
    ASSERT_EQ(process.state(), QProcess::Running);

    ::kill(pid_t(process.processId()), SIGINT);
    const CliResult result = finish(process);
    EXPECT_EQ(result.exit_code, 1);
    // The interrupt appears as the board's `KeyboardInterrupt` line, with exit status 1.
    EXPECT_EQ(result.last_error_line(), u"KeyboardInterrupt:"_s) << result.err.toStdString();

    // The board is free again and back at its prompt.
    const CliResult next = cli({"exec", "print('free')"});
    // Succeeding at once shows the endless program was stopped on the board.
    EXPECT_EQ(next.exit_code, 0) << next.err.toStdString();
    EXPECT_EQ(next.out, "free\r\n");
}

TEST_F(CliBoardTest, ExecRunsCodeFromTheCommandLine)
{
    const CliResult result = cli({"exec", "print(6*7)"});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, "42\r\n");
    EXPECT_TRUE(result.err.isEmpty());

    // A failing import gives exit status 1, nothing on standard output, and the board's exception
    // as the last error line.
    const CliResult failed = cli({"exec", "import no_such_module"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_EQ(failed.last_error_line(), u"ImportError: no module named 'no_such_module'"_s)
        << failed.err.toStdString();
}

TEST_F(CliBoardTest, InstallRunsTheBoardsMip)
{
    // Installs into a folder under the test's own board folder, where the compiled module is then
    // expected.
    const CliResult result = cli({"install", "umqtt.simple", "--target", dir + u"/pkgs"_s});
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("Installing umqtt.simple")) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("Done")) << result.out.toStdString();
    EXPECT_TRUE(QFile::exists(host(dir + u"/pkgs/umqtt/simple.mpy"_s)));

    // mip says "not found" without raising: still a failure for the caller.
    const CliResult unknown = cli({"install", "no-such-package", "--target", dir + u"/pkgs"_s});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_TRUE(unknown.out.contains("Package not found")) << unknown.out.toStdString();
    EXPECT_EQ(unknown.err, "tavelo-board: mip: Package may be partially installed\n");

    test::TestBoardOptions options;
    options.mip_no_wifi = true;
    // A board started with `mip_no_wifi`: the board's bare OSError number is passed through
    // unchanged.
    test::TestBoard offline(options);
    offline.start();
    const CliResult failed = run_cli(with_port({"install", "umqtt.simple"}, offline));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_TRUE(failed.out.isEmpty()) << failed.out.toStdString();
    EXPECT_EQ(failed.err, "tavelo-board: OSError: -202\n");
}

TEST_F(CliBoardTest, ReplTalksToThePromptUntilCtrlBracket)
{
    QProcess process;
    start(process, with_port({"repl"}));
    // `"\r"` acts as Enter at the board's prompt.
    process.write("print(6*7)\r");
    const QByteArray seen = read_until(process, "42\r\n");
    EXPECT_TRUE(seen.contains("42\r\n")) << seen.toStdString();
    // This byte, the Ctrl-] of the test's name, ends the session with status 0 and nothing on
    // standard error.
    process.write("\x1d");
    const CliResult result = finish(process);
    EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();

    // The end of standard input leaves too.
    EXPECT_EQ(cli({"repl"}).exit_code, 0);
    // And the board is left at its friendly prompt, ready for the next command.
    EXPECT_EQ(cli({"exec", "print('after')"}).out, "after\r\n");
}

TEST_F(CliBoardTest, ReplRestoresTheTerminalOnEveryWayOut)
{
    // Ctrl-] and the two termination signals must all give exit status 0 and leave the terminal as
    // it was.
    enum class Way { CTRL_BRACKET, SIGTERM_SIGNAL, SIGHUP_SIGNAL };
    for (const Way way : {Way::CTRL_BRACKET, Way::SIGTERM_SIGNAL, Way::SIGHUP_SIGNAL}) {
        SCOPED_TRACE(int(way));
        Pty terminal;
        termios before{};
        // The mode is captured before the child starts, as the reference for the restore check.
        ASSERT_EQ(::tcgetattr(terminal.slave, &before), 0);
        QProcess process;
        // Standard input is a terminal here, so the session switches it to raw mode.
        terminal.attach(process, STDIN_FILENO);
        start(process, with_port({"repl"}));
        // Typing starts once the session has made the terminal raw (switching discards what was typed).
        termios during{};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(OUTPUT_TIMEOUT_MS);
        // Polls every 10 ms until canonical mode is off, `tcgetattr` fails, or the deadline
        // passes.
        while (::tcgetattr(terminal.slave, &during) == 0 && (during.c_lflag & ICANON) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(during.c_lflag & ICANON) << "the terminal is raw while the session runs";
        // 11 is the byte count of `"print(6*7)\r"`.
        ASSERT_EQ(::write(terminal.master, "print(6*7)\r", 11), 11);
        const QByteArray seen = read_until(process, "42\r\n");
        EXPECT_TRUE(seen.contains("42\r\n")) << seen.toStdString();

        if (way == Way::CTRL_BRACKET) {
            ASSERT_EQ(::write(terminal.master, "\x1d", 1), 1);
        } else {
            ::kill(pid_t(process.processId()), way == Way::SIGTERM_SIGNAL ? SIGTERM : SIGHUP);
        }
        const CliResult result = finish(process);
        EXPECT_EQ(result.exit_code, 0) << result.err.toStdString();
        termios after{};
        ASSERT_EQ(::tcgetattr(terminal.slave, &after), 0);
        // Read after the child has exited, so only a restore done by the program itself can make
        // the modes match.
        EXPECT_TRUE(same_mode(before, after)) << "the terminal's mode is restored";
    }
}

} // namespace
} // namespace tavelo
