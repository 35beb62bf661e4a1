#pragma once

#include <QMap>
#include <QPlainTextEdit>
#include <QString>

class QKeyEvent;
class QPaintEvent;
class QResizeEvent;

namespace tavelo {

class PythonHighlighter;

// The program editor: Python colouring, a line-number gutter, a band on the cursor's line and
// indentation on Enter. Dark in every theme; it knows nothing of files or of the board.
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The gutter: a plain child that only knows its editor.
    class LineNumberArea;

    void _update_line_number_area_width();
    void _update_line_number_area(const QRect& rect, int dy);
    void _highlight_current_line();
    void _update_tab_width();

    QString _theme;
    QMap<QString, QString> _colors;
    LineNumberArea* _line_number_area = nullptr;
    PythonHighlighter* _highlighter = nullptr;
};

} // namespace tavelo
