#pragma once

#include <QByteArray>
#include <QString>

namespace tavelo {

// Decodes UTF-8 that arrives in pieces of any size. Invalid sequences become U+FFFD; a multi-byte
// character cut at the end of one piece is held back until the next piece completes it, so it is
// handed out once, whole.
class Utf8StreamDecoder
{
public:
    // The text of everything received so far that forms complete characters (or invalid sequences).
    QString decode(const QByteArray& piece);
    // Hands out whatever is held back (as U+FFFD: it can no longer be completed) and starts afresh.
    QString flush();
    // Drops what is held back and starts afresh.
    void reset() { _pending.clear(); }
    // How many bytes are held back, at most 3.
    qsizetype pending_bytes() const { return _pending.size(); }

private:
    QByteArray _pending;
};

} // namespace tavelo
