#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// A failure of the serial port itself: it could not be opened, the device vanished (EIO, hang-up),
// or a write made no progress for the write time-out. Whoever owns the port treats this kind, and
// only this kind, as a lost link; protocol and board errors are separate types.
class SerialPortError : public std::runtime_error
{
public:
    // Why a port could not be opened, decided from the system's error code: the system's text is
    // in the system's language, so its words cannot be relied on.
    enum class Kind {
        UNKNOWN, // not classified (not an opening failure, or a port that cannot tell)
        OTHER,   // classified: neither of the two below
        BUSY,    // another program holds the port, or access is denied
        MISSING, // no such device (unplugged, or no driver)
    };

    explicit SerialPortError(const QString& message, Kind kind = Kind::UNKNOWN)
        : std::runtime_error(message.toStdString()), _kind(kind)
    {}

    QString message() const { return QString::fromUtf8(what()); }
    Kind kind() const { return _kind; }

private:
    Kind _kind = Kind::UNKNOWN;
};

// The kind of an opening failure from a POSIX errno value.
SerialPortError::Kind open_error_kind_from_errno(int error_number);
// The kind of an opening failure from a Win32 error code (GetLastError() after CreateFile). Pure
// arithmetic on the code, so that it is built and tested on every platform.
SerialPortError::Kind open_error_kind_from_win32(unsigned long error_code);

} // namespace tavelo
