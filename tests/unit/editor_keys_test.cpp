// The editor's own keys on real key events: indentation that keeps Python's rules, comment toggling,
// zoom, and the context menu that lists them. Texts are written with the cursor drawn in (see
// support/editor_fixture.h): "|" the cursor, "~" the anchor of a selection.
#include "base/i18n.h"
#include "core/settings/app_settings.h"
#include "support/editor_fixture.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using tavelo::CodeEditor;
using tavelo::test::EditorWindow;
using tavelo::test::marked;
using tavelo::test::parse_marked;
using tavelo::test::set_marked;

namespace {

// One key press checked on text and selection together: after is compared with the marked form of
// the editor's cursor after the press.
struct KeyCase
{
    // Names the case in failure messages.
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* before;
    const char* after;
};

void press(CodeEditor* editor, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Sends a press and a release to the editor, the same pair a real key produces.
    QTest::keyClick(editor, key, modifiers);
}

// Runs each case, then checks that one Ctrl+Z gives the text back whole.
void run_cases(EditorWindow& w, const std::vector<KeyCase>& cases)
{
    for (const KeyCase& c : cases) {
        const QString before = QString::fromUtf8(c.before);
        // Replaces the text and the selection for each case, so no case depends on the one before.
        set_marked(*w.editor, before);
        press(w.editor, c.key, c.modifiers);
        EXPECT_EQ(marked(w.editor->textCursor()), QString::fromUtf8(c.after)) << c.what;
        EXPECT_EQ(w.focus(), w.editor) << c.what << ": the focus stays in the editor";
        // A tab may appear after the press only if the text already had one: these keys insert
        // spaces, never tabs.
        EXPECT_FALSE(w.editor->toPlainText().contains(u'\t') && !before.contains(u'\t')) << c.what;
        press(w.editor, Qt::Key_Z, Qt::ControlModifier);
        // parse_marked(before).text is the text without the marks. Only the text is compared after
        // undo, not the selection.
        EXPECT_EQ(w.editor->toPlainText(), parse_marked(before).text) << c.what << ": one undo step";
    }
}

} // namespace

TEST(EditorKeys, TabIndentsWithSpacesAndKeepsSelectedLines)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Stops fall every four columns. In "ab|c" the cursor is at column 2, so two spaces reach 4,
    // while "abcd|" sits on stop 4 and gets a whole step to 8. A tab counts as reaching column 4,
    // so "\tab|" is at 6 and gets two spaces. A multi-line selection indents every line it
    // touches, except a last line where it ends at column 0, and blank lines get nothing.
    run_cases(w,
              {
                  {"line start", Qt::Key_Tab, none, "|x = 1", "    |x = 1"},
                  {"mid-text, to the next stop", Qt::Key_Tab, none, "ab|c", "ab  |c"},
                  {"on a stop, a whole step", Qt::Key_Tab, none, "abcd|", "abcd    |"},
                  {"in leading spaces", Qt::Key_Tab, none, "  |x", "    |x"},
                  {"after a tab (it reaches column 4)", Qt::Key_Tab, none, "\t|x", "\t    |x"},
                  {"after a tab and text", Qt::Key_Tab, none, "\tab|", "\tab  |"},
                  {"selection within a line is typed over", Qt::Key_Tab, none, "a~bc|d", "a   |d"},
                  {"two lines: both indented, still selected", Qt::Key_Tab, none, "~a = 1\nb = 2|",
                   "~    a = 1\n    b = 2|"},
                  {"selected upwards", Qt::Key_Tab, none, "x|y\nz~w", "    x|y\n    z~w"},
                  {"ending at a line start leaves that line", Qt::Key_Tab, none, "~a\n|b", "~    a\n|b"},
                  {"one whole line", Qt::Key_Tab, none, "~if x:|", "~    if x:|"},
                  {"one whole line, selected backwards", Qt::Key_Tab, none, "|pass~", "|    pass~"},
                  {"empty lines get no trailing blanks", Qt::Key_Tab, none, "~a\n\nb|", "~    a\n\n    b|"},
                  {"a file's own tabs stay", Qt::Key_Tab, none, "~\ta\n\tb|", "~    \ta\n    \tb|"},
              });
}

TEST(EditorKeys, ShiftTabDedentsTouchedLines)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Shift+Tab, or Backtab with or without Shift, removes from each touched line up to four
    // leading spaces or one leading tab. For example, "      |x" loses four spaces and keeps two.
    run_cases(w, {
                     {"cursor's line", Qt::Key_Tab, shift, "    x|", "x|"},
                     {"Backtab key", Qt::Key_Backtab, shift, "        x = 1|", "    x = 1|"},
                     {"Backtab without Shift", Qt::Key_Backtab, none, "    |x", "|x"},
                     {"at most four spaces", Qt::Key_Tab, shift, "      |x", "  |x"},
                     {"fewer than four", Qt::Key_Tab, shift, "  x|", "x|"},
                     {"cursor inside the indent", Qt::Key_Tab, shift, "  |  x", "|x"},
                     {"one leading tab", Qt::Key_Tab, shift, "\t\tx|", "\tx|"},
                     {"nothing to remove", Qt::Key_Tab, shift, "x|", "x|"},
                     {"each line by up to four", Qt::Key_Tab, shift, "~    a\n      b\nc|", "~a\n  b\nc|"},
                     {"ending at a line start leaves that line", Qt::Key_Tab, shift, "~    a\n|    b",
                      "~a\n|    b"},
                 });
}

TEST(EditorKeys, BackspaceInLeadingSpacesGoesBackAStop)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Inside leading spaces, Backspace deletes back to the previous multiple of four, so six
    // spaces become four and three become none. After any other character, or with a tab before
    // the spaces, it deletes one character.
    run_cases(w, {
                     {"a whole step", Qt::Key_Backspace, none, "        |x", "    |x"},
                     {"to the previous stop", Qt::Key_Backspace, none, "      |x", "    |x"},
                     {"under one step", Qt::Key_Backspace, none, "   |", "|"},
                     {"after text: one character", Qt::Key_Backspace, none, "    a|", "    |"},
                     {"spaces after text: one character", Qt::Key_Backspace, none, "  a  |", "  a |"},
                     {"a tab before: one character", Qt::Key_Backspace, none, "\t    |", "\t   |"},
                     {"a selection is deleted, nothing more", Qt::Key_Backspace, none, "~    |x", "|x"},
                     {"line start joins lines", Qt::Key_Backspace, none, "a\n|b", "a|b"},
                 });

    // The learner's path: Enter indents a body, Backspace takes the whole indent back.
    set_marked(*w.editor, QStringLiteral("if x:|"));
    // Return after a line ending in a colon opens the next line four spaces in.
    press(w.editor, Qt::Key_Return);
    EXPECT_EQ(marked(w.editor->textCursor()), "if x:\n    |");
    press(w.editor, Qt::Key_Backspace);
    EXPECT_EQ(marked(w.editor->textCursor()), "if x:\n|");
}

TEST(EditorKeys, NoKeyTypesATabAndTheFocusStays)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    set_marked(*w.editor, QStringLiteral("~for i in x:\nprint(i)|"));
    // Ctrl+Tab and a key whose text is a tab (Ctrl+I on some systems) type nothing.
    press(w.editor, Qt::Key_Tab, Qt::ControlModifier);
    QKeyEvent ctrl_i(QEvent::KeyPress, Qt::Key_I, Qt::ControlModifier, QStringLiteral("\t"));
    QApplication::sendEvent(w.editor, &ctrl_i);
    // Neither key changed the text, and the selection from set_marked is still in place for the
    // Tab below.
    EXPECT_EQ(w.editor->toPlainText(), "for i in x:\nprint(i)");

    // Tab and Shift+Tab over a selection, then Ctrl+Z, all without the focus leaving.
    press(w.editor, Qt::Key_Tab);
    press(w.editor, Qt::Key_Tab, Qt::ShiftModifier);
    press(w.editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(w.focus(), w.editor);
    EXPECT_EQ(w.editor->toPlainText(), "for i in x:\nprint(i)");
    // One undo brings back the indented text, so the dedent that removed nothing left no undo step
    // of its own.
    press(w.editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.editor->toPlainText(), "    for i in x:\n    print(i)");
    EXPECT_EQ(w.focus(), w.editor);

    // A read-only editor is no place to type: there the focus chain has Tab.
    w.editor->setReadOnly(true);
    // In a read-only editor Tab is not taken by the editor and moves the focus on to w.below.
    press(w.editor, Qt::Key_Tab);
    EXPECT_EQ(w.focus(), w.below);
    EXPECT_EQ(w.editor->toPlainText(), "    for i in x:\n    print(i)");
}

TEST(EditorKeys, CtrlSlashTogglesComments)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // The mark goes at the smallest indent among the touched non-blank lines, so "      b" becomes
    // "    #   b", and blank lines are skipped. If every touched non-blank line starts with "#",
    // each mark and one following space are removed; otherwise every line gets "# ", even one
    // already commented.
    run_cases(
        w, {
               {"cursor's line", Qt::Key_Slash, ctrl, "x = |1", "# x = |1"},
               {"at the common indent, blank lines alone", Qt::Key_Slash, ctrl, "~    a\n\n      b|",
                "~    # a\n\n    #   b|"},
               {"all commented: marks removed", Qt::Key_Slash, ctrl, "~    # a\n    #b|", "~    a\n    b|"},
               {"some commented: all get a mark", Qt::Key_Slash, ctrl, "~# a\nb|", "~# # a\n# b|"},
               {"ending at a line start leaves that line", Qt::Key_Slash, ctrl, "~a\n|b", "~# a\n|b"},
               {"a blank line stays blank", Qt::Key_Slash, ctrl, "   |", "   |"},
               {"tab indents are kept", Qt::Key_Slash, ctrl, "~\ta\n\t\tb|", "~\t# a\n\t# \tb|"},
           });
    // Commenting and uncommenting give back the program byte for byte.
    set_marked(*w.editor, QStringLiteral("~def f():\n    return 1\n|"));
    // The selection ends at the start of an empty last line, which is left alone, so the final
    // newline stays as it was.
    press(w.editor, Qt::Key_Slash, ctrl);
    EXPECT_EQ(w.editor->toPlainText(), "# def f():\n#     return 1\n");
    press(w.editor, Qt::Key_Slash, ctrl);
    EXPECT_EQ(w.editor->toPlainText(), "def f():\n    return 1\n");
}

TEST(EditorKeys, ZoomKeysAndWheelStayInTheSettingsRange)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    QSignalSpy zoomed(w.editor, &CodeEditor::font_zoomed);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // Ctrl+= and Ctrl++ both zoom in one point, taking the default 12 to 13 and then 14.
    press(w.editor, Qt::Key_Equal, ctrl);
    press(w.editor, Qt::Key_Plus, ctrl);
    EXPECT_EQ(w.editor->font().pointSize(), 14);
    press(w.editor, Qt::Key_Minus, ctrl);
    EXPECT_EQ(w.editor->font().pointSize(), 13);
    press(w.editor, Qt::Key_0, ctrl);
    EXPECT_EQ(w.editor->font().pointSize(), CodeEditor::DEFAULT_FONT_POINTS);
    // Four presses give four signals, the last one carrying the restored size 12.
    ASSERT_EQ(zoomed.size(), 4);
    EXPECT_EQ(zoomed.last().at(0).toInt(), 12);

    // Sends a Ctrl wheel event to the viewport, where a scroll area receives wheel input. The
    // delta is in eighths of a degree, so 120 is one notch.
    auto wheel = [&](int delta) {
        const QPointF at(50, 50);
        QWheelEvent event(at, w.editor->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.editor->viewport(), &event);
    };
    wheel(120);
    EXPECT_EQ(w.editor->font().pointSize(), 13);
    wheel(60); // half a notch from a touchpad: nothing yet
    EXPECT_EQ(w.editor->font().pointSize(), 13);
    wheel(60);
    // The two halves add up to 120, so partial deltas are summed until they make a whole notch.
    EXPECT_EQ(w.editor->font().pointSize(), 14);
    wheel(-240);
    // -240 is two notches down, taking 14 to 12.
    EXPECT_EQ(w.editor->font().pointSize(), 12);

    // The settings dialog's range bounds the zoom; at a bound nothing is announced.
    for (int i = 0; i < 40; ++i) {
        press(w.editor, Qt::Key_Equal, ctrl);
    }
    EXPECT_EQ(w.editor->font().pointSize(), tavelo::MAX_FONT_SIZE);
    const qsizetype at_top = zoomed.size();
    press(w.editor, Qt::Key_Equal, ctrl);
    // A press at the bound changes nothing and emits no signal.
    EXPECT_EQ(zoomed.size(), at_top);
    for (int i = 0; i < 40; ++i) {
        wheel(-120);
    }
    EXPECT_EQ(w.editor->font().pointSize(), tavelo::MIN_FONT_SIZE);
    // The last signal carries the bottom size, so the step that reached it was still announced.
    EXPECT_EQ(zoomed.last().at(0).toInt(), tavelo::MIN_FONT_SIZE);
    // The gutter follows the zoom at once.
    EXPECT_EQ(w.editor->viewport()->geometry().left() - w.editor->contentsRect().left(),
              w.editor->line_number_area_width());
}

TEST(EditorKeys, ContextMenuListsTheCommandsUnderTheUsualOnes)
{
    EditorWindow w;
    ASSERT_TRUE(w.active);
    // Switched to Russian so the entries are checked in a translation; the end of the test sets
    // Russian again.
    tavelo::set_language(QStringLiteral("ru"));
    auto open_menu = [&] {
        const QPoint at(60, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.editor->viewport()->mapToGlobal(at));
        // The menu is expected to be open as the active popup once sendEvent returns.
        QApplication::sendEvent(w.editor->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    // Keeps only the editor's own entries: standard actions carry object names such as
    // "edit-undo", and separators are dropped. Each entry is the text, a tab, then the shortcut as
    // native text.
    auto entries = [](QMenu* menu) {
        QStringList shown;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && a->objectName().isEmpty()) {
                shown << a->text() + u'\t' + a->shortcut().toString(QKeySequence::NativeText);
            }
        }
        return shown;
    };

    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    // The standard editing actions come first, and the editor's commands follow them.
    EXPECT_EQ(menu->actions().first()->objectName(), "edit-undo");
    EXPECT_EQ(entries(menu),
              (QStringList{"Найти…\tCtrl+F", "Заменить…\tCtrl+H", "Перейти к строке…\tCtrl+G",
                           "Закомментировать или раскомментировать\tCtrl+/", "Увеличить отступ\tTab",
                           "Уменьшить отступ\tShift+Tab", "Крупнее шрифт\tCtrl++", "Мельче шрифт\tCtrl+-",
                           "Обычный размер шрифта\tCtrl+0"}));
    for (QAction* a : menu->actions()) {
        // Every own entry shows its shortcut in the context menu, whatever the platform's default
        // for showing shortcuts there.
        EXPECT_TRUE(a->isSeparator() || !a->objectName().isEmpty() || a->isShortcutVisibleInContextMenu());
    }
    // The menu's Indent acts on the selected lines.
    set_marked(*w.editor, QStringLiteral("~a\nb|"));
    for (QAction* a : menu->actions()) {
        if (a->text() == "Увеличить отступ") {
            // The action is triggered on the already open menu, after set_marked changed the
            // selection, and it indents the lines selected at trigger time.
            a->trigger();
        }
    }
    EXPECT_EQ(w.editor->toPlainText(), "    a\n    b");
    menu->close();

    // A language switch retranslates the entries in place; a read-only editor offers no edits.
    tavelo::set_language(QStringLiteral("en"));
    w.editor->setReadOnly(true);
    // Opened anew after the switch: the English entries and the read-only state are both read from
    // this menu.
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    const QStringList english = entries(menu);
    EXPECT_EQ(english.first(), "Find…\tCtrl+F");
    EXPECT_TRUE(english.contains("Toggle comment\tCtrl+/"));
    for (QAction* a : menu->actions()) {
        if (a->text() == "Indent" || a->text() == "Toggle comment") {
            // Indent and Toggle comment are disabled in a read-only editor, yet still listed, with
            // Find remaining first.
            EXPECT_FALSE(a->isEnabled());
        }
    }
    menu->close();
    tavelo::set_language(QStringLiteral("ru"));
}
