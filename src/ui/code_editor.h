#pragma once

#include <QList>
#include <QMap>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCharFormat>

class QAction;
class QContextMenuEvent;
class QKeyEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

namespace tavelo {

class DocumentSearch;
class PythonHighlighter;

// The program editor: Python colouring, a line-number gutter, a band on the cursor's line,
// indentation that keeps Python's rules (Enter, Tab, Shift+Tab, Backspace), comment toggling, font
// zoom and the highlights of a search. Dark in every theme; it knows nothing of files or of the board.
// Find and go-to-line are asked for by signals, which the find bar under it answers.
class CodeEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_FONT_POINTS = 12;
    static constexpr int TAB_WIDTH_SPACES = 4;
    static constexpr int INDENT_SPACES = 4;
    // Gutter: fixed padding plus one digit width per digit, never fewer than MIN_GUTTER_DIGITS; the
    // numbers end GUTTER_GAP_PX short of the text area.
    static constexpr int GUTTER_PADDING_PX = 12;
    static constexpr int GUTTER_GAP_PX = 6;
    static constexpr int MIN_GUTTER_DIGITS = 2;

    explicit CodeEditor(QWidget* parent = nullptr, const QString& theme = QStringLiteral("dark"));

    // Point size of the editor font; tab stops and gutter follow at once. Sizes below 1 are ignored.
    void set_font_size(int points);
    int line_number_area_width() const;
    // Paints the gutter for a paint event of the gutter widget.
    void paint_line_numbers(QPaintEvent* event);

    const QString& theme() const { return _theme; }
    PythonHighlighter* highlighter() const { return _highlighter; }
    // The search whose matches the editor highlights.
    DocumentSearch* search() const { return _search; }

    // The commands of the keys and of the context menu, each one undo step on the cursor's lines.
    void indent_selection();
    void dedent_selection();
    void toggle_comment();
    // Font size by whole points within the settings' range, or back to the default size; emits
    // font_zoomed when the size changed.
    void zoom_by(int steps);
    void reset_zoom();

signals:
    // Ctrl+F, or Ctrl+H (with `replace`): open the find bar.
    void find_requested(bool replace);
    // F3 or Shift+F3 in the editor.
    void find_next_requested(bool backward);
    // Ctrl+G.
    void go_to_line_requested();
    // Esc in the editor, which closes an open find bar.
    void escape_pressed();
    // The user zoomed; the editor already shows `points`, which the caller may remember.
    void font_zoomed(int points);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The gutter: a plain child that only knows its editor.
    class LineNumberArea;

    void _update_line_number_area_width();
    void _update_line_number_area(const QRect& rect, int dy);
    // The current-line band and the search's matches, as the editor's extra selections.
    void _update_extra_selections();
    void _rebuild_match_selections();
    void _update_tab_width();
    void _create_actions();
    void _retranslate();
    // Tab, Shift+Tab, Backspace and Enter; false for any other key.
    bool _handle_indent_key(QKeyEvent* event);
    void _press_enter(QKeyEvent* event);
    // Shows the cursor after one of the editor's own edits.
    void _take_cursor(const QTextCursor& cursor);

    QString _theme;
    QMap<QString, QString> _colors;
    LineNumberArea* _line_number_area = nullptr;
    PythonHighlighter* _highlighter = nullptr;
    DocumentSearch* _search = nullptr;
    QTextCharFormat _match_format;
    QList<QTextEdit::ExtraSelection> _match_selections;
    int _wheel_zoom_delta = 0; // angle units not yet turned into a zoom step

    QAction* _act_find = nullptr;
    QAction* _act_replace = nullptr;
    QAction* _act_go_to_line = nullptr;
    QAction* _act_comment = nullptr;
    QAction* _act_indent = nullptr;
    QAction* _act_dedent = nullptr;
    QAction* _act_zoom_in = nullptr;
    QAction* _act_zoom_out = nullptr;
    QAction* _act_zoom_reset = nullptr;
};

} // namespace tavelo
