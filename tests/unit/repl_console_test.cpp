#include "ui/repl_console.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using tavelo::ReplConsole;

namespace {

// Records every signal the console emits, so a test can state that nothing else came out.
struct ConsoleSpies
{
    explicit ConsoleSpies(ReplConsole* console)
        : sent(console, &ReplConsole::send_text), interrupts(console, &ReplConsole::interrupt),
          resets(console, &ReplConsole::soft_reset)
    {}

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
    QKeyEvent press_event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press_event);
    QKeyEvent release_event(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release_event);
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
        ReplConsole console;
        for (const QString& piece : c.pieces) {
            console.append_output(piece);
        }
        EXPECT_EQ(console.toPlainText(), c.shown) << c.what;
        EXPECT_EQ(console.textCursor().position(), console.document()->characterCount() - 1) << c.what;
    }
}

TEST(ReplConsoleOutput, AppendsAtTheEndAfterTheUserClickedElsewhere)
{
    ReplConsole console;
    console.resize(400, 300);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    console.append_output("first line\r\nsecond line\r\n>>> ");

    // Click into the middle of the first line, as a user reading the output would.
    QTextCursor first_line(console.document()->firstBlock());
    first_line.setPosition(3);
    const QPoint inside_first_line = console.cursorRect(first_line).center();
    QTest::mouseClick(console.viewport(), Qt::LeftButton, Qt::NoModifier, inside_first_line);
    ASSERT_LT(console.textCursor().position(), 10);

    console.append_output("print(1)");
    EXPECT_EQ(console.toPlainText(), "first line\nsecond line\n>>> print(1)");

    // Again with a selection in the first line.
    QTextCursor selection(console.document()->firstBlock());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    console.setTextCursor(selection);
    console.append_output("\r\n1\r\n");
    EXPECT_EQ(console.toPlainText(), "first line\nsecond line\n>>> print(1)\n1\n");
    EXPECT_EQ(console.textCursor().position(), console.document()->characterCount() - 1);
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
    console.flush_output();
    console.verticalScrollBar()->setValue(0);
    console.append_output("tail");
    console.flush_output();
    QScrollBar* bar = console.verticalScrollBar();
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

    const int blocks = console.document()->blockCount();
    EXPECT_LE(blocks, ReplConsole::MAX_LINES);
    EXPECT_GE(blocks, ReplConsole::MAX_LINES - 1);
    // The newest output is kept whole; the oldest is what went.
    EXPECT_EQ(console.document()->lastBlock().text(), ">>> ");
    EXPECT_EQ(console.document()->lastBlock().previous().text(), QString("line %1").arg(total_lines - 1));
    const int first_kept = total_lines - blocks + 1;
    EXPECT_EQ(console.document()->firstBlock().text(), QString("line %1").arg(first_kept));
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
        everything += piece.left(piece.size() - 1);
    }
    // A line break that falls between the halves of a surrogate pair would corrupt the character.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");
    QString pairs;
    for (int i = 0; i < ReplConsole::MAX_LINE_CHARS; ++i) {
        pairs += emoji;
    }
    console.append_output(pairs);
    everything += pairs;
    console.flush_output();

    for (QTextBlock block = console.document()->firstBlock(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.text().size(), ReplConsole::MAX_LINE_CHARS + 1);
        EXPECT_FALSE(block.text().startsWith(QChar(emoji.at(1))));
    }
    EXPECT_GT(console.document()->blockCount(), 1);
    EXPECT_EQ(console.toPlainText().remove(QLatin1Char('\n')), everything);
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
    const QTextDocument* doc = console.document();
    EXPECT_EQ(doc->blockCount(), ReplConsole::MAX_LINES);
    EXPECT_EQ(doc->lastBlock().text(), "tail");
    EXPECT_EQ(doc->firstBlock().text(), "line 10001");
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        ASSERT_FALSE(block.text().contains("partial")) << block.blockNumber();
    }
}

TEST(ReplConsoleOutput, BurstIsGatheredAndShownSoonAfter)
{
    ReplConsole console;
    const QPlainTextEdit& view = console;
    // After a quiet spell output shows at once: an echoed key must not wait.
    console.append_output(">>> ");
    EXPECT_EQ(view.toPlainText(), ">>> ");
    // What follows within the interval is gathered and shown by the next flush without any call.
    console.append_output("x");
    console.append_output("=1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.toPlainText() == ">>> x=1"; }, 5000));
    EXPECT_EQ(console.textCursor().position(), 7);
}

TEST(ReplConsoleOutput, NoticesAndClearKeepTheirPlaceAfterGatheredOutput)
{
    ReplConsole console;
    console.append_output("hello");
    console.append_output(" board\r\n");
    console.appendPlainText("[program finished]");
    EXPECT_EQ(console.toPlainText(), "hello board\n\n[program finished]");

    console.append_output(">>> ");
    console.append_output("gathered");
    console.clear();
    EXPECT_TRUE(console.toPlainText().isEmpty());
    QTest::qWait(3 * ReplConsole::FLUSH_INTERVAL_MS);
    EXPECT_TRUE(console.toPlainText().isEmpty());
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
        EXPECT_EQ(console.toPlainText(), ">>> ") << c.what;
        EXPECT_EQ(console.textCursor().position(), 4) << c.what;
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
    EXPECT_EQ(spies.sent_texts(), (QStringList{"x", "=", "1", "\r\n"}));
    EXPECT_TRUE(console.toPlainText().isEmpty());

    console.append_output("x=1\r\n>>> ");
    EXPECT_EQ(console.toPlainText(), "x=1\n>>> ");

    QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&console, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(spies.interrupts.count(), 1);
    EXPECT_EQ(spies.resets.count(), 1);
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
    QApplication::clipboard()->setText("before");

    QTextCursor selection(console.document()->firstBlock());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    console.setTextCursor(selection);
    {
        ConsoleSpies spies(&console);
        QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "Traceback: boom");
        EXPECT_EQ(spies.interrupts.count(), 0);
        EXPECT_EQ(spies.sent.count(), 0);
        EXPECT_EQ(spies.resets.count(), 0);
    }

    QTextCursor no_selection = console.textCursor();
    no_selection.clearSelection();
    console.setTextCursor(no_selection);
    QApplication::clipboard()->setText("untouched");
    {
        ConsoleSpies spies(&console);
        QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(spies.interrupts.count(), 1);
        EXPECT_EQ(spies.sent.count(), 0);
        EXPECT_EQ(spies.resets.count(), 0);
        EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    }
    EXPECT_EQ(console.toPlainText(), "Traceback: boom\n>>> ");
}

TEST(ReplConsoleLook, FontSizeKeepsTheFamily)
{
    ReplConsole console;
    EXPECT_EQ(console.font().pointSize(), 12);
    EXPECT_EQ(console.font().families().value(0), "Menlo");
    console.set_font_size(17);
    EXPECT_EQ(console.font().pointSize(), 17);
    EXPECT_EQ(console.font().families(), (QStringList{"Menlo", "Consolas", "Monospace"}));
    EXPECT_EQ(console.font().styleHint(), QFont::Monospace);
}
