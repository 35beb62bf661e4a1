#include "ui/code_editor.h"

#include "base/i18n.h"
#include "core/settings/app_settings.h"
#include "ui/code_edits.h"
#include "ui/document_search.h"
#include "ui/editor_document_layout.h"
#include "ui/python_highlighter.h"
#include "ui/theme.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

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

constexpr int WHEEL_STEP = 120; // angle units of one wheel notch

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
    setStyleSheet(code_editor_style());

    _line_number_area = new LineNumberArea(this);
    _highlighter = new PythonHighlighter(document(), _colors);
    _search = new DocumentSearch(document(), this);
    _match_format.setBackground(QColor(QLatin1String(ED_MATCH)));

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditor::_update_line_number_area_width);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditor::_update_line_number_area);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::_update_extra_selections);
    connect(_search, &DocumentSearch::matches_changed, this, &CodeEditor::_rebuild_match_selections);
    // Only the matches in view are painted, so the view's share follows scrolling. The view scrolls
    // itself (to the cursor) with its scroll bar's signals blocked; its update request says it always.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int dy) {
        if (dy != 0) {
            _rebuild_match_selections();
        }
    });

    _create_actions();
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });

    _update_line_number_area_width();
    _update_extra_selections();
}

void CodeEditor::_create_actions()
{
    // Actions with shortcuts of the editor alone (they act only while it has the focus), so that the
    // toolkit matches them on every keyboard layout; the context menu shows the same actions.
    auto make = [this](const QList<QKeySequence>& keys, auto slot, bool on_widget = true) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, slot);
        if (on_widget) {
            addAction(action);
        }
        return action;
    };
    _act_find = make({QKeySequence(Qt::CTRL | Qt::Key_F)}, [this] { emit find_requested(false); });
    _act_replace = make({QKeySequence(Qt::CTRL | Qt::Key_H)}, [this] { emit find_requested(true); });
    _act_go_to_line = make({QKeySequence(Qt::CTRL | Qt::Key_G)}, [this] { emit go_to_line_requested(); });
    _act_comment = make({QKeySequence(Qt::CTRL | Qt::Key_Slash)}, [this] { toggle_comment(); });
    // Tab and Shift+Tab are the editor's own keys (Tab types spaces when no lines are selected); the
    // menu only shows them.
    _act_indent = make(
        {QKeySequence(Qt::Key_Tab)}, [this] { indent_selection(); }, false);
    _act_dedent = make(
        {QKeySequence(Qt::SHIFT | Qt::Key_Tab)}, [this] { dedent_selection(); }, false);
    _act_zoom_in = make({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                        [this] { zoom_by(1); });
    _act_zoom_out = make({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { zoom_by(-1); });
    _act_zoom_reset = make({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { reset_zoom(); });
}

void CodeEditor::_retranslate()
{
    _act_find->setText(tavelo::tr(QStringLiteral("editor.find")));
    _act_replace->setText(tavelo::tr(QStringLiteral("editor.replace")));
    _act_go_to_line->setText(tavelo::tr(QStringLiteral("editor.go_to_line")));
    _act_comment->setText(tavelo::tr(QStringLiteral("editor.toggle_comment")));
    _act_indent->setText(tavelo::tr(QStringLiteral("editor.indent")));
    _act_dedent->setText(tavelo::tr(QStringLiteral("editor.dedent")));
    _act_zoom_in->setText(tavelo::tr(QStringLiteral("editor.zoom_in")));
    _act_zoom_out->setText(tavelo::tr(QStringLiteral("editor.zoom_out")));
    _act_zoom_reset->setText(tavelo::tr(QStringLiteral("editor.zoom_reset")));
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
    // Another size shows other lines; which ones is known once the view has laid them out again.
    QMetaObject::invokeMethod(this, &CodeEditor::_rebuild_match_selections, Qt::QueuedConnection);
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
    _rebuild_match_selections();
}

void CodeEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // The band is for editing; it comes and goes with the read-only flag, not only with cursor moves.
    if (event->type() == QEvent::ReadOnlyChange) {
        _update_extra_selections();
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

void CodeEditor::_update_extra_selections()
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
    // Drawn after the band, so that a match on the cursor's line stays visible.
    selections += _match_selections;
    setExtraSelections(selections);
}

void CodeEditor::_rebuild_match_selections()
{
    // Only the matches on the lines in view: the view compares and paints every extra selection it
    // holds, on every keystroke, so a search with thousands of matches must not hand it thousands.
    // The search's own cursors are used, since they follow the text between two rebuilds.
    if (_search == nullptr) {
        return; // a resize while the editor is still being built
    }
    const std::vector<QTextCursor>& matches = _search->matches();
    if (matches.empty() && _match_selections.isEmpty()) {
        return;
    }
    _match_selections.clear();
    if (!matches.empty()) {
        const int from = firstVisibleBlock().position();
        const QTextBlock last = cursorForPosition(QPoint(0, viewport()->height() - 1)).block();
        const int to = last.position() + last.length();
        auto it =
            std::lower_bound(matches.begin(), matches.end(), from, [](const QTextCursor& m, int position) {
                return m.selectionStart() < position;
            });
        for (; it != matches.end() && it->selectionStart() < to; ++it) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = *it;
            selection.format = _match_format;
            _match_selections.append(selection);
        }
    }
    _update_extra_selections();
}

void CodeEditor::indent_selection()
{
    if (isReadOnly()) {
        return;
    }
    QTextCursor cursor = textCursor();
    code_edits::indent_lines(cursor);
    _take_cursor(cursor);
}

void CodeEditor::dedent_selection()
{
    if (isReadOnly()) {
        return;
    }
    QTextCursor cursor = textCursor();
    code_edits::dedent_lines(cursor);
    _take_cursor(cursor);
}

void CodeEditor::toggle_comment()
{
    if (isReadOnly()) {
        return;
    }
    QTextCursor cursor = textCursor();
    code_edits::toggle_comment(cursor);
    _take_cursor(cursor);
}

void CodeEditor::zoom_by(int steps)
{
    const int points = std::clamp(font().pointSize() + steps, MIN_FONT_SIZE, MAX_FONT_SIZE);
    if (points != font().pointSize()) {
        set_font_size(points);
        emit font_zoomed(points);
    }
}

void CodeEditor::reset_zoom()
{
    zoom_by(DEFAULT_FONT_SIZE - font().pointSize());
}

void CodeEditor::_take_cursor(const QTextCursor& cursor)
{
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CodeEditor::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_F3 && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        emit find_next_requested(modifiers == Qt::ShiftModifier);
        return;
    }
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        emit escape_pressed();
        event->ignore();
        return;
    }
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (_handle_indent_key(event)) {
        return;
    }
    // Whatever else would type a tab (Ctrl+Tab, Ctrl+I on some systems) types nothing: a tab among
    // the spaces breaks the program on the board.
    if (event->text().contains(u'\t')) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool CodeEditor::_handle_indent_key(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    QTextCursor cursor = textCursor();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        _press_enter(event);
        return true;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        code_edits::dedent_lines(cursor);
    } else if (key == Qt::Key_Tab && modifiers == Qt::NoModifier) {
        if (code_edits::selects_lines(cursor)) {
            code_edits::indent_lines(cursor);
        } else {
            code_edits::insert_indent(cursor);
        }
    } else if (key == Qt::Key_Backspace && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        if (!code_edits::backspace_indent(cursor)) {
            return false;
        }
    } else {
        return false;
    }
    // Accepted here, so the key never travels on to the window, whose focus chain would take it.
    event->accept();
    _take_cursor(cursor);
    return true;
}

void CodeEditor::_press_enter(QKeyEvent* event)
{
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

void CodeEditor::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    // A touchpad sends small angles; whole notches make steps.
    _wheel_zoom_delta += event->angleDelta().y();
    const int steps = _wheel_zoom_delta / WHEEL_STEP;
    _wheel_zoom_delta -= steps * WHEEL_STEP;
    if (steps != 0) {
        zoom_by(steps);
    }
    event->accept();
}

void CodeEditor::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addActions({_act_find, _act_replace, _act_go_to_line});
    menu->addSeparator();
    menu->addActions({_act_comment, _act_indent, _act_dedent});
    menu->addSeparator();
    menu->addActions({_act_zoom_in, _act_zoom_out, _act_zoom_reset});
    for (QAction* edit : {_act_comment, _act_indent, _act_dedent}) {
        edit->setEnabled(!isReadOnly());
    }
    menu->popup(event->globalPos());
}

} // namespace tavelo
