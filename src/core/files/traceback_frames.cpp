#include "core/files/traceback_frames.h"

#include <QRegularExpression>

namespace tavelo {

QList<TracebackFrame> parse_traceback(const QString& traceback)
{
    // The board writes  File "<stdin>", line 3, in <module>  (CPython's form too); the ", in NAME"
    // part is missing on some ports' builds without function names.
    static const QRegularExpression FRAME(
        QStringLiteral(R"re(^\s*File "([^"]*)", line (\d+)(?:, in (.+?))?\s*$)re"));
    QList<TracebackFrame> frames;
    const QStringList lines = traceback.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& text : lines) {
        const QRegularExpressionMatch match = FRAME.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const int line = match.captured(2).toInt(&ok);
        if (!ok) {
            continue;
        }
        frames.append({match.captured(1), line, match.captured(3)});
    }
    return frames;
}

} // namespace tavelo
