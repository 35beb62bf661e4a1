#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// A run of the flashing tool that could not start or did not end well; the message is one Russian
// line, shown as it is in both interface languages.
class FlasherError : public std::runtime_error
{
public:
    explicit FlasherError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
