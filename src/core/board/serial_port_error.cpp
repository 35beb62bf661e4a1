/*
 * Maps the error code from a failed port open to a SerialPortError kind, so callers can tell a
 * busy port from a missing one without reading the system's localized text. One function takes
 * POSIX errno values, the other Win32 codes, and any code not listed becomes OTHER.
 */
#include "core/board/serial_port_error.h"

#include <cerrno>

namespace tavelo {

namespace {

// Win32 error codes (winerror.h), written out so that this builds on every platform.
constexpr unsigned long WIN32_FILE_NOT_FOUND = 2;
constexpr unsigned long WIN32_PATH_NOT_FOUND = 3;
constexpr unsigned long WIN32_ACCESS_DENIED = 5;
constexpr unsigned long WIN32_SHARING_VIOLATION = 32;

} // namespace

SerialPortError::Kind open_error_kind_from_errno(int error_number)
{
    switch (error_number) {
    case EBUSY:
    // Permission failures count as busy, the same as a port held by another program.
    case EACCES:
    case EPERM:
        return SerialPortError::Kind::BUSY;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialPortError::Kind::MISSING;
    default:
        return SerialPortError::Kind::OTHER;
    }
}

SerialPortError::Kind open_error_kind_from_win32(unsigned long error_code)
{
    switch (error_code) {
    case WIN32_ACCESS_DENIED:
    case WIN32_SHARING_VIOLATION:
        return SerialPortError::Kind::BUSY;
    case WIN32_FILE_NOT_FOUND:
    case WIN32_PATH_NOT_FOUND:
        return SerialPortError::Kind::MISSING;
    default:
        return SerialPortError::Kind::OTHER;
    }
}

} // namespace tavelo
