#pragma once

#include "base/message.h"

#include <QByteArray>
#include <QString>

namespace tavelo {

// Code sent to the board ran and ended in an exception. The board's error output is kept whole in
// traceback(); the message carries its last non-blank line, the line a user needs to see, in the
// board's own words.
class MicroPythonError : public MessageError
{
public:
    // Decodes the board's error output as UTF-8, invalid sequences replaced by U+FFFD.
    explicit MicroPythonError(const QByteArray& error_output);

    const QString& traceback() const { return _traceback; }
    // The last non-blank line of the traceback; empty when the board printed nothing readable.
    static QString error_line(const QString& traceback);
    // The board's error line as a message, or the kind "failed on the board" when it gave none.
    static Message message_for(const QString& traceback);

private:
    QString _traceback;
};

} // namespace tavelo
