// SerialPort's shared part and its POSIX half; the Windows half is serial_port_windows.cpp.
#include "core/board/serial_port.h"

#include "core/board/serial_port_error.h"

#include <QFile>

#include <chrono>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __APPLE__
#include <IOKit/serial/ioss.h>
#endif
#endif

namespace tavelo {

namespace {

SerialPortError closed_error(const QString& device)
{
    return SerialPortError(QStringLiteral("port %1 is closed").arg(device));
}

} // namespace

SerialPort::SerialPort(const QString& device, int baud_rate) : _device(device), _baud_rate(baud_rate)
{
    _open();
}

SerialPort::~SerialPort()
{
    try {
        close();
    } catch (...) {
        // Nothing useful can be done about a failing close while the object goes away.
    }
}

qintptr SerialPort::_checked_handle() const
{
    const qintptr handle = _handle.load();
    if (handle == INVALID_HANDLE) {
        throw closed_error(_device);
    }
    return handle;
}

qsizetype SerialPort::in_waiting()
{
    std::shared_lock lifetime(_lifetime_mutex);
    return _in_waiting_locked(_checked_handle());
}

qsizetype SerialPort::try_write(const QByteArray& data, int timeout_ms)
{
    // Neither lock is waited for past the bound: a stalled writer holds the write lock, and a close
    // waiting for that writer holds the lifetime lock.
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(timeout_ms, 0));
    std::unique_lock writer(_write_mutex, std::defer_lock);
    if (!writer.try_lock_until(deadline)) {
        return 0;
    }
    std::shared_lock lifetime(_lifetime_mutex, std::defer_lock);
    if (!lifetime.try_lock_until(deadline)) {
        return 0;
    }
    return _write_until(_checked_handle(), data, deadline);
}

#ifndef _WIN32

// ---------------------------------------------------------------------------------------------
// POSIX: termios

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

QString os_text(long error_number)
{
#if defined(__GLIBC__)
    // The English description, whatever the process locale: callers match words in it.
    if (const char* text = strerrordesc_np(int(error_number))) {
        return QString::fromUtf8(text);
    }
#endif
    return QString::fromLocal8Bit(std::strerror(int(error_number)));
}

struct BaudConstant
{
    int baud;
    speed_t constant;
};

// The rates termios can name. Linux and macOS share the classic ones; the higher ones exist where
// the platform defines them.
constexpr BaudConstant BAUD_CONSTANTS[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool find_baud_constant(int baud, speed_t* constant)
{
    for (const BaudConstant& entry : BAUD_CONSTANTS) {
        if (entry.baud == baud) {
            *constant = entry.constant;
            return true;
        }
    }
    return false;
}

bool set_modem_line(int fd, int line, bool active)
{
    int bits = line;
    return ::ioctl(fd, active ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// RTS before DTR: never RTS asserted alone, which resets an ESP32 through its auto-reset circuit.
void quiet_modem_lines(int fd)
{
    set_modem_line(fd, TIOCM_RTS, false);
    set_modem_line(fd, TIOCM_DTR, false);
}

void close_quietly(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

void SerialPort::_fail(const char* operation, long os_error) const
{
    throw SerialPortError(QStringLiteral("port %1: %2 failed: %3")
                              .arg(_device, QString::fromLatin1(operation), os_text(os_error)));
}

void SerialPort::_open()
{
    const QByteArray path = QFile::encodeName(_device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(_device, os_text(error)),
                              open_error_kind_from_errno(error));
    }
    // One program per port: two readers of one board each get half of its bytes. flock is the
    // convention other serial tools follow, and it holds even for root; TIOCEXCL makes any later
    // open of the tty fail with EBUSY. The lock comes first, so a failed attempt leaves the holder's
    // tty as it was.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        close_quietly(fd);
        throw SerialPortError(QStringLiteral("could not open port %1: %2 (held by another program)")
                                  .arg(_device, os_text(EBUSY)),
                              SerialPortError::Kind::BUSY);
    }
    ::ioctl(fd, TIOCEXCL);
    // Opening a tty raises DTR and RTS; on ESP32 boards they drive reset and boot mode, so they
    // go inactive before anything else happens, RTS first (RTS asserted alone resets the chip).
    // A pseudo-terminal has no modem lines.
    quiet_modem_lines(fd);

    const auto fail_open = [&](const QString& reason) {
        close_quietly(fd);
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(_device, reason),
                              SerialPortError::Kind::OTHER);
    };

    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        fail_open(os_text(errno));
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    settings.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // VMIN 1 with O_NONBLOCK: an empty read reports EAGAIN, so a read of 0 bytes means hang-up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;

    speed_t speed = 0;
    const bool named_rate = find_baud_constant(_baud_rate, &speed);
    if (named_rate) {
        ::cfsetispeed(&settings, speed);
        ::cfsetospeed(&settings, speed);
    } else {
#ifndef __APPLE__
        close_quietly(fd);
        throw SerialPortError(
            QStringLiteral("unsupported baud rate %1 for port %2").arg(_baud_rate).arg(_device),
            SerialPortError::Kind::OTHER);
#endif
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        fail_open(os_text(errno));
    }
#ifdef __APPLE__
    if (!named_rate) {
        speed_t custom = speed_t(_baud_rate);
        if (::ioctl(fd, IOSSIOSPEED, &custom) != 0) {
            close_quietly(fd);
            throw SerialPortError(
                QStringLiteral("unsupported baud rate %1 for port %2").arg(_baud_rate).arg(_device),
                SerialPortError::Kind::OTHER);
        }
    }
#endif
    quiet_modem_lines(fd);

    int wake[2] = {-1, -1};
    if (::pipe(wake) != 0) {
        fail_open(os_text(errno));
    }
    for (int end : wake) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    _wake_handle = wake[0];
    _wake_signal = wake[1];
    _handle.store(fd);
}

qsizetype SerialPort::_in_waiting_locked(qintptr handle) const
{
    int count = 0;
    if (::ioctl(int(handle), FIONREAD, &count) != 0) {
        _fail("FIONREAD", errno);
    }
    return count;
}

QByteArray SerialPort::read(qsizetype max_bytes)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const int fd = int(_checked_handle());
    QByteArray buffer(qMax<qsizetype>(max_bytes, 0), Qt::Uninitialized);
    if (buffer.isEmpty()) {
        return buffer;
    }
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (got > 0) {
            buffer.truncate(got);
            return buffer;
        }
        if (got == 0) {
            throw SerialPortError(QStringLiteral("port %1: device hung up").arg(_device));
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {};
        }
        _fail("read", errno);
    }
}

// Writes data to a non-blocking descriptor, waiting for room at most timeout_ms at a time (with
// progress_extends the wait starts afresh after every accepted byte, else it is one deadline for
// all); a byte on wake_fd means the port is closing.
SerialPort::WriteOutcome SerialPort::_write_within(int fd, int wake_fd, const QByteArray& data,
                                                   int timeout_ms, bool progress_extends)
{
    const auto bound = std::chrono::milliseconds(qMax(timeout_ms, 0));
    auto deadline = Clock::now() + bound;
    WriteOutcome outcome;
    while (outcome.done < data.size()) {
        const ssize_t written =
            ::write(fd, data.constData() + outcome.done, size_t(data.size() - outcome.done));
        if (written > 0) {
            outcome.done += written;
            if (progress_extends) {
                deadline = Clock::now() + bound;
            }
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return {outcome.done, WriteEnd::FAILED, "write", errno};
        }
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            outcome.end = WriteEnd::STALLED;
            return outcome;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR) {
            return {outcome.done, WriteEnd::FAILED, "poll", errno};
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            outcome.end = WriteEnd::CLOSED;
            return outcome;
        }
        if (ready > 0 && !(fds[0].revents & POLLOUT) && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            outcome.end = WriteEnd::HUNG_UP;
            return outcome;
        }
    }
    return outcome;
}

void SerialPort::write(const QByteArray& data)
{
    std::lock_guard writer(_write_mutex);
    std::shared_lock lifetime(_lifetime_mutex);
    const WriteOutcome outcome =
        _write_within(int(_checked_handle()), int(_wake_handle), data, WRITE_TIMEOUT_MS, true);
    if (outcome.end == WriteEnd::STALLED) {
        throw SerialPortError(QStringLiteral("port %1: write timed out, nothing accepted for %2 ms")
                                  .arg(_device)
                                  .arg(WRITE_TIMEOUT_MS));
    }
    _check_write(outcome);
}

qsizetype SerialPort::_write_until(qintptr handle, const QByteArray& data, Clock::time_point deadline)
{
    const WriteOutcome outcome =
        _write_within(int(handle), int(_wake_handle), data, remaining_ms(deadline), false);
    _check_write(outcome);
    return outcome.done;
}

void SerialPort::_check_write(const WriteOutcome& outcome) const
{
    switch (outcome.end) {
    case WriteEnd::DONE:
    case WriteEnd::STALLED:
        return;
    case WriteEnd::CLOSED:
        throw closed_error(_device);
    case WriteEnd::HUNG_UP:
        throw SerialPortError(QStringLiteral("port %1: device hung up").arg(_device));
    case WriteEnd::FAILED:
        _fail(outcome.call, outcome.error);
    }
}

void SerialPort::reset_input_buffer()
{
    std::shared_lock lifetime(_lifetime_mutex);
    if (::tcflush(int(_checked_handle()), TCIFLUSH) != 0) {
        _fail("tcflush", errno);
    }
}

bool SerialPort::wait_readable(int timeout_ms)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const int fd = int(_checked_handle());
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(timeout_ms, 0));
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {int(_wake_handle), POLLIN, 0}};
        const int ready = ::poll(fds, 2, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            _fail("poll", errno);
        }
        if (ready == 0) {
            return false;
        }
        if (fds[1].revents & POLLIN) {
            throw closed_error(_device);
        }
        // A hung-up device may report readable as well; what it still holds is of no use.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            throw SerialPortError(QStringLiteral("port %1: device hung up").arg(_device));
        }
        if (fds[0].revents & POLLIN) {
            return true;
        }
    }
}

bool SerialPort::set_dtr(bool active)
{
    std::shared_lock lifetime(_lifetime_mutex);
    return set_modem_line(int(_checked_handle()), TIOCM_DTR, active);
}

bool SerialPort::set_rts(bool active)
{
    std::shared_lock lifetime(_lifetime_mutex);
    return set_modem_line(int(_checked_handle()), TIOCM_RTS, active);
}

void SerialPort::set_baud_rate(int baud_rate)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const int fd = int(_checked_handle());
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        _fail("tcgetattr", errno);
    }
    speed_t speed = 0;
    const bool named_rate = find_baud_constant(baud_rate, &speed);
#ifdef __APPLE__
    if (!named_rate) {
        speed_t custom = speed_t(baud_rate);
        if (::ioctl(fd, IOSSIOSPEED, &custom) != 0) {
            _fail("IOSSIOSPEED", errno);
        }
        _baud_rate = baud_rate;
        return;
    }
#else
    if (!named_rate) {
        throw SerialPortError(
            QStringLiteral("unsupported baud rate %1 for port %2").arg(baud_rate).arg(_device),
            SerialPortError::Kind::OTHER);
    }
#endif
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        _fail("tcsetattr", errno);
    }
    _baud_rate = baud_rate;
}

void SerialPort::close()
{
    {
        // Wake a wait in progress first, or the exclusive lock would wait for its whole time-out.
        std::shared_lock lifetime(_lifetime_mutex);
        if (_handle.load() == INVALID_HANDLE) {
            return;
        }
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(int(_wake_signal), &wake, 1);
    }
    std::unique_lock lifetime(_lifetime_mutex);
    const qintptr fd = _handle.exchange(INVALID_HANDLE);
    if (fd == INVALID_HANDLE) {
        return;
    }
    // Exclusive mode belongs to the tty, not to this descriptor: it would outlive the close while
    // anyone else still has the tty open.
    ::ioctl(int(fd), TIOCNXCL);
    close_quietly(int(fd));
    close_quietly(int(_wake_handle));
    close_quietly(int(_wake_signal));
    _wake_handle = INVALID_HANDLE;
    _wake_signal = INVALID_HANDLE;
}

#endif

} // namespace tavelo
