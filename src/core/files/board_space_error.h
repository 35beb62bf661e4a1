#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// An upload refused before anything was written: the board reports less free space than the file
// needs. Nothing on the board has changed and the link is intact.
class BoardSpaceError : public std::runtime_error
{
public:
    explicit BoardSpaceError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
