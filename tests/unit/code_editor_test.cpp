/*
 * Widget tests for CodeEditor and the PythonHighlighter it owns. They cover default look and
 * settings, the width of the line-number gutter, Return, Enter and Tab handling with automatic
 * indent, the current-line band, font resizing, token colours, and how much of the view a
 * keystroke repaints. Colours are read back from the format ranges the highlighter leaves in each
 * block's layout, and multi-line triple-quoted strings are checked through each block's userState.
 * Tests that paint show the editor and wait until the window is exposed before grabbing pixels
 * from the widget or the screen.
 */
#include "support/startup_example.h"
#include "ui/code_editor.h"
#include "ui/python_highlighter.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

using tavelo::CodeEditor;
using tavelo::PythonHighlighter;

namespace {

// Lines are "x0 = 0", "x1 = 1", … joined without a trailing newline, so blockCount equals count.
QString numbered_lines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines << QStringLiteral("x%1 = %1").arg(i);
    }
    return lines.join(u'\n');
}

QColor token_color(const char* category)
{
    // Looks up the palette's colour name for a token category, such as "keyword", and turns it
    // into a QColor.
    return QColor(tavelo::token_colors().value(QString::fromLatin1(category)));
}

// The format the highlighter gave the character at (line, column); an empty format where it gave none.
QTextCharFormat format_at(const CodeEditor& editor, int line, int column)
{
    // Reads the ranges the highlighter applied to the block's layout rather than the document's
    // own character formats.
    const QTextBlock block = editor.document()->findBlockByNumber(line);
    QTextCharFormat found;
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        if (column >= r.start && column < r.start + r.length) {
            found = r.format; // later ranges win, as when the layout draws them
        }
    }
    return found;
}

QColor color_at(const CodeEditor& editor, int line, int column)
{
    const QTextCharFormat f = format_at(editor, line, column);
    // Gives an invalid QColor when no foreground was set; the tests read that as "keeps the
    // editor's text colour".
    return f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor();
}

// Column of the first occurrence of `needle` on `line`.
int col(const CodeEditor& editor, int line, const char* needle)
{
    // A missing needle makes indexOf return -1; the EXPECT reports it, but the -1 is still
    // returned to the caller.
    const int c =
        static_cast<int>(editor.document()->findBlockByNumber(line).text().indexOf(QLatin1String(needle)));
    EXPECT_GE(c, 0) << needle;
    return c;
}

// Where the text area starts, measured from the editor's contents: the gutter lies to its left.
int text_area_left(const CodeEditor& editor)
{
    // The tests expect this difference to equal line_number_area_width(), meaning the text starts
    // right after the gutter.
    return editor.viewport()->geometry().left() - editor.contentsRect().left();
}

int nine_width(const CodeEditor& editor)
{
    // The gutter is sized in widths of the digit '9'.
    return editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void put_cursor(CodeEditor& editor, int line, int column)
{
    // Starts at the line's first character and steps right column times.
    QTextCursor c(editor.document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
    editor.setTextCursor(c);
}

} // namespace

TEST(CodeEditor, ConstructionLooksAsDesigned)
{
    CodeEditor editor;
    EXPECT_EQ(editor.theme(), "dark");
    EXPECT_EQ(editor.font().pointSize(), CodeEditor::DEFAULT_FONT_POINTS);
    EXPECT_EQ(editor.font().families(), (QStringList{"Menlo", "Consolas", "Monospace"}));
    EXPECT_EQ(editor.lineWrapMode(), QPlainTextEdit::NoWrap);
    // A tab stop is four space widths in the editor's font.
    EXPECT_DOUBLE_EQ(editor.tabStopDistance(), 4 * QFontMetricsF(editor.font()).horizontalAdvance(u' '));
    EXPECT_EQ(editor.styleSheet(),
              QStringLiteral("QPlainTextEdit { background:#1b1f2b; color:#cdd3e1; border:none; "
                             "border-radius:0; selection-background-color:#34507a; }"));
    EXPECT_EQ(text_area_left(editor), editor.line_number_area_width());
    ASSERT_NE(editor.highlighter(), nullptr);
    // The highlighter works on the editor's own document, not on a copy.
    EXPECT_EQ(editor.highlighter()->document(), editor.document());

    // The light theme changes nothing in the editor.
    CodeEditor light(nullptr, QStringLiteral("light"));
    EXPECT_EQ(light.theme(), "light");
    EXPECT_EQ(light.styleSheet(), editor.styleSheet());
}

TEST(CodeEditor, GutterWidthFollowsDigitCount)
{
    CodeEditor editor;
    const int nine = nine_width(editor);
    ASSERT_GT(nine, 0);
    // Even an empty editor reserves two digits, so its width is 12 px plus two '9' widths.
    EXPECT_EQ(editor.line_number_area_width(), 12 + 2 * nine); // one empty line
    // Pairs of line count and digit count: 9 and 99 lines both give two digits, 100 and 999 give
    // three, and 1000 gives four. With a '9' of 7 px, 1000 lines gives 12 + 4·7 = 40 px.
    const std::vector<std::pair<int, int>> cases = {{9, 2}, {99, 2}, {100, 3}, {999, 3}, {1000, 4}};
    for (const auto& [lines, digits] : cases) {
        editor.setPlainText(numbered_lines(lines));
        ASSERT_EQ(editor.blockCount(), lines);
        EXPECT_EQ(editor.line_number_area_width(), 12 + digits * nine) << lines << " lines";
        EXPECT_EQ(text_area_left(editor), 12 + digits * nine) << lines << " lines";
    }

    // The text area moves over as soon as the hundredth line exists, without waiting for a repaint.
    editor.setPlainText(numbered_lines(99));
    EXPECT_EQ(text_area_left(editor), 12 + 2 * nine);
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("\nx = 100"));
    EXPECT_EQ(text_area_left(editor), 12 + 3 * nine);
    // Removing it narrows the gutter again.
    QTextCursor tail(editor.document()->findBlockByNumber(98));
    tail.movePosition(QTextCursor::EndOfBlock);
    tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    tail.removeSelectedText();
    EXPECT_EQ(editor.blockCount(), 99);
    EXPECT_EQ(text_area_left(editor), 12 + 2 * nine);
}

TEST(CodeEditor, GutterPaintsNumbersOnItsOwnBackground)
{
    CodeEditor editor;
    editor.resize(400, 300);
    editor.setPlainText(QStringLiteral("a = 1\nb = 2\nc = 3"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QImage image = editor.grab().toImage();
    // Logical coordinates are scaled by this ratio to reach device pixels in the grabbed image.
    const qreal dpr = image.devicePixelRatio();
    const QColor gutter_bg(tavelo::ED_GUT);
    const int width = editor.line_number_area_width();
    const int line_height = editor.fontMetrics().height();

    auto count_ink = [&](int y_from, int y_to) {
        int ink = 0;
        for (int y = y_from; y < y_to; ++y) {
            // Scans the gutter except its last GUTTER_GAP_PX columns, the gap before the text.
            for (int x = 0; x < width - CodeEditor::GUTTER_GAP_PX; ++x) {
                if (image.pixelColor(int(x * dpr), int(y * dpr)) != gutter_bg) {
                    ++ink;
                }
            }
        }
        return ink;
    };
    // Bottom-left corner, well below the third line, still shows the gutter's background.
    EXPECT_EQ(image.pixelColor(1, image.height() - 2), gutter_bg);
    EXPECT_GT(count_ink(0, 3 * line_height), 0) << "line numbers drawn";
    // From four line heights down to 4 px above the bottom there must be no ink, since only three
    // lines exist.
    EXPECT_EQ(count_ink(4 * line_height, 300 - 4), 0) << "nothing below the last line";
    // The text area beside it has the editor's background.
    EXPECT_EQ(image.pixelColor(int((width + 200) * dpr), image.height() - 2), QColor(tavelo::ED_BG));
}

TEST(CodeEditor, EnterIndents)
{
    struct Case
    {
        const char* line;
        int cursor; // -1: end of line
        const char* new_line;
    };
    // "    if x:" keeps its four spaces and adds four for the colon, giving eight. "\tx = 1" gives
    // no indent, since tabs are not counted. For "def f():" with the cursor at 5, the colon at the
    // line's end still adds four spaces, and "():" moves down behind them.
    const std::vector<Case> cases = {
        {"    if x:", -1, "        "},
        {"    x = 1", -1, "    "},
        {"\tx = 1", -1, ""},
        {"\tif x:", -1, "    "},        // tabs are not counted, the colon still is
        {"def f():", 5, "    ():"},     // the whole line decides, not what stands before the cursor
        {"while True:   ", -1, "    "}, // trailing white space ignored
        {"  return x", -1, "  "},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        CodeEditor editor;
        const QString line = QString::fromUtf8(c.line);
        editor.setPlainText(line);
        put_cursor(editor, 0, c.cursor < 0 ? int(line.size()) : c.cursor);
        QTest::keyClick(&editor, Qt::Key_Return);
        ASSERT_EQ(editor.blockCount(), 2) << c.line;
        EXPECT_EQ(editor.document()->findBlockByNumber(1).text(), QString::fromUtf8(c.new_line)) << c.line;
        EXPECT_EQ(editor.textCursor().blockNumber(), 1);
        // The cursor ends after the new indent; in the mid-line case that is just before '(',
        // column 4.
        EXPECT_EQ(editor.textCursor().positionInBlock(), c.cursor < 0
                                                             ? QString::fromUtf8(c.new_line).size()
                                                             : QString::fromUtf8(c.new_line).indexOf(u'('))
            << c.line;
    }
}

TEST(CodeEditor, EnterOnTheLastVisibleLineBringsTheNewLineIntoView)
{
    CodeEditor editor;
    editor.resize(400, 200);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setPlainText(numbered_lines(60) + QStringLiteral("\nif x:"));

    for (const bool at_end : {false, true}) {
        // The last line wholly in view, scrolled to the top; or the document's last line, scrolled to it.
        int line = 0;
        if (at_end) {
            line = editor.blockCount() - 1;
            put_cursor(editor, line, 0);
            editor.ensureCursorVisible();
        } else {
            editor.verticalScrollBar()->setValue(0);
            const int viewport_height = editor.viewport()->height();
            // Finds the last line whose cursor rectangle still ends inside the viewport while
            // scrolled to the top.
            for (QTextBlock b = editor.document()->firstBlock(); b.isValid(); b = b.next()) {
                if (editor.cursorRect(QTextCursor(b)).bottom() > viewport_height) {
                    break;
                }
                line = b.blockNumber();
            }
            put_cursor(editor, line, 0);
        }
        QTextCursor end_of_line = editor.textCursor();
        end_of_line.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(end_of_line);
        const QRect before = editor.cursorRect();
        // The test only makes sense if the cursor starts inside the view.
        ASSERT_LE(before.bottom(), editor.viewport()->height()) << at_end;

        QTest::keyClick(&editor, Qt::Key_Return);
        ASSERT_EQ(editor.textCursor().blockNumber(), line + 1) << at_end;
        const QRect after = editor.cursorRect();
        EXPECT_GE(after.top(), 0) << at_end;
        EXPECT_LE(after.bottom(), editor.viewport()->height()) << at_end;
        // The new line can only be in view if the editor scrolled down.
        EXPECT_GT(editor.verticalScrollBar()->value(), 0) << at_end;
    }
}

TEST(CodeEditor, EnterVariants)
{
    CodeEditor editor;
    // The keypad's Enter behaves like Return.
    editor.setPlainText(QStringLiteral("for i in x:"));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClick(&editor, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(editor.toPlainText(), "for i in x:\n    ");

    // A selection is replaced by the line break, and the indent still comes from the whole line.
    editor.setPlainText(QStringLiteral("    value = 1"));
    QTextCursor sel(editor.document());
    sel.setPosition(4);
    sel.setPosition(9, QTextCursor::KeepAnchor);
    editor.setTextCursor(sel);
    QTest::keyClick(&editor, Qt::Key_Return);
    // Positions 4–9 select "value". The indent comes from the whole line "    value = 1", which
    // has four spaces and no colon. The second line becomes four spaces plus " = 1".
    EXPECT_EQ(editor.toPlainText(), "    \n     = 1");

    // Line break and indent are undone together.
    editor.setPlainText(QStringLiteral("if ok:"));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(editor.toPlainText(), "if ok:\n    ");
    editor.undo();
    // One undo removes both the line break and the indent.
    EXPECT_EQ(editor.toPlainText(), "if ok:");

    // Shift+Enter starts a real new line too, not a soft break inside this one.
    editor.setPlainText(QStringLiteral("  x"));
    editor.moveCursor(QTextCursor::End);
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(editor.blockCount(), 2);
    EXPECT_EQ(editor.toPlainText(), "  x\n  ");

    // Tab types spaces to the next indent stop, never a tab character; other keys type as usual.
    editor.setPlainText(QString());
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClicks(&editor, QStringLiteral("y"));
    // From an empty line, Tab inserts four spaces.
    EXPECT_EQ(editor.toPlainText(), "    y");

    // A read-only editor takes no line break and no indent.
    editor.setPlainText(QStringLiteral("    if x:"));
    editor.moveCursor(QTextCursor::End);
    editor.setReadOnly(true);
    QTest::keyClick(&editor, Qt::Key_Return);
    // The typed Return is ignored entirely in read-only mode.
    EXPECT_EQ(editor.toPlainText(), "    if x:");
}

TEST(CodeEditor, CurrentLineBandFollowsCursorAndReadOnly)
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("a = 1\nb = 2\nc = 3"));
    put_cursor(editor, 1, 2);

    auto band = editor.extraSelections();
    ASSERT_EQ(band.size(), 1);
    EXPECT_EQ(band[0].format.background().color(), QColor(tavelo::ED_LINE));
    // The band is drawn across the full width in ED_LINE, independent of the line's length.
    EXPECT_TRUE(band[0].format.property(QTextFormat::FullWidthSelection).toBool());
    EXPECT_EQ(band[0].cursor.blockNumber(), 1);
    EXPECT_FALSE(band[0].cursor.hasSelection());

    // With a selection in the text the band is still a bare cursor on the cursor's line.
    QTextCursor sel(editor.document()->findBlockByNumber(2));
    sel.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    editor.setTextCursor(sel);
    band = editor.extraSelections();
    ASSERT_EQ(band.size(), 1);
    EXPECT_EQ(band[0].cursor.blockNumber(), 2);
    EXPECT_FALSE(band[0].cursor.hasSelection());

    // Read-only: no band at once, and none after moving either; editable again brings it back.
    editor.setReadOnly(true);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
    put_cursor(editor, 0, 0);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
    editor.setReadOnly(false);
    ASSERT_EQ(editor.extraSelections().size(), 1);
    EXPECT_EQ(editor.extraSelections()[0].cursor.blockNumber(), 0);
}

TEST(CodeEditor, SetFontSizeWidensTabsAndGutterAtOnce)
{
    CodeEditor editor;
    editor.setPlainText(numbered_lines(120));
    const double tabs_before = editor.tabStopDistance();
    const int gutter_before = editor.line_number_area_width();

    editor.set_font_size(20);
    EXPECT_EQ(editor.font().pointSize(), 20);
    EXPECT_DOUBLE_EQ(editor.tabStopDistance(), 4 * QFontMetricsF(editor.font()).horizontalAdvance(u' '));
    EXPECT_GT(editor.tabStopDistance(), tabs_before);
    // 120 lines need three digits, measured in the new font's '9'.
    EXPECT_EQ(editor.line_number_area_width(), 12 + 3 * nine_width(editor));
    EXPECT_GT(editor.line_number_area_width(), gutter_before);
    EXPECT_EQ(text_area_left(editor), editor.line_number_area_width());

    // The call takes 0 without error and leaves the 20-point font in place.
    editor.set_font_size(0); // nonsense sizes leave the font alone
    EXPECT_EQ(editor.font().pointSize(), 20);
}

TEST(PythonHighlighterTest, CategoriesByKindFamily)
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("@dec.x\n"
                                       "class Led(Base):\n"
                                       "    def on(self, n=0x1F):\n"
                                       "        \"\"\"Doc.\"\"\"\n"
                                       "        print(n and True, plain)  # note\n"));
    EXPECT_EQ(color_at(editor, 0, 0), token_color("function")); // decorator
    EXPECT_EQ(color_at(editor, 1, 0), token_color("keyword"));
    // Keywords are bold as well as coloured.
    EXPECT_EQ(format_at(editor, 1, 0).fontWeight(), QFont::Bold);
    EXPECT_EQ(color_at(editor, 1, col(editor, 1, "Led")), token_color("class"));
    EXPECT_FALSE(color_at(editor, 1, col(editor, 1, "Base")).isValid()); // a plain name keeps the text colour
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "on")), token_color("function"));
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "self")), token_color("builtin")); // pseudo built-in
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "=")), token_color("operator"));
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "0x1F")), token_color("number"));
    EXPECT_FALSE(color_at(editor, 2, col(editor, 2, "(")).isValid()); // punctuation
    EXPECT_EQ(color_at(editor, 3, col(editor, 3, "Doc")), token_color("string"));
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "print")), token_color("builtin"));
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "and")), token_color("operator"));
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "True")), token_color("keyword"));
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "# note")), token_color("comment"));
    // Built-ins take a colour but not bold.
    EXPECT_NE(format_at(editor, 4, col(editor, 4, "print")).fontWeight(), QFont::Bold);
}

TEST(PythonHighlighterTest, TripleQuotedRegionsSpanLines)
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("x = 1\n"
                                       "\"\"\"\n"
                                       "if y: ''' not the end\n"
                                       "print(2)\n"
                                       "\"\"\" + z\n"
                                       "w = 3\n"
                                       "a = '''s''' + \"\"\"t\"\"\"\n"
                                       "if b:\n"
                                       "# don't ''' here\n"
                                       "c = 4\n"
                                       "'''\n"
                                       "d = 5"));
    const QColor string = token_color("string");
    QList<int> states;
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
        states << b.userState();
    }
    EXPECT_EQ(states, (QList<int>{0, 2, 2, 2, 0, 0, 0, 0, 1, 1, 0, 0}));

    EXPECT_EQ(color_at(editor, 0, 4), token_color("number"));
    EXPECT_EQ(color_at(editor, 1, 0), string);
    EXPECT_EQ(color_at(editor, 2, 0), string); // "if" inside the region
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "'''")), string);
    EXPECT_EQ(color_at(editor, 2, col(editor, 2, "end")), string);
    EXPECT_EQ(color_at(editor, 3, 0), string);
    EXPECT_EQ(color_at(editor, 4, 2), string);
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "+")), token_color("operator"));
    EXPECT_FALSE(color_at(editor, 4, col(editor, 4, "z")).isValid());
    EXPECT_FALSE(color_at(editor, 5, 0).isValid());
    EXPECT_EQ(color_at(editor, 6, col(editor, 6, "t")), string);
    EXPECT_EQ(color_at(editor, 7, 0), token_color("keyword")); // two closed strings above: normal line
    EXPECT_EQ(color_at(editor, 8, 0), token_color("comment"));
    EXPECT_EQ(color_at(editor, 8, col(editor, 8, "'''")), string); // the pass does not look at comments
    EXPECT_EQ(color_at(editor, 9, 0), string);
    EXPECT_EQ(color_at(editor, 9, 4), string);
    EXPECT_EQ(color_at(editor, 10, 0), string);
    EXPECT_FALSE(color_at(editor, 11, 0).isValid());
    // In "d = 5", column 0 has no colour and column 4 is the '5'.
    EXPECT_EQ(color_at(editor, 11, 4), token_color("number"));
}

TEST(PythonHighlighterTest, EditingReColoursFollowingLines)
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("a = 1\nwhile b:\n    pass"));
    EXPECT_EQ(color_at(editor, 1, 0), token_color("keyword"));

    // Opening a region on the first line turns everything below into string...
    put_cursor(editor, 0, 5);
    // Appends ' """' to the end of the first line, opening a region with nothing after it to close
    // it.
    QTest::keyClicks(&editor, QStringLiteral(" \"\"\""));
    EXPECT_EQ(editor.document()->firstBlock().text(), "a = 1 \"\"\"");
    EXPECT_EQ(color_at(editor, 1, 0), token_color("string"));
    EXPECT_EQ(color_at(editor, 2, 4), token_color("string"));
    EXPECT_EQ(editor.document()->lastBlock().userState(), PythonHighlighter::STATE_DOUBLE_TRIPLE);

    // ...and removing one quote gives the code back its colours.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(color_at(editor, 1, 0), token_color("keyword"));
    EXPECT_EQ(color_at(editor, 2, 4), token_color("keyword"));
    EXPECT_EQ(editor.document()->lastBlock().userState(), PythonHighlighter::STATE_NONE);
}

TEST(PythonHighlighterTest, SetPaletteRecoloursTheDocument)
{
    CodeEditor editor;
    editor.setPlainText(QStringLiteral("import time\ntime.sleep(0.5)"));
    auto colors = tavelo::token_colors();
    colors[QStringLiteral("keyword")] = QStringLiteral("#ff0000");
    colors[QStringLiteral("number")] = QStringLiteral("#00ff00");
    // The editor's text is not set again; the new palette alone must recolour the document's
    // existing blocks.
    editor.highlighter()->set_palette(colors);
    EXPECT_EQ(color_at(editor, 0, 0), QColor("#ff0000"));
    // Keywords stay bold under the new palette.
    EXPECT_EQ(format_at(editor, 0, 0).fontWeight(), QFont::Bold);
    EXPECT_EQ(color_at(editor, 1, col(editor, 1, "0.5")), QColor("#00ff00"));
}

TEST(PythonHighlighterTest, StartupExampleColours)
{
    CodeEditor editor;
    editor.setPlainText(QString::fromUtf8(tavelo::test::STARTUP_EXAMPLE_PROGRAM));
    EXPECT_EQ(color_at(editor, 0, 10), token_color("comment"));
    EXPECT_EQ(color_at(editor, 1, 0), token_color("keyword"));
    EXPECT_EQ(color_at(editor, 4, col(editor, 4, "2")), token_color("number"));
    EXPECT_EQ(color_at(editor, 8, col(editor, 8, "not")), token_color("operator"));
    EXPECT_EQ(color_at(editor, 10, col(editor, 10, "print")), token_color("builtin"));
    EXPECT_EQ(color_at(editor, 10, col(editor, 10, "temp")), token_color("string"));
    // The example program must leave no triple-quoted region open on any line.
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
        EXPECT_EQ(b.userState(), PythonHighlighter::STATE_NONE);
    }
}

TEST(CodeEditor, TypingRepaintsOnlyTheTypedLineWithItsNewColours)
{
    CodeEditor editor;
    editor.setCursorWidth(0); // no caret blink between the two pictures compared below
    editor.resize(500, 300);
    editor.setPlainText(QStringLiteral("a = 1\nwh = 2\nb = 3\nc = '''x'''\nd = 4"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // Lets the first full paint finish, so later updates come only from the edits.
    QCoreApplication::processEvents();
    const int line_height = editor.fontMetrics().height();

    // Records the rectangle of every update the editor requests.
    QSignalSpy updates(&editor, &QPlainTextEdit::updateRequest);
    put_cursor(editor, 1, 6);
    updates.clear();
    // "wh = 2" with the cursor at its end becomes "wh = 234"; "ile" typed at column 2 then gives
    // "while = 234".
    QTest::keyClicks(&editor, QStringLiteral("34")); // each key widens the coloured number
    put_cursor(editor, 1, 2);
    QTest::keyClicks(&editor, QStringLiteral("ile"));
    QCoreApplication::processEvents();
    const QTextBlock typed = editor.document()->findBlockByNumber(1);
    ASSERT_EQ(typed.text(), "while = 234");
    EXPECT_EQ(color_at(editor, 1, 0), token_color("keyword"));
    EXPECT_EQ(color_at(editor, 1, 10), token_color("number"));
    // The line was laid out again with its new text, not left with the old one.
    ASSERT_EQ(typed.layout()->lineCount(), 1);
    // One layout line covers the whole text; length() counts the block separator, hence the minus
    // one.
    EXPECT_EQ(typed.layout()->lineAt(0).textLength(), typed.length() - 1);
    int tallest = 0;
    for (const QList<QVariant>& args : updates) {
        tallest = std::max(tallest, args.at(0).toRect().height());
    }
    EXPECT_GT(tallest, 0);
    // A single line's update is shorter than two line heights, so no keystroke may have repainted
    // the whole view.
    EXPECT_LT(tallest, 2 * line_height) << "a keystroke repaints its line, not the view";

    // An edit away from the cursor's line (the band repaints that one anyway) gets its own repaint.
    QTextCursor elsewhere(editor.document()->findBlockByNumber(4));
    elsewhere.movePosition(QTextCursor::EndOfBlock);
    elsewhere.insertText(QStringLiteral("56"));
    QCoreApplication::processEvents();
    EXPECT_EQ(color_at(editor, 4, 5), token_color("number"));

    // What the window shows is what a full repaint draws: the narrow repaints left nothing stale.
    const QImage shown =
        editor.screen()->grabWindow(editor.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = editor.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), fresh.size());
    EXPECT_TRUE(shown == fresh);

    // A key that changes the string state of the lines below repaints them too.
    put_cursor(editor, 0, 0);
    updates.clear();
    QTest::keyClicks(&editor, QStringLiteral("'''"));
    QCoreApplication::processEvents();
    EXPECT_EQ(color_at(editor, 2, 0), token_color("string"));
    tallest = 0;
    for (const QList<QVariant>& args : updates) {
        tallest = std::max(tallest, args.at(0).toRect().height());
    }
    EXPECT_GE(tallest, 4 * line_height);
    const QImage shown2 =
        editor.screen()->grabWindow(editor.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown2 == editor.grab().toImage().convertToFormat(QImage::Format_RGB32));
}
