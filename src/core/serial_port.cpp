#include "core/serial_port.h"

#include "core/serial_port_error.h"

#include <QFile>

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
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

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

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

#ifndef _WIN32

// ---------------------------------------------------------------------------------------------
// POSIX: termios

namespace {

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

void SerialPort::write(const QByteArray& data)
{
    std::lock_guard writer(_write_mutex);
    std::shared_lock lifetime(_lifetime_mutex);
    const int fd = int(_checked_handle());
    const char* next = data.constData();
    qsizetype left = data.size();
    auto deadline = Clock::now() + std::chrono::milliseconds(WRITE_TIMEOUT_MS);
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written > 0) {
            next += written;
            left -= written;
            deadline = Clock::now() + std::chrono::milliseconds(WRITE_TIMEOUT_MS);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            _fail("write", errno);
        }
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            throw SerialPortError(QStringLiteral("port %1: write timed out, nothing accepted for %2 ms")
                                      .arg(_device)
                                      .arg(WRITE_TIMEOUT_MS));
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {int(_wake_handle), POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR) {
            _fail("poll", errno);
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            throw closed_error(_device);
        }
        if (ready > 0 && !(fds[0].revents & POLLOUT) && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            throw SerialPortError(QStringLiteral("port %1: device hung up").arg(_device));
        }
    }
}

qsizetype SerialPort::try_write(const QByteArray& data, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(timeout_ms, 0));
    std::unique_lock writer(_write_mutex, std::defer_lock);
    if (!writer.try_lock_until(deadline)) {
        return 0;
    }
    std::shared_lock lifetime(_lifetime_mutex, std::defer_lock);
    if (!lifetime.try_lock_until(deadline)) {
        return 0;
    }
    const int fd = int(_checked_handle());
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            _fail("write", errno);
        }
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            break;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {int(_wake_handle), POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) {
            _fail("poll", errno);
        }
        if (fds[1].revents & POLLIN) {
            throw closed_error(_device);
        }
    }
    return done;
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

#else

// ---------------------------------------------------------------------------------------------
// Windows: the comm API on a handle opened for overlapped I/O, so that a write from one thread
// never queues behind a wait of another.

namespace {

HANDLE as_handle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

QString os_text(long error_code)
{
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // English first: callers match words in the text whatever the system language.
    DWORD length =
        FormatMessageW(flags, nullptr, DWORD(error_code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0) {
        length = FormatMessageW(flags, nullptr, DWORD(error_code), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                nullptr);
    }
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QStringLiteral("error %1").arg(error_code);
    if (buffer) {
        LocalFree(buffer);
    }
    return text;
}

// One overlapped operation with its own event; the operation must be complete (or cancelled and
// waited for) before this goes out of scope, which a PendingIo declared after it sees to.
struct OverlappedIo
{
    OVERLAPPED io{};
    OverlappedIo() { io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~OverlappedIo()
    {
        if (io.hEvent) {
            CloseHandle(io.hEvent);
        }
    }
    OverlappedIo(const OverlappedIo&) = delete;
    OverlappedIo& operator=(const OverlappedIo&) = delete;
};

// An overlapped request that the driver may still be completing: it writes into the OVERLAPPED and
// into the request's buffer or mask until then, so those must outlive it. On every way out of the
// scope, an exception included, a request not yet seen complete is cancelled and waited for, so no
// frame is ever unwound under the driver. Declare it after everything the request writes into.
class PendingIo
{
public:
    PendingIo(HANDLE handle, OVERLAPPED& io) : _handle(handle), _io(io) {}
    ~PendingIo()
    {
        if (!_finished) {
            CancelIoEx(_handle, &_io);
            DWORD ignored = 0;
            GetOverlappedResult(_handle, &_io, &ignored, TRUE);
        }
    }
    PendingIo(const PendingIo&) = delete;
    PendingIo& operator=(const PendingIo&) = delete;

    // Waits for the request to end; false, with GetLastError() telling why, when it failed or was
    // cancelled.
    bool finish(DWORD* transferred)
    {
        _finished = true;
        return GetOverlappedResult(_handle, &_io, transferred, TRUE) != 0;
    }
    // Asks the driver to end the request early; finish() (or leaving the scope) then waits for it.
    void cancel() { CancelIoEx(_handle, &_io); }

private:
    HANDLE _handle;
    OVERLAPPED& _io;
    bool _finished = false;
};

} // namespace

void SerialPort::_fail(const char* operation, long os_error) const
{
    throw SerialPortError(QStringLiteral("port %1: %2 failed: %3")
                              .arg(_device, QString::fromLatin1(operation), os_text(os_error)));
}

void SerialPort::_open()
{
    const QString path =
        _device.startsWith(QLatin1String("\\\\.\\")) ? _device : QStringLiteral("\\\\.\\") + _device;
    const HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                      0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The kind comes from the code: the text is in the system's language.
        const DWORD error = GetLastError();
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(_device, os_text(long(error))),
                              open_error_kind_from_win32(error));
    }
    const auto fail_open = [&](const QString& reason) {
        CloseHandle(handle);
        throw SerialPortError(QStringLiteral("could not open port %1: %2").arg(_device, reason),
                              SerialPortError::Kind::OTHER);
    };

    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb)) {
        fail_open(os_text(long(GetLastError())));
    }
    dcb.BaudRate = DWORD(_baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR and RTS inactive from the first configuration on: they drive an ESP32's reset and boot mode.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb)) {
        CloseHandle(handle);
        throw SerialPortError(
            QStringLiteral("unsupported baud rate %1 for port %2").arg(_baud_rate).arg(_device),
            SerialPortError::Kind::OTHER);
    }

    // Reads return at once with what has arrived; a write call gives up after WRITE_TIMEOUT_MS and
    // reports what it wrote, so write() can tell progress from a stalled port.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
    if (!SetCommTimeouts(handle, &timeouts) || !SetCommMask(handle, EV_RXCHAR)) {
        fail_open(os_text(long(GetLastError())));
    }
    SetupComm(handle, 4096, 4096);
    // RTS before DTR: RTS asserted alone resets an ESP32 through its auto-reset circuit.
    EscapeCommFunction(handle, CLRRTS);
    EscapeCommFunction(handle, CLRDTR);

    const HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
        fail_open(os_text(long(GetLastError())));
    }
    _wake_handle = reinterpret_cast<qintptr>(wake);
    _handle.store(reinterpret_cast<qintptr>(handle));
}

qsizetype SerialPort::_in_waiting_locked(qintptr handle) const
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(as_handle(handle), &errors, &status)) {
        _fail("ClearCommError", long(GetLastError()));
    }
    return qsizetype(status.cbInQue);
}

QByteArray SerialPort::read(qsizetype max_bytes)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const HANDLE handle = as_handle(_checked_handle());
    QByteArray buffer(qBound<qsizetype>(0, max_bytes, qsizetype(MAXDWORD / 2)), Qt::Uninitialized);
    if (buffer.isEmpty()) {
        return buffer;
    }
    OverlappedIo op;
    if (!op.io.hEvent) {
        _fail("CreateEvent", long(GetLastError()));
    }
    if (!ReadFile(handle, buffer.data(), DWORD(buffer.size()), nullptr, &op.io) &&
        GetLastError() != ERROR_IO_PENDING) {
        _fail("read", long(GetLastError()));
    }
    PendingIo pending(handle, op.io);
    DWORD got = 0;
    if (!pending.finish(&got)) {
        _fail("read", long(GetLastError()));
    }
    buffer.truncate(qsizetype(got));
    return buffer;
}

void SerialPort::write(const QByteArray& data)
{
    std::lock_guard writer(_write_mutex);
    std::shared_lock lifetime(_lifetime_mutex);
    const HANDLE handle = as_handle(_checked_handle());
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        OverlappedIo op;
        if (!op.io.hEvent) {
            _fail("CreateEvent", long(GetLastError()));
        }
        const DWORD chunk = DWORD(qMin<qsizetype>(left, 1 << 20));
        if (!WriteFile(handle, next, chunk, nullptr, &op.io) && GetLastError() != ERROR_IO_PENDING) {
            _fail("write", long(GetLastError()));
        }
        PendingIo pending(handle, op.io);
        DWORD written = 0;
        if (!pending.finish(&written)) {
            const DWORD error = GetLastError();
            if (error != ERROR_SEM_TIMEOUT) {
                _fail("write", long(error));
            }
        }
        // The comm time-out ends a write call that made no progress for WRITE_TIMEOUT_MS.
        if (written == 0) {
            throw SerialPortError(QStringLiteral("port %1: write timed out, nothing accepted for %2 ms")
                                      .arg(_device)
                                      .arg(WRITE_TIMEOUT_MS));
        }
        next += written;
        left -= qsizetype(written);
    }
}

qsizetype SerialPort::try_write(const QByteArray& data, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(qMax(timeout_ms, 0));
    std::unique_lock writer(_write_mutex, std::defer_lock);
    if (!writer.try_lock_until(deadline)) {
        return 0;
    }
    std::shared_lock lifetime(_lifetime_mutex, std::defer_lock);
    if (!lifetime.try_lock_until(deadline)) {
        return 0;
    }
    const HANDLE handle = as_handle(_checked_handle());
    OverlappedIo op;
    if (!op.io.hEvent) {
        _fail("CreateEvent", long(GetLastError()));
    }
    const DWORD count = DWORD(qMin<qsizetype>(data.size(), 1 << 20));
    if (!WriteFile(handle, data.constData(), count, nullptr, &op.io) && GetLastError() != ERROR_IO_PENDING) {
        _fail("write", long(GetLastError()));
    }
    PendingIo pending(handle, op.io);
    if (WaitForSingleObject(op.io.hEvent, DWORD(remaining_ms(deadline))) != WAIT_OBJECT_0) {
        pending.cancel();
    }
    DWORD written = 0;
    if (!pending.finish(&written)) {
        const DWORD error = GetLastError();
        if (error != ERROR_OPERATION_ABORTED && error != ERROR_SEM_TIMEOUT) {
            _fail("write", long(error));
        }
    }
    return qsizetype(written);
}

void SerialPort::reset_input_buffer()
{
    std::shared_lock lifetime(_lifetime_mutex);
    if (!PurgeComm(as_handle(_checked_handle()), PURGE_RXCLEAR | PURGE_RXABORT)) {
        _fail("PurgeComm", long(GetLastError()));
    }
}

bool SerialPort::wait_readable(int timeout_ms)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const qintptr raw = _checked_handle();
    const HANDLE handle = as_handle(raw);
    if (_in_waiting_locked(raw) > 0) {
        return true;
    }
    OverlappedIo op;
    if (!op.io.hEvent) {
        _fail("CreateEvent", long(GetLastError()));
    }
    DWORD mask = 0;
    if (!WaitCommEvent(handle, &mask, &op.io) && GetLastError() != ERROR_IO_PENDING) {
        _fail("WaitCommEvent", long(GetLastError()));
    }
    // From here the driver may write into op and mask until the request ends. Every way out below,
    // a throw from a failing port included, passes the guard, which cancels the request and waits
    // for it, so this frame is never unwound under the driver.
    PendingIo pending(handle, op.io);
    // A byte that came in between the first check and the start of the wait raises no event.
    if (_in_waiting_locked(raw) > 0) {
        return true;
    }
    const HANDLE events[2] = {op.io.hEvent, as_handle(_wake_handle)};
    const DWORD outcome = WaitForMultipleObjects(2, events, FALSE, DWORD(qMax(timeout_ms, 0)));
    if (outcome == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        if (!pending.finish(&ignored)) {
            _fail("WaitCommEvent", long(GetLastError()));
        }
        return _in_waiting_locked(raw) > 0;
    }
    if (outcome == WAIT_OBJECT_0 + 1) {
        throw closed_error(_device);
    }
    if (outcome == WAIT_TIMEOUT) {
        return _in_waiting_locked(raw) > 0;
    }
    _fail("WaitForMultipleObjects", long(GetLastError()));
}

bool SerialPort::set_dtr(bool active)
{
    std::shared_lock lifetime(_lifetime_mutex);
    return EscapeCommFunction(as_handle(_checked_handle()), active ? SETDTR : CLRDTR) != 0;
}

bool SerialPort::set_rts(bool active)
{
    std::shared_lock lifetime(_lifetime_mutex);
    return EscapeCommFunction(as_handle(_checked_handle()), active ? SETRTS : CLRRTS) != 0;
}

void SerialPort::close()
{
    {
        // Wake a wait in progress first, or the exclusive lock would wait for its whole time-out.
        std::shared_lock lifetime(_lifetime_mutex);
        if (_handle.load() == INVALID_HANDLE) {
            return;
        }
        SetEvent(as_handle(_wake_handle));
    }
    std::unique_lock lifetime(_lifetime_mutex);
    const qintptr handle = _handle.exchange(INVALID_HANDLE);
    if (handle == INVALID_HANDLE) {
        return;
    }
    CloseHandle(as_handle(handle));
    CloseHandle(as_handle(_wake_handle));
    _wake_handle = INVALID_HANDLE;
}

#endif

} // namespace tavelo
