#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// The failure of an update step (check, download, unpacking, staging). The message is a fixed Russian
// text shown as it is in both languages.
class UpdateError : public std::runtime_error
{
public:
    explicit UpdateError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
