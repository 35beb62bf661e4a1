#include "core/platform/detached_process.h"

#include "core/update/update_error.h"

#include <QFile>

#include <vector>

#ifdef Q_OS_WIN
#include <string>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tavelo {

namespace {

UpdateError start_failed(const QString& program, const QString& reason)
{
    return UpdateError("update.start_failed",
                       {{QStringLiteral("program"), program}, {QStringLiteral("error"), reason}});
}

} // namespace

#ifdef Q_OS_WIN

static_assert(DETACHED_CREATION_FLAGS == (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW));

qint64 start_detached(const QString& program, const QStringList& arguments)
{
    // Each program splits its own command line (cmd by rules unlike any other), so the arguments go
    // in as the caller quoted them.
    QString command_line = u'"' + program + u'"';
    for (const QString& argument : arguments) {
        command_line += u' ' + argument;
    }
    std::wstring command = command_line.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_CREATION_FLAGS, nullptr,
                        nullptr, &startup, &process)) {
        throw start_failed(program, QString::number(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<qint64>(process.dwProcessId);
}

#else

namespace {

// Everything the child does between fork and exec must be async-signal-safe: the parent may have
// other threads, whose locks the child inherits held.
[[noreturn]] void exec_in_new_session(const char* program, char* const* argv, int report_fd, int max_fd)
{
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
    }
#ifdef __linux__
    const bool closed =
        (report_fd <= STDERR_FILENO + 1 || ::close_range(STDERR_FILENO + 1, report_fd - 1, 0) == 0) &&
        ::close_range(report_fd + 1, ~0U, 0) == 0;
#else
    const bool closed = false;
#endif
    for (int fd = STDERR_FILENO + 1; !closed && fd <= max_fd; ++fd) {
        if (fd != report_fd) {
            ::close(fd);
        }
    }
    if (::chdir("/") != 0) {
        // The root always exists; carry on from wherever we are.
    }
    ::execv(program, argv);
    const int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof(error));
    (void)ignored;
    ::_exit(127);
}

// Reads until `size` bytes came or the writers are gone; what was read, or -1.
ssize_t read_whole(int fd, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : got;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

qint64 start_detached(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments) {
        storage.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;

    // The write end closes on exec, so reading it gives nothing once the program runs, or the exec's
    // errno when it could not.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw start_failed(program, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The middle process tells the program's id through a pipe of its own, so that it never mixes
    // with the program's exec failure.
    int id_pipe[2];
    if (::pipe2(id_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw start_failed(program, QString::fromLocal8Bit(std::strerror(error)));
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The middle process exits at once, so the script is nobody's child and leaves no zombie.
        const pid_t script = ::fork();
        if (script == 0) {
            ::close(report[0]);
            exec_in_new_session(argv[0], argv.data(), report[1], max_fd);
        }
        if (script > 0) {
            ssize_t ignored = ::write(id_pipe[1], &script, sizeof(script));
            (void)ignored;
        }
        ::_exit(script < 0 ? 1 : 0);
    }
    ::close(report[1]);
    ::close(id_pipe[1]);
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(id_pipe[0]);
        throw start_failed(program, QString::fromLocal8Bit(std::strerror(error)));
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t script = 0;
    const ssize_t got_id = read_whole(id_pipe[0], &script, sizeof(script));
    ::close(id_pipe[0]);
    int exec_error = 0;
    const ssize_t got = read_whole(report[0], &exec_error, sizeof(exec_error));
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw UpdateError("update.err_launch_failed", {{QStringLiteral("program"), program}});
    }
    if (got > 0) {
        throw start_failed(program, QString::fromLocal8Bit(std::strerror(exec_error)));
    }
    return got_id == static_cast<ssize_t>(sizeof(script)) ? static_cast<qint64>(script) : 0;
}

#endif

} // namespace tavelo
