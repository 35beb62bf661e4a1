// The find bar under the editor, driven by real key events and clicks: find with its options, the
// counter and highlights, replace, go to line; and the search keeping its matches current while the
// program is edited.
#include "base/i18n.h"
#include "support/editor_fixture.h"
#include "support/wait_until.h"
#include "ui/document_search.h"
#include "ui/theme.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <gtest/gtest.h>

using tavelo::DocumentSearch;
using tavelo::test::EditorWindow;
using tavelo::test::marked;
using tavelo::test::set_marked;

namespace {

// The fixture runs in Russian, so counters read "2 из 4" and "не найдено". TearDown sets Russian
// again because one test switches to English.
class FindBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tavelo::set_language(QStringLiteral("ru"));
        // Tests check which widget holds focus, which needs an active window.
        ASSERT_TRUE(w.active);
    }
    void TearDown() override { tavelo::set_language(QStringLiteral("ru")); }

    // Finds a widget inside the bar by object name. A missing name fails the test but still
    // returns nullptr, so the caller crashes rather than carrying on silently.
    template <typename T> T* child(const char* name) const
    {
        T* found = w.bar->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* find_text() const { return child<QLineEdit>("FindText"); }
    QLineEdit* replace_text() const { return child<QLineEdit>("ReplaceText"); }
    QString counter() const { return child<QLabel>("FindCount")->text(); }

    // The ranges the editor paints as matches (every extra selection but the current-line band).
    QList<QPair<int, int>> highlighted() const
    {
        QList<QPair<int, int>> ranges;
        for (const QTextEdit::ExtraSelection& s : w.editor->extraSelections()) {
            // The current-line band is the one selection that spans the full width; every other
            // selection is a match.
            if (!s.format.property(QTextFormat::FullWidthSelection).toBool()) {
                ranges.append({s.cursor.selectionStart(), s.cursor.selectionEnd()});
            }
        }
        return ranges;
    }

    QString selected() const { return w.editor->textCursor().selectedText(); }
    int selected_line() const { return w.editor->textCursor().blockNumber(); }

    // Types text, any script, one key event per character, into the focused widget.
    static void type(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) {
            // Key code 0 with the character as text delivers any script as plain text input.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }

    EditorWindow w;
};

const char* const LED_PROGRAM = "led = Pin(2)\nled.on()\nprint(led)\nLED = 1";

} // namespace

TEST_F(FindBarTest, CtrlFSearchesTheSelectionAndEnterAndF3WalkRoundTheMatches)
{
    EXPECT_TRUE(w.bar->isHidden());
    set_marked(*w.editor, QStringLiteral("led = Pin(2)\n~led|.on()\nprint(led)\nLED = 1"));
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(w.bar->isVisible());
    EXPECT_EQ(find_text()->text(), "led");
    EXPECT_TRUE(find_text()->isClearButtonEnabled());
    EXPECT_EQ(w.focus(), find_text());
    // The selected match is the second of the four.
    EXPECT_EQ(counter(), "2 из 4");
    EXPECT_EQ(highlighted().size(), 4);
    EXPECT_EQ(selected_line(), 1);

    // Enter and F3 go on, Shift with either goes back, both round the ends.
    const std::vector<std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, int>> steps = {
        {{Qt::Key_Return, Qt::NoModifier}, 2}, {{Qt::Key_Enter, Qt::KeypadModifier}, 3},
        {{Qt::Key_Return, Qt::NoModifier}, 0}, {{Qt::Key_Return, Qt::ShiftModifier}, 3},
        {{Qt::Key_F3, Qt::NoModifier}, 0},     {{Qt::Key_F3, Qt::ShiftModifier}, 3},
    };
    for (const auto& [key, line] : steps) {
        QTest::keyClick(w.focus(), key.first, key.second);
        EXPECT_EQ(selected_line(), line);
        EXPECT_EQ(selected().toLower(), "led");
        EXPECT_EQ(counter(), QStringLiteral("%1 из 4").arg(line + 1));
        EXPECT_EQ(w.focus(), find_text());
    }

    // Esc: the bar goes, the highlights with it, and the focus is back in the editor.
    QTest::keyClick(w.focus(), Qt::Key_Escape);
    EXPECT_TRUE(w.bar->isHidden());
    EXPECT_EQ(w.focus(), w.editor);
    EXPECT_TRUE(highlighted().isEmpty());
    EXPECT_EQ(selected(), "LED");

    // F3 in the editor searches on with the remembered text, leaving the focus in the program.
    QTest::keyClick(w.editor, Qt::Key_F3);
    EXPECT_TRUE(w.bar->isVisible());
    EXPECT_EQ(selected_line(), 0);
    EXPECT_EQ(highlighted().size(), 4);
    EXPECT_EQ(w.focus(), w.editor);
    QTest::keyClick(w.editor, Qt::Key_Escape);
    EXPECT_TRUE(w.bar->isHidden());
}

TEST_F(FindBarTest, MatchCaseWholeWordAndOtherScripts)
{
    w.editor->setPlainText(QStringLiteral("Привет, мир! ПРИВЕТ миру.\n"
                                          "привет_мир = 'мир'\n"
                                          "level = Level + lev\n"
                                          "Ёлка ёлка елка"));
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    struct Case
    {
        const char* text;
        bool match_case;
        bool whole_word;
        int count;
    };
    // "мир" ignoring case matches four times: "мир!", "миру", "привет_мир" and "'мир'". As a whole
    // word only "мир!" and "'мир'" count, since "_" and "у" are word characters. "ёлка" finds
    // "Ёлка" and "ёлка" but not "елка".
    const std::vector<Case> cases = {
        {"привет", false, false, 3}, {"привет", true, false, 1}, {"ПРИВЕТ", true, false, 1},
        {"мир", false, false, 4},    {"мир", false, true, 2},    {"level", false, false, 2},
        {"lev", false, true, 1},     {"Level", true, true, 1},   {"ёлка", false, false, 2},
        {"= '", false, true, 1}, // edges that are not word characters need no boundary
    };
    auto* match_case = child<QToolButton>("MatchCase");
    auto* whole_word = child<QToolButton>("WholeWord");
    for (const Case& c : cases) {
        // A click flips the button, so it is clicked only when its state differs from the case.
        if (match_case->isChecked() != c.match_case) {
            QTest::mouseClick(match_case, Qt::LeftButton);
        }
        if (whole_word->isChecked() != c.whole_word) {
            QTest::mouseClick(whole_word, Qt::LeftButton);
        }
        // Cleared and retyped so each case searches from its own text, not an extension of the
        // last one.
        find_text()->clear();
        type(find_text(), QString::fromUtf8(c.text));
        EXPECT_EQ(highlighted().size(), c.count) << c.text;
        EXPECT_TRUE(counter().endsWith(QStringLiteral(" из %1").arg(c.count)))
            << c.text << " " << counter().toStdString();
        if (c.match_case) {
            // With match case the selected text must equal the query exactly, not just ignoring
            // case.
            EXPECT_EQ(selected(), QString::fromUtf8(c.text));
        } else {
            EXPECT_EQ(selected().toLower(), QString::fromUtf8(c.text).toLower());
        }
    }
}

TEST_F(FindBarTest, NoMatchesShowsInTheFieldsColourAndTheCounterSpeaksTheLanguage)
{
    w.editor->setPlainText(QString::fromUtf8(LED_PROGRAM));
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    // Counts pixels in the field's rendering that exactly match the DANGER colour; there are some
    // only when nothing matches.
    auto red_pixels = [&] {
        const QImage image = find_text()->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                red += image.pixelColor(x, y) == QColor(tavelo::DANGER);
            }
        }
        return red;
    };
    type(find_text(), QStringLiteral("ledx"));
    EXPECT_EQ(counter(), "не найдено");
    EXPECT_TRUE(highlighted().isEmpty());
    EXPECT_GT(red_pixels(), 0);
    // Removing the "x" restores "led" and its four matches, and the colour goes.
    QTest::keyClick(find_text(), Qt::Key_Backspace);
    EXPECT_EQ(counter(), "1 из 4");
    EXPECT_EQ(red_pixels(), 0);

    // Moving the cursor off the match leaves the total; a language switch rewrites it in place.
    QTextCursor elsewhere(w.editor->document());
    w.editor->setTextCursor(elsewhere);
    EXPECT_EQ(counter(), "найдено: 4");
    tavelo::set_language(QStringLiteral("en"));
    EXPECT_EQ(counter(), "found: 4");
    EXPECT_EQ(find_text()->placeholderText(), "Find");
    // Return in the field selects the first match, which brings the position back into the
    // counter.
    QTest::keyClick(find_text(), Qt::Key_Return);
    EXPECT_EQ(counter(), "1 of 4");
    type(find_text(), QStringLiteral("zz"));
    EXPECT_EQ(counter(), "no matches");
}

TEST_F(FindBarTest, ReplaceOneThenAllAsOneUndoStep)
{
    // "сон" matches four times, the one inside "сонный" included; as a whole word, three.
    const QString original = QStringLiteral("a = сон\nb = сон + сонный\nсон");
    w.editor->setPlainText(original);
    QTest::keyClick(w.editor, Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(replace_text()->isVisible());
    EXPECT_EQ(w.focus(), find_text()) << "nothing selected: the search text comes first";
    type(find_text(), QStringLiteral("сон"));
    EXPECT_EQ(counter(), "1 из 4");
    QTest::mouseClick(child<QToolButton>("WholeWord"), Qt::LeftButton);
    EXPECT_EQ(counter(), "1 из 3");

    replace_text()->setFocus();
    type(replace_text(), QStringLiteral("сновидение"));
    QTest::keyClick(replace_text(), Qt::Key_Return);
    const QString after_one = QStringLiteral("a = сновидение\nb = сон + сонный\nсон");
    EXPECT_EQ(w.editor->toPlainText(), after_one);
    EXPECT_EQ(counter(), "1 из 2");
    EXPECT_EQ(selected_line(), 1);

    QTest::mouseClick(child<QPushButton>("ReplaceAll"), Qt::LeftButton);
    EXPECT_EQ(w.editor->toPlainText(), "a = сновидение\nb = сновидение + сонный\nсновидение");
    // Replace all reports how many it replaced and clears the highlights.
    EXPECT_EQ(counter(), "заменено: 2");
    EXPECT_TRUE(highlighted().isEmpty());

    w.editor->setFocus();
    // The first undo reverts all of replace all in one step; the second reverts the single
    // replacement.
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.editor->toPlainText(), after_one);
    EXPECT_EQ(highlighted().size(), 2) << "the matches come back with the text";
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.editor->toPlainText(), original);

    // Ctrl+H over a selection searches it and goes straight to the replacement.
    set_marked(*w.editor, QStringLiteral("a = ~сон|\nb = сон + сонный\nсон"));
    QTest::keyClick(w.editor, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(w.focus(), replace_text());
    // Replace on something that is not a match only selects the next match.
    w.editor->setTextCursor(QTextCursor(w.editor->document()));
    QTest::mouseClick(child<QPushButton>("ReplaceOne"), Qt::LeftButton);
    EXPECT_EQ(w.editor->toPlainText(), original);
    EXPECT_EQ(marked(w.editor->textCursor()), "a = ~сон|\nb = сон + сонный\nсон");
}

TEST_F(FindBarTest, MatchesFollowEditsOfTheProgram)
{
    w.editor->setPlainText(QString::fromUtf8(LED_PROGRAM));
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    type(find_text(), QStringLiteral("led"));
    ASSERT_EQ(highlighted().size(), 4);
    w.editor->setFocus();

    // After every edit the kept matches are exactly what a fresh search finds.
    auto expect_fresh = [&](const char* what) {
        // A new search over the same document, with default options, is the reference the kept
        // matches must equal.
        DocumentSearch fresh(w.editor->document());
        fresh.set_query(QStringLiteral("led"), {});
        QList<QPair<int, int>> expected;
        for (const QTextCursor& m : fresh.matches()) {
            expected.append({m.selectionStart(), m.selectionEnd()});
        }
        EXPECT_EQ(highlighted(), expected) << what;
        // Both "k из N" and "найдено: N" end in " N"; with no match the counter says "не найдено"
        // instead.
        EXPECT_TRUE(counter().endsWith(QStringLiteral(" %1").arg(expected.size())) ||
                    counter() == "не найдено")
            << what << " " << counter().toStdString();
    };
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, " # led");
    expect_fresh("typed a new match");
    set_marked(*w.editor, w.editor->toPlainText().insert(14, u'|'));
    QTest::keyClick(w.editor, Qt::Key_X);
    expect_fresh("typed inside a match");
    QTest::keyClick(w.editor, Qt::Key_Backspace);
    expect_fresh("the match is whole again");
    QTextCursor lines(w.editor->document()->findBlockByNumber(0));
    lines.setPosition(w.editor->document()->findBlockByNumber(2).position() + 3, QTextCursor::KeepAnchor);
    w.editor->setTextCursor(lines);
    QTest::keyClick(w.editor, Qt::Key_Delete);
    expect_fresh("lines removed");
    // Pasted lines add matches inside words, since whole word is off: "xled" and both halves of
    // "LEDled".
    w.editor->insertPlainText(QStringLiteral("led\nxled\nLEDled"));
    expect_fresh("lines pasted");
    // Two undos are needed, one for the paste and one for the deletion, and the matches must
    // follow each.
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(w.editor, Qt::Key_Z, Qt::ControlModifier);
    expect_fresh("undone");
    w.editor->setPlainText(QStringLiteral("no match here"));
    expect_fresh("text replaced");
    EXPECT_EQ(counter(), "не найдено");
}

TEST_F(FindBarTest, TheMatchesInViewArePaintedAndScrollingBringsTheOthers)
{
    QStringList lines;
    // 400 lines, far more than the viewport shows.
    for (int i = 1; i <= 400; ++i) {
        lines << QStringLiteral("led%1 = %1").arg(i);
    }
    w.editor->setPlainText(lines.join(u'\n'));
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    type(find_text(), QStringLiteral("led"));
    EXPECT_EQ(counter(), "1 из 400");
    auto painted_lines = [&] {
        QList<int> numbers;
        for (const auto& [start, end] : highlighted()) {
            numbers << w.editor->document()->findBlock(start).blockNumber();
        }
        return numbers;
    };
    auto visible_lines = [&] {
        // The visible lines run from the block at the viewport's top edge to the one at its bottom
        // edge.
        const int first = w.editor->cursorForPosition(QPoint(0, 0)).blockNumber();
        const int last =
            w.editor->cursorForPosition(QPoint(0, w.editor->viewport()->height() - 1)).blockNumber();
        QList<int> numbers;
        for (int n = first; n <= last; ++n) {
            numbers << n;
        }
        return numbers;
    };
    EXPECT_EQ(painted_lines(), visible_lines());
    // Only the lines in view are painted, well under the 400 matches.
    EXPECT_LT(painted_lines().size(), 100);

    // Round the end to the last line: the view follows and so do the highlights.
    QTest::keyClick(find_text(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(counter(), "400 из 400");
    EXPECT_TRUE(painted_lines().contains(399));
    EXPECT_EQ(painted_lines(), visible_lines());
    // Scrolling by hand, without moving to a match, must also repaint the newly visible matches.
    w.editor->verticalScrollBar()->setValue(w.editor->verticalScrollBar()->maximum() / 2);
    EXPECT_EQ(painted_lines(), visible_lines());
    // A smaller font shows more lines, all of them highlighted once the view has them.
    w.editor->zoom_by(-4);
    // A smaller font shows more lines; the check is repeated until the painted lines catch up with
    // the view or 2000 runs out.
    EXPECT_TRUE(tavelo::test::wait_until([&] { return painted_lines() == visible_lines(); }, 2000));
}

TEST_F(FindBarTest, GoToLineIsBoundedAndShowsTheLine)
{
    QStringList lines;
    for (int i = 1; i <= 200; ++i) {
        lines << QStringLiteral("x%1 = %1").arg(i);
    }
    w.editor->setPlainText(lines.join(u'\n'));
    QTest::keyClick(w.editor, Qt::Key_G, Qt::ControlModifier);
    auto* line = child<QSpinBox>("LineNumber");
    ASSERT_TRUE(line->isVisible());
    EXPECT_FALSE(find_text()->isVisible());
    EXPECT_EQ(w.focus(), line);
    // The spin box is bounded by the line count, 200.
    EXPECT_EQ(line->maximum(), 200);
    EXPECT_EQ(child<QLabel>("LineTotal")->text(), "из 200");

    // 999 would exceed 200, so the third digit is refused and "99" stays.
    QTest::keyClicks(line, "999"); // the third digit would leave the document: refused
    EXPECT_EQ(line->text(), "99");
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, "150");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(w.bar->isHidden());
    EXPECT_EQ(w.focus(), w.editor);
    EXPECT_EQ(w.editor->textCursor().blockNumber(), 149);
    EXPECT_EQ(w.editor->textCursor().positionInBlock(), 0);
    // The cursor's rectangle lies within the viewport, so the line was scrolled into view.
    const QRect shown = w.editor->cursorRect();
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), w.editor->viewport()->height());

    // Esc leaves the cursor where it was.
    QTest::keyClick(w.editor, Qt::Key_G, Qt::ControlModifier);
    // A number typed but not confirmed with Return does not move the cursor.
    QTest::keyClicks(line, "3");
    QTest::keyClick(w.focus(), Qt::Key_Escape);
    EXPECT_TRUE(w.bar->isHidden());
    EXPECT_EQ(w.focus(), w.editor);
    EXPECT_EQ(w.editor->textCursor().blockNumber(), 149);
}
