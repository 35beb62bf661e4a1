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
    explicit SerialPortError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
