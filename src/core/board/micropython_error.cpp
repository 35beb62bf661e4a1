/*
 * Reduces the board's error output to its last line for the message, or to a generic run failure
 * when none remains, while keeping the whole decoded text as well.
 */
#include "core/board/micropython_error.h"

namespace tavelo {

QString MicroPythonError::error_line(const QString& traceback)
{
    const QString text = traceback.trimmed();
    // Either line break counts; with none, both searches give -1, so the start is 0 and
    // single-line output is kept whole.
    const qsizetype line_start =
        qMax(text.lastIndexOf(QLatin1Char('\n')), text.lastIndexOf(QLatin1Char('\r'))) + 1;
    return text.mid(line_start).trimmed();
}

Message MicroPythonError::message_for(const QString& traceback)
{
    const QString line = error_line(traceback);
    if (line.isEmpty()) {
        return {QStringLiteral("board.run_failed"), {}};
    }
    return {QStringLiteral("board.error_line"), {{QStringLiteral("message"), line}}};
}

MicroPythonError::MicroPythonError(const QByteArray& error_output)
    : MessageError(message_for(QString::fromUtf8(error_output))), _traceback(QString::fromUtf8(error_output))
{}

} // namespace tavelo
