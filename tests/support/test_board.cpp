/*
 * Runs a Node-hosted MicroPython emulator behind a fresh pseudo-terminal for tests. The
 * constructor creates a temporary directory and the board's file root. start() opens the pty and
 * makes it raw, hands the master side and a pipe's write end to _spawn, drops its own copies and
 * keeps one slave descriptor. It then blocks in _wait_ready until the emulator writes "ready" on
 * the pipe. stop(), unplug() and the destructor all go through _end, which signals, reaps and
 * closes the kept slave. The emulator's counters are read back from a stats file that holds one
 * keyword per line.
 */
#include "test_board.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavelo::test {

namespace {

// A loaded CI machine may take a few seconds to start Node; an idle one takes well under one.
constexpr int READY_TIMEOUT_MS = 30000;
// How long stop() waits after SIGTERM before escalating to SIGKILL.
constexpr int STOP_GRACE_MS = 3000;
// Sleep between non-blocking reap checks in _end.
constexpr int REAP_POLL_MS = 5;
// Descriptors handed to the emulator are first moved at or above this, so that placing them on
// 0..3 in the child can never overwrite one another.
constexpr int SPAWN_FD_FLOOR = 10;
// Only this many trailing bytes of the log go into a start-up error message.
constexpr int LOG_TAIL_BYTES = 2000;

const char* const DEFAULT_BOOT_PY = "# boot.py: runs on every start of the board, before main.py\n";

// Reads errno, so it must be built right after the failing call, before anything else can change
// errno.
std::runtime_error system_error(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Owns one descriptor and closes it on destruction or reset. release() gives the descriptor up
// without closing it, which start() uses for the slave it keeps.
class Fd
{
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    void reset(int fd = -1)
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

// Returns a close-on-exec duplicate numbered SPAWN_FD_FLOOR or above. The spawn's file actions run
// in order, so a source on 0..3 could be overwritten by an earlier dup2 before it is read.
int high_cloexec_copy(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, SPAWN_FD_FLOOR);
    if (copy < 0) {
        throw system_error("fcntl(F_DUPFD_CLOEXEC)");
    }
    return copy;
}

QString find_node()
{
    // "nodejs" covers systems that install the binary under that name.
    for (const char* name : {"node", "nodejs"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) {
            return path;
        }
    }
    throw std::runtime_error(
        "test board: node is not on PATH (install nodejs; see scripts/setup.sh --tests)");
}

} // namespace

TestBoard::TestBoard(TestBoardOptions options) : _options(std::move(options))
{
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the directory when _dir
    // is destroyed.
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavelo-board-XXXXXX"));
    if (!_dir->isValid()) {
        throw std::runtime_error("test board: cannot create a temporary directory");
    }
    // With no directory given, a fresh flash folder is seeded with a comment-only boot.py. A given
    // directory is used as it stands and is only created if absent.
    if (_options.files_dir.isEmpty()) {
        _files_dir = _dir->filePath(QStringLiteral("flash"));
        QDir().mkpath(_files_dir);
        QFile boot(_files_dir + QStringLiteral("/boot.py"));
        if (!boot.open(QIODevice::WriteOnly) || boot.write(DEFAULT_BOOT_PY) < 0) {
            throw std::runtime_error("test board: cannot write boot.py");
        }
    } else {
        // Made absolute because it is passed to the emulator, whose working directory is not set
        // here.
        _files_dir = QDir(_options.files_dir).absolutePath();
        QDir().mkpath(_files_dir);
    }
}

TestBoard::~TestBoard()
{
    stop();
}

QString TestBoard::device_path() const
{
    return _device_path;
}

QString TestBoard::files_dir() const
{
    return _files_dir;
}

QString TestBoard::log_path() const
{
    return _dir->filePath(QStringLiteral("board.log"));
}

int TestBoard::exec_count() const
{
    return _stats_lines("run");
}

int TestBoard::overrun_count() const
{
    return _stats_lines("overrun");
}

int TestBoard::early_end_count() const
{
    return _stats_lines("early");
}

int TestBoard::_stats_lines(const QByteArray& kind) const
{
    QFile stats(_dir->filePath(QStringLiteral("stats")));
    // A stats file that cannot be opened, for example before any start, counts as zero.
    if (!stats.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int count = 0;
    for (const QByteArray& line : stats.readAll().split('\n')) {
        // Whole lines are compared with the keyword. For example, "run\nrun\noverrun\n" gives
        // exec_count 2 and overrun_count 1.
        count += line == kind ? 1 : 0;
    }
    return count;
}

void TestBoard::start()
{
    // Restarting tears down the previous emulator and its kept slave first.
    if (running()) {
        stop();
    }
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) {
        throw system_error("test board: posix_openpt");
    }
    // grantpt and unlockpt must succeed before the slave path can be opened.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        throw system_error("test board: grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) {
        throw system_error("test board: ptsname_r");
    }

    // The board side is raw before the board says anything: no echo of its own output back to it,
    // no CR/LF translation, every byte passed as it is.
    Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.get() < 0) {
        throw system_error(std::string("test board: open ") + name);
    }
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0) {
        throw system_error("test board: tcgetattr");
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0) {
        throw system_error("test board: tcsetattr");
    }

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw system_error("test board: pipe2");
    }
    Fd ready_read(pipe_fds[0]);
    Fd ready_write(pipe_fds[1]);

    // Removing the old stats file makes every counter start from zero for this start.
    QFile::remove(_dir->filePath(QStringLiteral("stats")));
    _spawn(master.get(), ready_write.get());
    // From here on the emulator holds the only master and the only write end of the ready pipe.
    master.reset();
    ready_write.reset();
    _device_path = QString::fromLocal8Bit(name);
    // Taken out of its Fd so it outlives this call; _end closes it.
    _slave_fd = slave.release();
    // ready_read is closed by its Fd on both return and throw, after the board is ready or has
    // failed.
    _wait_ready(ready_read.get());
}

void TestBoard::_spawn(int master_fd, int ready_fd)
{
    const QString node = find_node();
    const QString script = QStringLiteral(TAVELO_BOARD_DIR "/board.mjs");
    // Missing pieces are reported here with a setup hint, rather than as a failure inside the
    // child.
    if (!QFile::exists(script)) {
        throw std::runtime_error("test board: " + script.toStdString() + " is missing");
    }
    if (!QFile::exists(QStringLiteral(TAVELO_BOARD_DIR "/node_modules"))) {
        throw std::runtime_error(
            "test board: its Node packages are not installed (run scripts/setup.sh --tests, "
            "or npm ci in tests/board)");
    }

    // argv[0] is the node path, which posix_spawn also runs. "--ready-fd 3" matches the dup2 of
    // the ready pipe onto descriptor 3 below.
    QStringList args{node,
                     script,
                     QStringLiteral("--files"),
                     _files_dir,
                     QStringLiteral("--stats"),
                     _dir->filePath(QStringLiteral("stats")),
                     QStringLiteral("--log"),
                     log_path(),
                     QStringLiteral("--ready-fd"),
                     QStringLiteral("3"),
                     QStringLiteral("--window"),
                     QString::number(_options.window_bytes)};
    if (_options.refuse_raw_paste) {
        args << QStringLiteral("--no-raw-paste");
    }
    if (_options.old_firmware) {
        args << QStringLiteral("--old-firmware");
    }
    // Zero or negative values leave these options out, so the emulator keeps its own defaults.
    if (_options.baud > 0) {
        args << QStringLiteral("--baud") << QString::number(_options.baud);
    }
    if (_options.no_statvfs) {
        args << QStringLiteral("--no-statvfs");
    }
    if (_options.flash_kib > 0) {
        args << QStringLiteral("--flash-kib") << QString::number(_options.flash_kib);
    }
    if (_options.mip_no_wifi) {
        args << QStringLiteral("--mip-no-wifi");
    }
    // arg_storage owns the bytes argv points into, so it must stay alive until posix_spawn
    // returns.
    std::vector<std::string> arg_storage;
    for (const QString& arg : args) {
        arg_storage.push_back(arg.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& arg : arg_storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The emulator's own stderr (a crash trace, Node's warnings) goes to the log, never to the line.
    Fd log(::open(log_path().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (log.get() < 0) {
        throw system_error("test board: open log");
    }
    Fd line(high_cloexec_copy(master_fd));
    Fd log_copy(high_cloexec_copy(log.get()));
    Fd ready(high_cloexec_copy(ready_fd));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The line serves as both stdin and stdout of the emulator.
    posix_spawn_file_actions_adddup2(&actions, line.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, line.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, log_copy.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, ready.get(), 3);
    // Whatever else the test process has open without close-on-exec stays out of the emulator.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask and default handlers for these four signals stop the child from inheriting
    // anything the test process blocks or ignores, so stop()'s SIGTERM takes effect.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own: a Ctrl-C typed at the launcher's terminal is the launcher's to handle.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error instead of setting errno, so it is copied there for
    // system_error.
    if (rc != 0) {
        errno = rc;
        throw system_error("test board: cannot start " + node.toStdString());
    }
    _pid = pid;
}

void TestBoard::_wait_ready(int ready_fd)
{
    // One deadline covers the whole wait, however many partial reads arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READY_TIMEOUT_MS);
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            _end(SIGKILL, 0);
            throw std::runtime_error("test board: not ready within " + std::to_string(READY_TIMEOUT_MS) +
                                     " ms; log:\n" + _log_tail().toStdString());
        }
        pollfd pfd{ready_fd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
        // An interrupted poll is retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the deadline passed; the check at the top of the loop then kills the emulator
        // and throws.
        if (n <= 0) {
            continue;
        }
        char buf[64];
        const ssize_t r = ::read(ready_fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // End of file means the emulator, the only holder of the write end, exited before it
        // signalled readiness.
        if (r <= 0) {
            _end(SIGKILL, 0);
            throw std::runtime_error("test board: the emulator exited during start-up; log:\n" +
                                     _log_tail().toStdString());
        }
        got.append(buf, static_cast<size_t>(r));
        // The bytes accumulate, so "ready\n" is found even when it arrives split over several
        // reads.
        if (got.find("ready\n") != std::string::npos) {
            return;
        }
    }
}

void TestBoard::unplug()
{
    _end(SIGKILL, 0);
}

void TestBoard::stop()
{
    _end(SIGTERM, STOP_GRACE_MS);
}

void TestBoard::_end(int signal_number, int grace_ms)
{
    // With no process running, only the slave descriptor is dealt with, so repeated stop(),
    // unplug() or destruction is harmless.
    if (_pid > 0) {
        ::kill(_pid, signal_number);
        // With grace_ms 0, as in unplug(), a first check that does not yet see the child dead
        // reaches the deadline, sends SIGKILL again and waits blocking.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(_pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so the loop ends.
            if (r == _pid || (r < 0 && errno == ECHILD)) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(REAP_POLL_MS));
        }
        _pid = -1;
    }
    // The kept slave is closed whether or not a process was running.
    if (_slave_fd >= 0) {
        ::close(_slave_fd);
        _slave_fd = -1;
    }
}

QString TestBoard::_log_tail() const
{
    QFile log(log_path());
    if (!log.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(no log)");
    }
    // Reads only the tail. For example, a 5000-byte log is read from offset 3000.
    if (log.size() > LOG_TAIL_BYTES) {
        log.seek(log.size() - LOG_TAIL_BYTES);
    }
    // The seek can land inside a multi-byte character; fromUtf8 replaces the broken bytes.
    return QString::fromUtf8(log.readAll());
}

} // namespace tavelo::test
