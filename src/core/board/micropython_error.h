#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace tavelo {

// Code sent to the board ran and ended in an exception. The board's error output is kept whole in
// traceback(); the message is its last non-blank line, the line a user needs to see.
class MicroPythonError : public std::runtime_error
{
public:
    // Decodes the board's error output as UTF-8, invalid sequences replaced by U+FFFD.
    explicit MicroPythonError(const QByteArray& error_output);

    QString message() const { return QString::fromUtf8(what()); }
    const QString& traceback() const { return _traceback; }

    static QString message_for(const QString& traceback);

private:
    QString _traceback;
};

} // namespace tavelo
