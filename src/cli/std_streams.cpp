#include "cli/std_streams.h"

#include "cli/cli_error.h"
#include "cli/cli_options.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tavelo {

namespace {

// Writes everything or returns the errno of the failure (0 on success).
int write_fully(int fd, QByteArrayView data)
{
    const char* next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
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
    return ::isatty(fd) == 1;
}

QByteArray StdStreams::read_all_in()
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FD, buffer, sizeof buffer);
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
