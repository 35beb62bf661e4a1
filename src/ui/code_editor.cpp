#include "ui/code_editor.h"

#include "ui/editor_document_layout.h"
#include "ui/python_highlighter.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace tavelo {

class CodeEditor::LineNumberArea : public QWidget
{
public:
    explicit LineNumberArea(CodeEditor* editor) : QWidget(editor), _editor(editor) {}

    QSize sizeHint() const override { return {_editor->line_number_area_width(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { _editor->paint_line_numbers(event); }

private:
    CodeEditor* _editor = nullptr;
};

namespace {

const QString SELECTION_BG = QStringLiteral("#34507a");

QString right_trimmed(const QString& s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1].isSpace()) {
        --end;
    }
    return s.first(end);
}

} // namespace

CodeEditor::CodeEditor(QWidget* parent, const QString& theme)
    : QPlainTextEdit(parent), _theme(theme), _colors(token_colors(theme))
{
    // A document of our own, whose layout repaints only the typed line when the highlighter re-colours it.
    auto* doc = new QTextDocument(this);
    doc->setDocumentLayout(new EditorDocumentLayout(doc));
    setDocument(doc);

    QFont editor_font;
    editor_font.setFamilies(
        {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("Monospace")});
    editor_font.setStyleHint(QFont::Monospace);
    editor_font.setPointSize(DEFAULT_FONT_POINTS);
    setFont(editor_font);
    _update_tab_width();
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Its own sheet keeps the editor dark whatever the application theme.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background:") + QString::fromLatin1(ED_BG) +
                  QStringLiteral("; color:") + QString::fromLatin1(ED_FG) +
                  QStringLiteral("; border:none; border-radius:0; selection-background-color:") +
                  SELECTION_BG + QStringLiteral("; }"));

    _line_number_area = new LineNumberArea(this);
    _highlighter = new PythonHighlighter(document(), _colors);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::_update_line_number_area_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::_update_line_number_area);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::_highlight_current_line);

    _update_line_number_area_width();
    _highlight_current_line();
}

int CodeEditor::line_number_area_width() const
{
    int digits = 1;
    for (int max = std::max(1, blockCount()); max >= 10; max /= 10) {
        ++digits;
    }
    digits = std::max(digits, MIN_GUTTER_DIGITS);
    return GUTTER_PADDING_PX + digits * fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeEditor::set_font_size(int points)
{
    if (points < 1) {
        return;
    }
    QFont editor_font = font();
    editor_font.setPointSize(points);
    setFont(editor_font);
    _update_tab_width();
    _update_line_number_area_width();
    // The gutter's geometry follows the new width; resizeEvent does that for size changes only.
    const QRect cr = contentsRect();
    _line_number_area->setGeometry(QRect(cr.left(), cr.top(), line_number_area_width(), cr.height()));
    _line_number_area->update();
}

void CodeEditor::_update_tab_width()
{
    setTabStopDistance(TAB_WIDTH_SPACES * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
}

void CodeEditor::_update_line_number_area_width()
{
    setViewportMargins(line_number_area_width(), 0, 0, 0);
}

void CodeEditor::_update_line_number_area(const QRect& rect, int dy)
{
    if (dy != 0) {
        _line_number_area->scroll(0, dy);
    } else {
        _line_number_area->update(0, rect.y(), _line_number_area->width(), rect.height());
    }
    if (rect.contains(viewport()->rect())) {
        _update_line_number_area_width();
    }
}

void CodeEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    _line_number_area->setGeometry(QRect(cr.left(), cr.top(), line_number_area_width(), cr.height()));
}

void CodeEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The band is for editing; it comes and goes with the read-only flag, not only with cursor moves.
    if (event->type() == QEvent::ReadOnlyChange) {
        _highlight_current_line();
    }
}

void CodeEditor::paint_line_numbers(QPaintEvent* event)
{
    QPainter painter(_line_number_area);
    const QRect exposed = event->rect();
    painter.fillRect(exposed, QColor(_colors.value(QStringLiteral("gutter_bg"))));
    painter.setPen(QColor(_colors.value(QStringLiteral("gutter_fg"))));
    painter.setFont(font());

    const int number_width = line_number_area_width() - GUTTER_GAP_PX;
    const int line_height = fontMetrics().height();
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= exposed.bottom()) {
        if (block.isVisible() && bottom >= exposed.top()) {
            painter.drawText(0, top, number_width, line_height, Qt::AlignRight, QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeEditor::_highlight_current_line()
{
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QTextEdit::ExtraSelection band;
        band.format.setBackground(QColor(_colors.value(QStringLiteral("current_line"))));
        band.format.setProperty(QTextFormat::FullWidthSelection, true);
        band.cursor = textCursor();
        band.cursor.clearSelection();
        selections.append(band);
    }
    setExtraSelections(selections);
}

void CodeEditor::keyPressEvent(QKeyEvent* event)
{
    const bool is_enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!is_enter || isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }

    const QString line = textCursor().block().text();
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == QLatin1Char(' ')) {
        ++spaces;
    }
    QString indent(spaces, QLatin1Char(' '));
    if (right_trimmed(line).endsWith(QLatin1Char(':'))) {
        indent += QString(INDENT_SPACES, QLatin1Char(' '));
    }

    // Line break and indent are one step for undo.
    QTextCursor group = textCursor();
    group.beginEditBlock();
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift+Enter would otherwise make a soft break inside the line, which is not a new line of
        // the program; it gets the same line break as Enter.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), event->count());
        QPlainTextEdit::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
    if (!indent.isEmpty()) {
        QTextCursor cursor = textCursor();
        cursor.insertText(indent);
        setTextCursor(cursor);
    }
    group.endEditBlock();
    // The view scrolled to the cursor while the edit block was open, before the layout knew the new
    // line; at the bottom of the view that leaves the new line partly hidden.
    ensureCursorVisible();
}

} // namespace tavelo
