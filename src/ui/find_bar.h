#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace tavelo {

class CodeEditor;
class DocumentSearch;

// The bar under the editor for find and replace and for going to a line. It is not a dialog: the
// program stays in view and editable while it is open. It answers the editor's requests (Ctrl+F,
// Ctrl+H, Ctrl+G, F3, Esc) and drives the editor's search, whose matches the editor highlights; closing
// it ends the search and gives the focus back to the editor.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(CodeEditor* editor, QWidget* parent = nullptr);

    // Shows the find row (and the replace row with `replace`), with the editor's selection as the
    // search text when it lies within one line, and searches from the selection on.
    void open_find(bool replace);
    // Shows the line input, bounded to the document's lines.
    void open_go_to_line();
    void close_bar();

    // Selects the next (or previous) match in the editor, round the document's end.
    void find_next(bool backward);
    // Replaces the selected match and selects the next one; only selects the next one when the
    // selection is not a match.
    void replace_current();
    // Replaces every match as one undo step.
    void replace_all();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class Mode {
        Find,
        Replace,
        Line,
    };

    void _build_find_rows();
    void _build_line_row();
    void _add_bar_shortcuts();
    void _retranslate();
    void _show_mode(Mode mode);
    // The search text or options changed: find everything again and select the match at or after
    // where the search began.
    void _run_query();
    void _select_match(int index);
    // The counter and the field's colour; `replaced` >= 0 reports a replace-all instead.
    void _update_count(int replaced = -1);
    void _go_to_line();

    CodeEditor* _editor = nullptr;
    DocumentSearch* _search = nullptr;
    Mode _mode = Mode::Find;
    // Where the search starts while its text is typed, so that a longer text keeps the same match.
    int _origin = 0;

    QWidget* _find_row = nullptr;
    QWidget* _replace_row = nullptr;
    QWidget* _line_row = nullptr;
    QLineEdit* _find_text = nullptr;
    QToolButton* _match_case = nullptr;
    QToolButton* _whole_word = nullptr;
    QLabel* _count = nullptr;
    QToolButton* _previous = nullptr;
    QToolButton* _next = nullptr;
    QToolButton* _close = nullptr;
    QLineEdit* _replace_text = nullptr;
    QPushButton* _replace_one = nullptr;
    QPushButton* _replace_every = nullptr;
    QLabel* _line_label = nullptr;
    QSpinBox* _line = nullptr;
    QLabel* _line_total = nullptr;
    QPushButton* _go = nullptr;
    QToolButton* _line_close = nullptr;
};

} // namespace tavelo
