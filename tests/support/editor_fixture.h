#pragma once

#include "ui/code_editor.h"
#include "ui/find_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

namespace tavelo::test {

// Text with the cursor drawn in: "|" is the cursor's position and "~" its anchor when something is
// selected ("~a = 1\nb|" selects both lines). Neither mark appears in the programs the tests use.
struct MarkedText
{
    QString text;
    int anchor = 0;
    int position = 0;
};

inline MarkedText parse_marked(const QString& marked)
{
    MarkedText m;
    const qsizetype bar = marked.indexOf(u'|');
    const qsizetype tilde = marked.indexOf(u'~');
    m.text = marked;
    m.text.remove(u'|').remove(u'~');
    m.position = int(bar - (tilde >= 0 && tilde < bar ? 1 : 0));
    m.anchor = tilde < 0 ? m.position : int(tilde - (tilde > bar ? 1 : 0));
    return m;
}

inline QString marked(const QTextCursor& cursor)
{
    QString text = cursor.document()->toPlainText();
    const int position = cursor.position();
    const int anchor = cursor.anchor();
    if (anchor > position) {
        text.insert(anchor, u'~');
        text.insert(position, u'|');
    } else {
        text.insert(position, u'|');
        if (anchor != position) {
            text.insert(anchor, u'~');
        }
    }
    return text;
}

inline void set_marked(CodeEditor& editor, const QString& text)
{
    const MarkedText m = parse_marked(text);
    editor.setPlainText(m.text);
    QTextCursor cursor(editor.document());
    cursor.setPosition(m.anchor);
    cursor.setPosition(m.position, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

// The editor as the window holds it: a field above and one below it in the focus chain, the find bar
// under it, shown and active with the focus in the editor, so that keys take the path real ones do
// (shortcuts, the focus chain).
class EditorWindow
{
public:
    EditorWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        above = new QLineEdit(&window);
        editor = new CodeEditor(&window);
        bar = new FindBar(editor, &window);
        below = new QLineEdit(&window);
        layout->addWidget(above);
        layout->addWidget(editor, 1);
        layout->addWidget(bar);
        layout->addWidget(below);
        window.resize(700, 500);
        window.show();
        window.activateWindow();
        active = QTest::qWaitForWindowActive(&window);
        editor->setFocus();
    }

    QWidget* focus() const { return QApplication::focusWidget(); }

    QWidget window;
    QLineEdit* above = nullptr;
    CodeEditor* editor = nullptr;
    FindBar* bar = nullptr;
    QLineEdit* below = nullptr;
    bool active = false;
};

} // namespace tavelo::test
