#pragma once

#include <QString>

#include <stdexcept>

namespace tavelo {

// The board's operating system cannot provide what was asked (the firmware lacks a call such as
// os.statvfs, or the query failed on the board). The link is intact: callers catch this kind to do
// without the missing figure. A lost port is never reported as this kind.
class BoardOsError : public std::runtime_error
{
public:
    explicit BoardOsError(const QString& message) : std::runtime_error(message.toStdString()) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tavelo
