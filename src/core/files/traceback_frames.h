#pragma once

#include <QList>
#include <QString>

namespace tavelo {

// One "File ..., line N, in NAME" line of a board traceback.
struct TracebackFrame
{
    QString file;
    int line = 0;
    QString function; // empty when the board did not name it

    bool operator==(const TracebackFrame&) const = default;
};

// The frames of a MicroPython traceback, outermost first as the board prints them. Lines that are not
// frames (the heading, the error line, source lines some ports print) are skipped, so any text can
// be given; text without a traceback gives no frames.
QList<TracebackFrame> parse_traceback(const QString& traceback);

} // namespace tavelo
