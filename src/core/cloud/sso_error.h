#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// The one failure of a browser sign-in; its message is a fixed Russian text shown as it is.
class SsoError : public std::runtime_error
{
public:
    explicit SsoError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
