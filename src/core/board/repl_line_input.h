#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace tavelo {

// Turns what the learner types in the console into the bytes that get it to the board intact.
//
// MicroPython's line editor, which reads the friendly prompt's lines (and input()'s), stores and
// echoes printable ASCII only (bytes 32..126); every other byte, UTF-8 included, is dropped without
// a trace, so `print("привет")` typed key by key runs as `print("")`. The prompt's paste mode (Ctrl-E
// on an empty line, Ctrl-D to run) stores every byte. So when a character beyond ASCII is typed on a
// line at the primary prompt, the line is cancelled (Ctrl-C) and typed again in paste mode with the
// new character; the rest of the line follows there, echoed by the board as it is typed, and Enter
// runs it with Ctrl-D. Paste mode has no line editing, so a Backspace there cancels and types the
// shortened line again.
//
// Elsewhere text goes out as UTF-8 unchanged: a continuation line (the block before it would be lost
// with a cancel), a running program's input() (the firmware drops such bytes there too, and nothing
// can carry them) or a program reading sys.stdin (which gets them whole).
//
// Whether the board is at its primary prompt is read from its output: the screen line must be the
// prompt followed by (a beginning of) exactly what was typed on this line, so echo still on its way
// does not matter. A key whose effect on the board's line cannot be followed (Tab completes names)
// makes the line unknown until Enter; such a line is never cancelled.
//
// Not thread-safe: the owner serialises calls.
class ReplLineInput
{
public:
    static inline const QString PRIMARY_PROMPT = QStringLiteral(">>> ");
    // Longest screen line followed; a longer one cannot be a prompt with a typed line anyway.
    static constexpr qsizetype MAX_SCREEN_CHARS = 4096;

    // Bytes to send for a piece the console produced: a key's text, "\r\n" for Enter, "\x08" for
    // Backspace. at_prompt tells whether the board sits in its friendly REPL (no operation runs);
    // when false everything passes through unchanged.
    QByteArray encode(const QString& text, bool at_prompt = true);
    // Board output as it arrives in the friendly REPL.
    void note_output(const QString& text);
    // The board's line is gone (Ctrl-C was sent, the board was reset, the link changed mode).
    void reset();
    // Bytes to send before a soft reset's Ctrl-D so that it is not taken as the end of a paste.
    QByteArray before_soft_reset();

    bool pasting() const { return _pasting; }

private:
    QByteArray _encode_char(const QString& ch, bool at_prompt);
    QByteArray _encode_pasting(const QString& ch);
    bool _at_primary_prompt() const;
    void _backspace();

    // What the board's line holds from this line's keys (the whole line while pasting).
    QString _line;
    // False once a key with an effect that cannot be followed was sent on this line.
    bool _line_known = true;
    bool _pasting = false;
    // The board's current screen line (text after its last line feed, its backspaces applied);
    // unknown after cursor movements other than backspaces.
    QString _screen;
    bool _screen_known = true;
    // Inside an escape sequence of the board's output.
    bool _in_escape = false;
    // A high surrogate whose low half comes with the next piece.
    QChar _high_surrogate;
};

} // namespace tavelo
