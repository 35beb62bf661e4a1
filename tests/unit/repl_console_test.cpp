/*
 * Exercises ReplConsole through its public surface: output pieces fed to append_output are
 * normalised, gathered and shown in a view that callers get only as const, and key presses become
 * send_text, interrupt or soft_reset signals instead of local edits. Output after a quiet spell
 * shows at once, later pieces wait for a flush timer or an explicit flush_output, and append_line
 * and clear_console must keep their order relative to gathered text. ConsoleSpies records every
 * signal so a test can prove nothing else came out, and press delivers keys synchronously.
 * Compile-time checks keep the view's own append, clear and text out of reach.
 */
#include "ui/repl_console.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <type_traits>

using tavelo::ReplConsole;

namespace {

// Records every signal the console emits, so a test can state that nothing else came out.
struct ConsoleSpies
{
    // Each spy records only the emissions that happen after it is constructed, so tests build the
    // spies after any setup output.
    explicit ConsoleSpies(ReplConsole* console)
        : sent(console, &ReplConsole::send_text), interrupts(console, &ReplConsole::interrupt),
          resets(console, &ReplConsole::soft_reset)
    {}

    // Returns the first argument of each send_text emission in order; typing "x=1" and Return
    // gives {"x", "=", "1", "\r\n"}.
    QStringList sent_texts() const
    {
        QStringList texts;
        for (const auto& args : sent) {
            texts << args.at(0).toString();
        }
        return texts;
    }

    QSignalSpy sent;
    QSignalSpy interrupts;
    QSignalSpy resets;
};

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // sendEvent delivers the press and then the release straight to the target, before it returns,
    // bypassing focus and the event queue, so the widget need not be shown and the spies are up to
    // date as soon as press returns.
    QKeyEvent press_event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press_event);
    QKeyEvent release_event(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release_event);
}

// A selection or a click made by the user: the console's own operations never move the cursor, so the
// test moves it the way the user's mouse would, on the view itself.
void user_sets_cursor(ReplConsole& console, const QTextCursor& cursor)
{
    // view() hands out only a const pointer, which is what stops callers writing to the view, so
    // the test has to cast it away to play the user's mouse.
    const_cast<QPlainTextEdit*>(console.view())->setTextCursor(cursor);
}

} // namespace

TEST(ReplConsoleOutput, NormalisesLineEndsAcrossPieces)
{
    struct Case
    {
        const char* what;
        QStringList pieces;
        QString shown;
    };
    // Each case feeds its pieces in separate calls, so a CR at the end of one piece and an LF at
    // the start of the next must still make one line break ("50%\r", "\n" gives "50%\n"). A lone
    // CR is dropped rather than returning to the line start ("abc\r", "X" gives "abcX"), and
    // backspace bytes are kept as they are.
    const Case cases[] = {
        {"CR LF becomes one line break", {"a\r\nb"}, "a\nb"},
        {"CR LF split between pieces", {"50%\r", "\n"}, "50%\n"},
        {"CR LF split before more text", {"a\r", "\nb"}, "a\nb"},
        {"lone CR does not return to the line start", {"abc\r", "X"}, "abcX"},
        {"CR CR LF", {"a\r\r\nb"}, "a\nb"},
        {"pieces continue the last line", {"ab", "cd\n", "e"}, "abcd\ne"},
        {"line editor backspaces pass unchanged", {">>> x", "\x08 \x08"}, ">>> x\x08 \x08"},
        {"UTF-8 text", {"Привет, плата\r\n"}, "Привет, плата\n"},
    };
    for (const Case& c : cases) {
        // A fresh console for each case, so a CR left pending by one case cannot reach the next.
        ReplConsole console;
        for (const QString& piece : c.pieces) {
            console.append_output(piece);
        }
        EXPECT_EQ(console.console_text(), c.shown) << c.what;
        // characterCount includes the document's closing paragraph separator, so characterCount()
        // - 1 is the position just after the last character.
        EXPECT_EQ(console.view()->textCursor().position(), console.view()->document()->characterCount() - 1)
            << c.what;
    }
}

TEST(ReplConsoleOutput, AppendsAtTheEndAfterTheUserClickedElsewhere)
{
    ReplConsole console;
    console.resize(400, 300);
    console.show();
    // The view must be laid out on screen before a click can be aimed at a pixel position in its
    // text.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    console.append_output("first line\r\nsecond line\r\n>>> ");

    // Click into the middle of the first line, as a user reading the output would.
    QTextCursor first_line(console.view()->document()->firstBlock());
    first_line.setPosition(3);
    const QPoint inside_first_line = console.view()->cursorRect(first_line).center();
    QTest::mouseClick(console.view()->viewport(), Qt::LeftButton, Qt::NoModifier, inside_first_line);
    // "first line" is 10 characters long, so this confirms that the click really put the cursor
    // inside the first line before the append.
    ASSERT_LT(console.view()->textCursor().position(), 10);

    console.append_output("print(1)");
    // The new text lands at the end of the document, not at the clicked position.
    EXPECT_EQ(console.console_text(), "first line\nsecond line\n>>> print(1)");

    // Again with a selection in the first line.
    QTextCursor selection(console.view()->document()->firstBlock());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    user_sets_cursor(console, selection);
    console.append_output("\r\n1\r\n");
    EXPECT_EQ(console.console_text(), "first line\nsecond line\n>>> print(1)\n1\n");
    // After the append the user's selection is gone and the cursor is back at the end.
    EXPECT_EQ(console.view()->textCursor().position(), console.view()->document()->characterCount() - 1);
}

TEST(ReplConsoleOutput, ScrollsToTheNewOutput)
{
    ReplConsole console;
    console.resize(400, 200);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    for (int i = 0; i < 200; ++i) {
        console.append_output(QString("line %1\r\n").arg(i));
    }
    // flush_output shows the gathered output now instead of waiting for the timer.
    console.flush_output();
    console.view()->verticalScrollBar()->setValue(0);
    console.append_output("tail");
    console.flush_output();
    QScrollBar* bar = console.view()->verticalScrollBar();
    // A maximum above zero proves that the 200 lines overflow the view; otherwise value == maximum
    // would pass with nothing to scroll.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(ReplConsoleOutput, ScrollbackStaysBoundedAfterFiftyThousandLines)
{
    ReplConsole console;
    const int total_lines = 50000;
    QString piece;
    for (int i = 0; i < total_lines; ++i) {
        piece += QString("line %1\r\n").arg(i);
        if (i % 100 == 99) {
            console.append_output(piece);
            piece.clear();
        }
    }
    console.append_output(">>> ");
    console.flush_output();

    const int blocks = console.view()->document()->blockCount();
    EXPECT_LE(blocks, ReplConsole::MAX_LINES);
    // The check accepts either MAX_LINES or MAX_LINES - 1 blocks after trimming.
    EXPECT_GE(blocks, ReplConsole::MAX_LINES - 1);
    // The newest output is kept whole; the oldest is what went.
    EXPECT_EQ(console.view()->document()->lastBlock().text(), ">>> ");
    EXPECT_EQ(console.view()->document()->lastBlock().previous().text(),
              QString("line %1").arg(total_lines - 1));
    const int first_kept = total_lines - blocks + 1;
    EXPECT_EQ(console.view()->document()->firstBlock().text(), QString("line %1").arg(first_kept));
}

TEST(ReplConsoleOutput, EndlessLineIsBrokenIntoBoundedLinesWithoutLosingText)
{
    ReplConsole console;
    // A board printing dots without a line feed, with a progress redraw in between.
    QString everything;
    for (int i = 0; i < 300; ++i) {
        const QString piece =
            QString(97, QLatin1Char('.')) + QString("%1%\r").arg(i % 100, 2, 10, QLatin1Char('0'));
        console.append_output(piece);
        // The expected text leaves out the CR, which the console drops.
        everything += piece.left(piece.size() - 1);
    }
    // A line break that falls between the halves of a surrogate pair would corrupt the character.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");
    QString pairs;
    // MAX_LINE_CHARS emoji make 2 * MAX_LINE_CHARS UTF-16 code units, more than one line holds, so
    // at least one break must fall inside the run.
    for (int i = 0; i < ReplConsole::MAX_LINE_CHARS; ++i) {
        pairs += emoji;
    }
    console.append_output(pairs);
    everything += pairs;
    console.flush_output();

    for (QTextBlock block = console.view()->document()->firstBlock(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.text().size(), ReplConsole::MAX_LINE_CHARS + 1);
        // emoji.at(1) is the second code unit of the pair; no block may begin with it, or a break
        // split a pair.
        EXPECT_FALSE(block.text().startsWith(QChar(emoji.at(1))));
    }
    EXPECT_GT(console.view()->document()->blockCount(), 1);
    // The input has no line feeds, so removing every '\n' must give back all the input except the
    // CRs, showing that breaks were added and nothing was lost.
    EXPECT_EQ(console.console_text().remove(QLatin1Char('\n')), everything);
}

TEST(ReplConsoleOutput, FloodKeepsTheNewestLinesWithoutJoiningAcrossTheGap)
{
    ReplConsole console;
    console.append_output("partial");
    QString flood;
    for (int i = 0; i < 20000; ++i) {
        flood += QString("line %1\r\n").arg(i);
    }
    console.append_output(flood + "tail");
    console.flush_output();

    // The newest lines of "partialline 0\nline 1\n...\nline 19999\ntail".
    const QTextDocument* doc = console.view()->document();
    EXPECT_EQ(doc->blockCount(), ReplConsole::MAX_LINES);
    EXPECT_EQ(doc->lastBlock().text(), "tail");
    EXPECT_EQ(doc->firstBlock().text(), "line 10001");
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        // ASSERT stops at the first bad block instead of reporting thousands.
        ASSERT_FALSE(block.text().contains("partial")) << block.blockNumber();
    }
}

TEST(ReplConsoleOutput, BurstIsGatheredAndShownSoonAfter)
{
    ReplConsole console;
    const QPlainTextEdit& view = *console.view();
    // After a quiet spell output shows at once: an echoed key must not wait.
    console.append_output(">>> ");
    EXPECT_EQ(view.toPlainText(), ">>> ");
    // What follows within the interval is gathered and shown by the next flush without any call.
    console.append_output("x");
    console.append_output("=1");
    // qWaitFor runs the event loop so the flush timer can fire, and gives up after 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.toPlainText() == ">>> x=1"; }, 5000));
    // 7 is the length of ">>> x=1", so the cursor ends up at the end.
    EXPECT_EQ(console.view()->textCursor().position(), 7);
}

TEST(ReplConsoleOutput, NoticesAndClearKeepTheirPlaceAfterGatheredOutput)
{
    ReplConsole console;
    console.append_output("hello");
    console.append_output(" board\r\n");
    console.append_line("[program finished]");
    // append_line starts a new line even after output that already ended with one, which leaves an
    // empty line between them.
    EXPECT_EQ(console.console_text(), "hello board\n\n[program finished]");

    console.append_output(">>> ");
    console.append_output("gathered");
    console.clear_console();
    EXPECT_TRUE(console.console_text().isEmpty());
    // Waits three flush intervals so a timer still holding "gathered" would have shown it; the
    // text stays empty because clear dropped the gathered output rather than delaying it.
    QTest::qWait(3 * ReplConsole::FLUSH_INTERVAL_MS);
    EXPECT_TRUE(console.console_text().isEmpty());
}

// The text view's own append, clear and text would skip the gathered output; no caller can reach them,
// neither on the console nor through a base class.
template <typename T>
concept ViewAppendReachable = requires(T& c)
{
    // Each concept holds only when its expression compiles for T.
    c.appendPlainText(QString());
};
template <typename T>
concept ViewClearReachable = requires(T& c)
{
    c.clear();
};
template <typename T>
concept ViewTextReachable = requires(T& c)
{
    c.toPlainText();
};
template <typename T>
concept ViewWritable = requires(T& c)
{
    // Holds only if view() returns a pointer through which the non-const clear() can be called.
    c.view()->clear();
};
// Not deriving from QPlainTextEdit keeps the base class's public members away from callers.
static_assert(!std::is_base_of_v<QPlainTextEdit, ReplConsole>);
static_assert(!ViewAppendReachable<ReplConsole> && !ViewClearReachable<ReplConsole> &&
              !ViewTextReachable<ReplConsole> && !ViewWritable<ReplConsole>);
// The checks themselves tell a reachable operation from an unreachable one.
static_assert(ViewAppendReachable<QPlainTextEdit> && ViewClearReachable<QPlainTextEdit> &&
              ViewTextReachable<QPlainTextEdit>);

TEST(ReplConsoleOutput, ClearButtonDropsGatheredOutputAndMarkersFollowEarlierOutput)
{
    ReplConsole console;
    QPushButton clear_button;
    QObject::connect(&clear_button, &QPushButton::clicked, &console, &ReplConsole::clear_console);

    console.append_output(">>> ");
    console.append_output("still gathered\r\n");
    // Makes sure something is really gathered, or the click below would prove nothing.
    ASSERT_GT(console.gathered_chars(), 0);
    clear_button.click();
    EXPECT_EQ(console.gathered_chars(), 0);
    QTest::qWait(3 * ReplConsole::FLUSH_INTERVAL_MS);
    // Both the ">>> " shown at once and the gathered line are gone.
    EXPECT_TRUE(console.view()->toPlainText().isEmpty());

    console.append_output("a");
    console.append_output("b\r\n");
    console.append_line("[marker]");
    console.append_output("c");
    // "c" continues on the marker's line: append_line puts a break before its text but none after
    // it.
    EXPECT_EQ(console.console_text(), "ab\n\n[marker]c");
}

TEST(ReplConsoleOutput, GatheredOutputStaysBoundedDuringAFlood)
{
    ReplConsole console;
    console.append_output("start\r\n");
    // Pieces arrive faster than any flush: no event is handled between them, as in a flood that keeps
    // the GUI thread busy. Short lines, then long ones that the line bound breaks up.
    const QString short_lines = QString("t: 21.5\r\n").repeated(500);
    const QString long_lines =
        (QString(3 * ReplConsole::MAX_LINE_CHARS, QLatin1Char('x')) + "\r\n").repeated(40);
    int most_lines = 0;
    qsizetype most_chars = 0;
    for (int i = 0; i < 200; ++i) {
        console.append_output(i % 4 == 0 ? short_lines : long_lines);
        most_lines = std::max(most_lines, console.gathered_lines());
        most_chars = std::max(most_chars, console.gathered_chars());
        // The bounds are checked after every piece, not only at the end.
        ASSERT_LE(console.gathered_lines(), ReplConsole::MAX_GATHERED_LINES) << i;
        ASSERT_LE(console.gathered_chars(), ReplConsole::MAX_GATHERED_CHARS) << i;
    }
    // The bound was reached, not merely never approached.
    EXPECT_GT(most_lines, ReplConsole::MAX_LINES);
    EXPECT_GT(most_chars, qsizetype(ReplConsole::MAX_LINES) * ReplConsole::MAX_LINE_CHARS / 2);

    console.append_output("end");
    console.flush_output();
    EXPECT_EQ(console.gathered_lines(), 0);
    // A flush empties what was gathered and leaves exactly MAX_LINES blocks, ending with the
    // newest text.
    EXPECT_EQ(console.view()->document()->blockCount(), ReplConsole::MAX_LINES);
    EXPECT_EQ(console.view()->document()->lastBlock().text(), "end");
}

TEST(ReplConsoleKeys, KeyTable)
{
    struct Case
    {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QStringList sent;
        int interrupts;
        int resets;
    };
    // Text keys go out as typed; Return and keypad Enter send "\r\n"; Backspace sends "\x08" even
    // without event text. Ctrl+C interrupts, even with a Cyrillic key code, and Ctrl+D resets,
    // even without text; neither sends text. Other control characters such as Ctrl+A go to the
    // board, and keys with no text send nothing.
    const Case cases[] = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", {"a"}, 0, 0},
        {"capital letter", Qt::Key_A, Qt::ShiftModifier, "A", {"A"}, 0, 0},
        {"Cyrillic letter", 0x0416 /* Ж */, Qt::NoModifier, "ж", {"ж"}, 0, 0},
        {"space", Qt::Key_Space, Qt::NoModifier, " ", {" "}, 0, 0},
        {"tab completes on the board", Qt::Key_Tab, Qt::NoModifier, "\t", {"\t"}, 0, 0},
        {"Return", Qt::Key_Return, Qt::NoModifier, "\r", {"\r\n"}, 0, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", {"\r\n"}, 0, 0},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\x08", {"\x08"}, 0, 0},
        {"Backspace without text", Qt::Key_Backspace, Qt::NoModifier, "", {"\x08"}, 0, 0},
        {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, "\x03", {}, 1, 0},
        {"Ctrl+C on a Cyrillic layout", 0x0421 /* С */, Qt::ControlModifier, "\x03", {}, 1, 0},
        {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, "\x04", {}, 0, 1},
        {"Ctrl+D without text", Qt::Key_D, Qt::ControlModifier, "", {}, 0, 1},
        {"Ctrl+A goes to the board", Qt::Key_A, Qt::ControlModifier, "\x01", {"\x01"}, 0, 0},
        {"arrow", Qt::Key_Left, Qt::NoModifier, "", {}, 0, 0},
        {"function key", Qt::Key_F5, Qt::NoModifier, "", {}, 0, 0},
        {"modifier alone", Qt::Key_Shift, Qt::ShiftModifier, "", {}, 0, 0},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, "", {}, 0, 0},
    };
    for (const Case& c : cases) {
        ReplConsole console;
        console.append_output(">>> ");
        ConsoleSpies spies(&console);
        press(&console, c.key, c.modifiers, c.text);
        EXPECT_EQ(spies.sent_texts(), c.sent) << c.what;
        EXPECT_EQ(spies.interrupts.count(), c.interrupts) << c.what;
        EXPECT_EQ(spies.resets.count(), c.resets) << c.what;
        // No local echo and no local editing.
        EXPECT_EQ(console.console_text(), ">>> ") << c.what;
        // The cursor stays at 4, the end of ">>> ": keys neither echo nor edit locally.
        EXPECT_EQ(console.view()->textCursor().position(), 4) << c.what;
    }
}

TEST(ReplConsoleKeys, TypingThroughQTestEmitsOnceAndShowsNothingUntilEchoed)
{
    ReplConsole console;
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    ConsoleSpies spies(&console);

    QTest::keyClicks(&console, "x=1");
    QTest::keyClick(&console, Qt::Key_Return);
    // Each character is sent once even though QTest sends a press and a release for it.
    EXPECT_EQ(spies.sent_texts(), (QStringList{"x", "=", "1", "\r\n"}));
    EXPECT_TRUE(console.console_text().isEmpty());

    console.append_output("x=1\r\n>>> ");
    EXPECT_EQ(console.console_text(), "x=1\n>>> ");

    QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&console, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(spies.interrupts.count(), 1);
    EXPECT_EQ(spies.resets.count(), 1);
    // Still four sends: Ctrl+C and Ctrl+D only emit interrupt and soft_reset.
    EXPECT_EQ(spies.sent.count(), 4);
}

TEST(ReplConsoleKeys, TabGoesToTheBoardNotToTheNextWidget)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* console = new ReplConsole;
    layout->addWidget(console);
    layout->addWidget(new QLineEdit);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    console->setFocus();
    ASSERT_TRUE(console->hasFocus());
    ConsoleSpies spies(console);

    // Without the console handling Tab itself, Tab would move focus on to the QLineEdit.
    QTest::keyClick(console, Qt::Key_Tab);
    EXPECT_EQ(spies.sent_texts(), QStringList{"\t"});
    EXPECT_TRUE(console->hasFocus());
}

TEST(ReplConsoleKeys, CtrlCCopiesASelectionAndInterruptsOtherwise)
{
    ReplConsole console;
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    console.append_output("Traceback: boom\r\n>>> ");
    // The clipboard is seeded first so the check below shows that the copy really wrote it.
    QApplication::clipboard()->setText("before");

    QTextCursor selection(console.view()->document()->firstBlock());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    user_sets_cursor(console, selection);
    {
        ConsoleSpies spies(&console);
        QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "Traceback: boom");
        EXPECT_EQ(spies.interrupts.count(), 0);
        EXPECT_EQ(spies.sent.count(), 0);
        EXPECT_EQ(spies.resets.count(), 0);
    }

    QTextCursor no_selection = console.view()->textCursor();
    no_selection.clearSelection();
    user_sets_cursor(console, no_selection);
    // With no selection, Ctrl+C must interrupt and leave the clipboard alone.
    QApplication::clipboard()->setText("untouched");
    {
        ConsoleSpies spies(&console);
        QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(spies.interrupts.count(), 1);
        EXPECT_EQ(spies.sent.count(), 0);
        EXPECT_EQ(spies.resets.count(), 0);
        EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    }
    EXPECT_EQ(console.console_text(), "Traceback: boom\n>>> ");
}

TEST(ReplConsoleLook, FontSizeKeepsTheFamily)
{
    ReplConsole console;
    EXPECT_EQ(console.font().pointSize(), 12);
    EXPECT_EQ(console.font().families().value(0), "Menlo");
    console.set_font_size(17);
    EXPECT_EQ(console.font().pointSize(), 17);
    // set_font_size changes only the size: the family list and the Monospace style hint stay.
    EXPECT_EQ(console.font().families(), (QStringList{"Menlo", "Consolas", "Monospace"}));
    EXPECT_EQ(console.font().styleHint(), QFont::Monospace);
}

TEST(ReplConsoleLook, TheViewDrawsInTheConsoleFontUnderTheApplicationTheme)
{
    // The text is drawn by the inner view, which has a style sheet of its own: the font must reach it
    // there, not only the console widget around it.
    tavelo::apply_theme(qApp, QStringLiteral("dark"));
    ReplConsole console;
    console.set_font_size(17);
    console.show();
    const QFont drawn = console.view()->font();
    EXPECT_EQ(drawn.pointSize(), 17);
    EXPECT_EQ(drawn.families().value(0), "Menlo");
    EXPECT_EQ(drawn.styleHint(), QFont::Monospace);
    // qApp is shared by all tests, so its style sheet is cleared again.
    qApp->setStyleSheet(QString());
}
