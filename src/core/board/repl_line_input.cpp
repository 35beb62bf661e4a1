#include "core/board/repl_line_input.h"

#include "core/board/repl_protocol.h"

namespace tavelo {

namespace {

constexpr char16_t CARRIAGE_RETURN = u'\r';
constexpr char16_t LINE_FEED = u'\n';
constexpr char16_t BACKSPACE = u'\x08';
constexpr char16_t DELETE = u'\x7f';
constexpr char16_t ESCAPE = u'\x1b';
// The line editor's printable range; everything outside it is dropped there.
constexpr char16_t FIRST_KEPT = u' ';
constexpr char16_t LAST_KEPT = u'~';
// The line editor's backspace over leading spaces removes this many at once when it can.
constexpr qsizetype INDENT_WIDTH = 4;

bool is_backspace(const QString& ch)
{
    return ch.size() == 1 && (ch.front() == BACKSPACE || ch.front() == DELETE);
}

} // namespace

QByteArray ReplLineInput::encode(const QString& text, bool at_prompt)
{
    QString pending = text;
    if (!_high_surrogate.isNull()) {
        pending.prepend(_high_surrogate);
        _high_surrogate = QChar();
    }
    if (!pending.isEmpty() && pending.back().isHighSurrogate()) {
        // Its low half is still to come (a key event may carry half a character).
        _high_surrogate = pending.back();
        pending.chop(1);
    }
    QByteArray bytes;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const qsizetype length = pending.at(i).isHighSurrogate() && i + 1 < pending.size() ? 2 : 1;
        bytes += _encode_char(pending.mid(i, length), at_prompt);
        i += length - 1;
    }
    return bytes;
}

QByteArray ReplLineInput::_encode_char(const QString& ch, bool at_prompt)
{
    if (!at_prompt) {
        // A program has the line; the prompt's line starts afresh afterwards.
        _line.clear();
        _line_known = true;
        _pasting = false;
        return ch.toUtf8();
    }
    if (_pasting) {
        return _encode_pasting(ch);
    }
    const char16_t c = ch.front().unicode();
    if (c == CARRIAGE_RETURN) {
        _line.clear();
        _line_known = true;
    } else if (is_backspace(ch)) {
        _backspace();
    } else if (c >= FIRST_KEPT && c <= LAST_KEPT) {
        _line += ch;
    } else if (c < FIRST_KEPT && c != LINE_FEED) {
        // Tab completion and other control keys change the line in ways not followed here.
        _line_known = false;
    } else if (c > LAST_KEPT && _line_known && _at_primary_prompt()) {
        // The line editor would drop this character: the line goes on in paste mode instead.
        QByteArray bytes;
        if (!_line.isEmpty()) {
            bytes += CTRL_C; // paste mode starts only on an empty line
        }
        bytes += CTRL_E;
        _line += ch;
        _pasting = true;
        return bytes + _line.toUtf8();
    }
    return ch.toUtf8();
}

QByteArray ReplLineInput::_encode_pasting(const QString& ch)
{
    if (ch.front() == CARRIAGE_RETURN) {
        // Enter runs the line (a carriage return would only start another line of the paste).
        _pasting = false;
        _line.clear();
        return QByteArray(1, CTRL_D);
    }
    if (is_backspace(ch)) {
        _line.chop(_line.size() >= 2 && _line.back().isLowSurrogate() ? 2 : 1);
        if (_line.isEmpty()) {
            _pasting = false;
            return QByteArray(1, CTRL_C);
        }
        return QByteArray(1, CTRL_C) + CTRL_E + _line.toUtf8();
    }
    _line += ch;
    return ch.toUtf8();
}

void ReplLineInput::_backspace()
{
    const bool only_spaces = !_line.isEmpty() && _line.count(QLatin1Char(' ')) == _line.size();
    _line.chop(only_spaces && _line.size() >= INDENT_WIDTH ? INDENT_WIDTH : 1);
}

bool ReplLineInput::_at_primary_prompt() const
{
    if (!_screen_known || !_screen.startsWith(PRIMARY_PROMPT)) {
        return false;
    }
    // What the board has echoed of this line so far must begin what was typed (an empty line, null
    // or not, included).
    const QStringView echoed = QStringView(_screen).mid(PRIMARY_PROMPT.size());
    return echoed.size() <= _line.size() && QStringView(_line).left(echoed.size()) == echoed;
}

void ReplLineInput::note_output(const QString& text)
{
    for (const QChar c : text) {
        if (_in_escape) {
            // Erasing to the end of the line ("ESC [ K") leaves the line as the backspaces made it;
            // any other sequence moves the cursor where it is not followed.
            if (c.unicode() >= 0x40 && c.unicode() <= 0x7e && c != QLatin1Char('[')) {
                _in_escape = false;
                if (c != QLatin1Char('K')) {
                    _screen_known = false;
                }
            }
        } else if (c == LINE_FEED) {
            _screen.clear();
            _screen_known = true;
        } else if (c == CARRIAGE_RETURN) {
            // Line ends come as CR LF; the line feed starts the new line.
        } else if (c == BACKSPACE) {
            _screen.chop(1);
        } else if (c == ESCAPE) {
            _in_escape = true;
        } else if (_screen.size() < MAX_SCREEN_CHARS) {
            _screen += c;
        } else {
            _screen_known = false;
        }
    }
}

void ReplLineInput::reset()
{
    _line.clear();
    _line_known = true;
    _pasting = false;
    _screen.clear();
    _screen_known = true;
    _in_escape = false;
    _high_surrogate = QChar();
}

QByteArray ReplLineInput::before_soft_reset()
{
    const bool was_pasting = _pasting;
    reset();
    return was_pasting ? QByteArray(1, CTRL_C) : QByteArray();
}

} // namespace tavelo
