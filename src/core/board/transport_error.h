#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// The board exchange failed without the port failing: a time-out, an unexpected answer, an
// operation aborted on request, or the transport used in the wrong state. The link itself is intact.
class TransportError : public std::runtime_error
{
public:
    explicit TransportError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
