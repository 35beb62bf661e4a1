// The Windows half of SerialPort (see serial_port.cpp for the POSIX half and the shared part).
#ifdef _WIN32

#include "core/board/serial_port.h"

#include "core/board/serial_port_error.h"
#include "core/platform/windows_error_text.h"

#include <chrono>

#include <windows.h>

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
    return windows_error_text((unsigned long)(error_code));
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

qsizetype SerialPort::_write_until(qintptr raw, const QByteArray& data, Clock::time_point deadline)
{
    const HANDLE handle = as_handle(raw);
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

void SerialPort::set_baud_rate(int baud_rate)
{
    std::shared_lock lifetime(_lifetime_mutex);
    const HANDLE handle = as_handle(_checked_handle());
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb)) {
        _fail("GetCommState", long(GetLastError()));
    }
    dcb.BaudRate = DWORD(baud_rate);
    if (!SetCommState(handle, &dcb)) {
        throw SerialPortError(
            QStringLiteral("unsupported baud rate %1 for port %2").arg(baud_rate).arg(_device),
            SerialPortError::Kind::OTHER);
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

} // namespace tavelo

#endif
