// The console's keys turned into bytes the board's line editor keeps: plain ASCII goes out as typed,
// a line at the primary prompt that gains a character beyond ASCII moves to paste mode. The board
// end of this is checked against the test board in the window's tests.
#include "core/board/repl_line_input.h"

#include <QList>

#include <gtest/gtest.h>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

struct Step
{
    enum Kind {
        BOARD,      // the board prints text
        KEYS,       // the console sends text while the board is at its friendly REPL
        PROGRAM,    // the console sends text while an operation (a program run) has the line
        SOFT_RESET, // the bytes that must go before a soft reset's Ctrl-D
        INTERRUPT,  // Ctrl-C was sent
    };
    Kind kind;
    QString text;
    QByteArray expected;
};

Step board(const QString& text)
{
    return {Step::BOARD, text, {}};
}

Step keys(const QString& text, const QByteArray& expected)
{
    return {Step::KEYS, text, expected};
}

Step program(const QString& text, const QByteArray& expected)
{
    return {Step::PROGRAM, text, expected};
}

struct Case
{
    const char* what;
    QList<Step> steps;
};

// Bytes as the board gets them (split literals keep hex escapes from swallowing the next letter).
const QByteArray PE_UTF8 = "\xd0\xbf";               // п
const QByteArray ER_UTF8 = "\xd1\x80";               // р
const QByteArray SMILE_UTF8 = "\xf0\x9f\x99\x82";    // 🙂
const QString SMILE = QString::fromUtf8(SMILE_UTF8); // two UTF-16 code units

TEST(ReplLineInput, LinesWithCharactersBeyondAsciiGoThroughPasteModeAtThePrompt)
{
    const QList<Case> cases = {
        {"ASCII at the prompt goes out as typed",
         {board(u"\r\n>>> "_s), keys(u"1+1"_s, "1+1"), keys(u"\r\n"_s, "\r\n")}},
        {"a character beyond ASCII mid-line: cancel, paste the line so far, run with Enter",
         {board(u">>> "_s), keys(u"print(\""_s, "print(\""), board(u"print(\""_s),
          keys(u"п"_s, "\x03\x05print(\"" + PE_UTF8), keys(u"р\")"_s, ER_UTF8 + "\")"),
          keys(u"\r\n"_s, "\x04\n"), board(u"\r\nпр\r\n>>> "_s), keys(u"x"_s, "x")}},
        {"a line that starts beyond ASCII needs no cancel",
         {board(u">>> "_s), keys(SMILE, "\x05" + SMILE_UTF8)}},
        {"echo still on its way does not matter",
         {board(u">>> "_s), keys(u"print("_s, "print("), board(u"pr"_s),
          keys(u"п"_s, "\x03\x05print(" + PE_UTF8)}},
        {"an emoji split over two key events goes out whole, and one Backspace removes it",
         {board(u">>> "_s), keys(SMILE.left(1), ""), keys(SMILE.mid(1), "\x05" + SMILE_UTF8),
          keys(u"\x08"_s, "\x03")}},
        {"Backspace while pasting types the shortened line again; at empty it cancels",
         {board(u">>> "_s), keys(u"ab"_s, "ab"),
          keys(u"п"_s, "\x03\x05"
                       "ab" +
                           PE_UTF8),
          keys(u"\x08"_s, "\x03\x05"
                          "ab"),
          keys(u"\x08\x08"_s, "\x03\x05"
                              "a\x03"),
          keys(u"р"_s, "\x05" + ER_UTF8)}},
        {"the board's own backspace echo is followed",
         {board(u">>> "_s), keys(u"ab\x08"_s, "ab\x08"), board(u"ab\x08\x1b[K"_s),
          keys(u"п"_s, "\x03\x05"
                       "a" +
                           PE_UTF8)}},
        {"a Backspace after four leading spaces removes all four, as the line editor does",
         {board(u">>> "_s), keys(u"    \x08"_s, "    \x08"), keys(u"п"_s, "\x05" + PE_UTF8)}},
        {"a continuation line is left alone (a cancel would lose the block)",
         {board(u">>> for i in x:\r\n... "_s), keys(u"п"_s, PE_UTF8)}},
        {"a program's input() prompt is left alone", {board(u"\r\nname? "_s), keys(u"п"_s, PE_UTF8)}},
        {"a line the prompt does not show is left alone",
         {board(u">>> 1+1"_s), keys(u"x"_s, "x"), keys(u"п"_s, PE_UTF8)}},
        {"after cursor movements the screen is not followed until the next line",
         {board(u">>> abc\x1b[2D"_s), keys(u"п"_s, PE_UTF8), board(u"\r\n>>> "_s),
          keys(u"п"_s, "\x05" + PE_UTF8)}},
        {"after Tab completion the line is unknown until Enter",
         {board(u">>> "_s), keys(u"pr\t"_s, "pr\t"), keys(u"п"_s, PE_UTF8), keys(u"\r\n"_s, "\r\n"),
          board(u"\r\n>>> "_s), keys(u"п"_s, "\x05" + PE_UTF8)}},
        {"a running program gets the bytes as they are",
         {board(u">>> "_s), program(u"п\r\n"_s, PE_UTF8 + "\r\n")}},
        {"Ctrl-C ends the paste; a soft reset cancels a paste first",
         {board(u">>> "_s), keys(u"п"_s, "\x05" + PE_UTF8), Step{Step::INTERRUPT, {}, {}},
          board(u"\r\n>>> "_s), keys(u"x"_s, "x"), Step{Step::SOFT_RESET, {}, ""}, board(u"\r\n>>> "_s),
          keys(u"п"_s, "\x05" + PE_UTF8), Step{Step::SOFT_RESET, {}, "\x03"}}},
    };
    for (const Case& c : cases) {
        ReplLineInput input;
        int index = 0;
        for (const Step& step : c.steps) {
            ++index;
            QByteArray bytes;
            switch (step.kind) {
            case Step::BOARD:
                input.note_output(step.text);
                continue;
            case Step::KEYS:
                bytes = input.encode(step.text);
                break;
            case Step::PROGRAM:
                bytes = input.encode(step.text, false);
                break;
            case Step::SOFT_RESET:
                bytes = input.before_soft_reset();
                break;
            case Step::INTERRUPT:
                input.reset();
                continue;
            }
            EXPECT_EQ(bytes.toHex(' ').toStdString(), step.expected.toHex(' ').toStdString())
                << c.what << ", step " << index;
        }
    }
}

} // namespace
} // namespace tavelo
