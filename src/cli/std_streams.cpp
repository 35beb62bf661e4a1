#include "cli/std_streams.h"

#include "cli/cli_error.h"
#include "cli/cli_options.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace tavelo {

namespace {

#ifdef _WIN32
// The C runtime's descriptors: one call moves at most what an unsigned int counts.
constexpr qsizetype MAX_IO_BYTES = qsizetype(1) << 30;

qsizetype os_write(int fd, const char* data, qsizetype size)
{
    return _write(fd, data, unsigned(qMin(size, MAX_IO_BYTES)));
}

qsizetype os_read(int fd, char* data, qsizetype size)
{
    return _read(fd, data, unsigned(qMin(size, MAX_IO_BYTES)));
}

// The console as the program found it, put back by the scope or, when Ctrl-C ends the program outside
// a command that handles it, by the console handler below.
struct SavedConsole
{
    HANDLE output = nullptr;
    DWORD mode = 0;
    UINT code_page = 0;
};
SavedConsole saved_console;
std::atomic<bool> console_changed{false};

BOOL WINAPI restore_console(DWORD)
{
    if (console_changed.exchange(false)) {
        SetConsoleMode(saved_console.output, saved_console.mode);
        SetConsoleOutputCP(saved_console.code_page);
    }
    return FALSE; // the system's handler still ends the process
}

HANDLE console_output()
{
    DWORD mode = 0;
    for (const DWORD which : {STD_ERROR_HANDLE, STD_OUTPUT_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
            return handle;
        }
    }
    return nullptr;
}
#else
qsizetype os_write(int fd, const char* data, qsizetype size)
{
    return ::write(fd, data, size_t(size));
}

qsizetype os_read(int fd, char* data, qsizetype size)
{
    return ::read(fd, data, size_t(size));
}
#endif

// Writes everything or returns the errno of the failure (0 on success).
int write_fully(int fd, QByteArrayView data)
{
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const qsizetype written = os_write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        next += written;
        left -= written;
    }
    return 0;
}

} // namespace

#ifdef _WIN32
StdStreams::ProgramScope::ProgramScope()
{
    for (const int fd : {STDIN_FD, STDOUT_FD, STDERR_FD}) {
        _setmode(fd, _O_BINARY);
    }
    // Messages, listings and board output are UTF-8; the progress line erases with a VT sequence.
    // Standard output and error on one console share its mode and code page.
    const HANDLE output = console_output();
    if (!output || !GetConsoleMode(output, &saved_console.mode)) {
        return;
    }
    saved_console.output = output;
    saved_console.code_page = GetConsoleOutputCP();
    console_changed.store(true);
    SetConsoleCtrlHandler(restore_console, TRUE);
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleMode(output, saved_console.mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

StdStreams::ProgramScope::~ProgramScope()
{
    if (saved_console.output) {
        restore_console(0);
        SetConsoleCtrlHandler(restore_console, FALSE);
    }
}
#else
StdStreams::ProgramScope::ProgramScope()
{
    std::signal(SIGPIPE, SIG_IGN);
}

StdStreams::ProgramScope::~ProgramScope() = default;
#endif

QString StdStreams::os_text(int error_number)
{
#if defined(__GLIBC__)
    if (const char* text = strerrordesc_np(error_number)) {
        return QString::fromUtf8(text);
    }
#endif
    return QString::fromLocal8Bit(std::strerror(error_number));
}

void StdStreams::write_out(QByteArrayView data)
{
    if (const int error = write_fully(STDOUT_FD, data)) {
        throw CliError(QStringLiteral("cannot write to standard output: %1").arg(os_text(error)));
    }
}

void StdStreams::write_err(QByteArrayView data)
{
    write_fully(STDERR_FD, data);
}

void StdStreams::print_error(const QString& message)
{
    // A message is one line: a multi-line text from elsewhere is joined rather than cut.
    QString line = message.trimmed();
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
    write_err((CliOptions::PROGRAM + QStringLiteral(": ") + line + u'\n').toUtf8());
}

bool StdStreams::is_terminal(int fd)
{
#ifdef _WIN32
    // _isatty() is true for any character device, NUL included; only a console is a terminal here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
#else
    return ::isatty(fd) == 1;
#endif
}

QByteArray StdStreams::read_all_in()
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const qsizetype got = os_read(STDIN_FD, buffer, qsizetype(sizeof buffer));
        if (got > 0) {
            data.append(buffer, got);
        } else if (got == 0) {
            return data;
        } else if (errno != EINTR) {
            throw CliError(QStringLiteral("cannot read standard input: %1").arg(os_text(errno)));
        }
    }
}

} // namespace tavelo
