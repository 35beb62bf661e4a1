/*
 * Runs the editor's find, replace and go-to-line bar, which shows the row or rows for the current
 * mode. Typing in the field or toggling an option re-runs the query on the editor's
 * DocumentSearch. The selection then moves to the first match at or after _origin, which is the
 * selection start when the bar opened or the last match selected, so each added letter keeps
 * searching from the same place. The counter follows both match changes and cursor moves, because
 * "n of m" depends on whether the selection is exactly a match. Closing clears the search and
 * hands the focus back to the editor.
 */
#include "ui/find_bar.h"

#include "base/i18n.h"
#include "ui/code_editor.h"
#include "ui/document_search.h"
#include "ui/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavelo {

namespace {

// Set on the search field and the counter while nothing matches; the sheet colours them by it.
const char* const NO_MATCH_PROPERTY = "no_match";

// Dark like the editor above it, whatever the application theme.
QString bar_style()
{
    // The arguments fill %1 to %6 in order. The no_match attribute rules recolour the field and
    // the counter once set_no_match sets that property.
    return QStringLiteral(
               "#FindBar { background:%1; border-top:1px solid #0e1119; }"
               "#FindBar QLabel { color:%4; }"
               "#FindBar QLabel[no_match=\"true\"] { color:%5; }"
               "#FindBar QLineEdit, #FindBar QSpinBox { background:%2; color:%3; border:1px solid "
               "rgba(255,255,255,0.10); border-radius:6px; padding:3px 6px; }"
               "#FindBar QLineEdit[no_match=\"true\"] { border:1px solid %5; color:%5; }"
               "#FindBar QToolButton { background:transparent; color:%3; border:1px solid transparent; "
               "border-radius:6px; padding:2px 6px; }"
               "#FindBar QToolButton:hover { border-color:%6; }"
               "#FindBar QToolButton:checked { background:rgba(77,139,255,0.25); border-color:%6; }"
               "#FindBar QPushButton { background:%2; color:%3; border:1px solid rgba(255,255,255,0.10); "
               "border-radius:6px; padding:3px 10px; font-weight:600; }"
               "#FindBar QPushButton:hover { border-color:%6; }")
        .arg(QLatin1String(ED_GUT), QLatin1String(ED_BG), QLatin1String(ED_FG), QLatin1String(INK_3),
             QLatin1String(DANGER), QLatin1String(BRAND_2));
}

// Returns the row and hands its layout back through the reference. Zero margins let the bar's own
// margins frame all rows alike.
QWidget* row_widget(QWidget* parent, QHBoxLayout*& layout)
{
    auto* row = new QWidget(parent);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    return row;
}

QToolButton* tool_button(QWidget* parent, const char* name, bool checkable = false)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    return button;
}

// A style sheet reads dynamic properties only when it polishes a widget, so the widget is
// unpolished and polished again. An unchanged value skips that work.
void set_no_match(QWidget* widget, bool no_match)
{
    if (widget->property(NO_MATCH_PROPERTY).toBool() == no_match) {
        return;
    }
    widget->setProperty(NO_MATCH_PROPERTY, no_match);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

bool is_enter(const QKeyEvent* key)
{
    // Covers both the main Return key and the keypad Enter key.
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

FindBar::FindBar(CodeEditor* editor, QWidget* parent)
    : QWidget(parent), _editor(editor), _search(editor->search())
{
    setObjectName(QStringLiteral("FindBar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(bar_style());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(4);
    // The rows must exist before _retranslate fills in their texts.
    _build_find_rows();
    _build_line_row();
    layout->addWidget(_find_row);
    layout->addWidget(_replace_row);
    layout->addWidget(_line_row);
    _add_bar_shortcuts();
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
    // Starts hidden; _run_query and _update_count do nothing until a mode is shown.
    hide();

    connect(editor, &CodeEditor::find_requested, this, &FindBar::open_find);
    connect(editor, &CodeEditor::go_to_line_requested, this, &FindBar::open_go_to_line);
    connect(editor, &CodeEditor::find_next_requested, this, [this](bool backward) {
        // F3 with nothing to search opens the bar as Ctrl+F would.
        if (_find_text->text().isEmpty()) {
            open_find(false);
            return;
        }
        // From the editor, F3 searches on without taking the focus away from the program.
        if (isHidden() || _mode == Mode::Line) {
            // Shows the find row without moving the focus.
            _show_mode(Mode::Find);
        }
        find_next(backward);
    });
    connect(editor, &CodeEditor::escape_pressed, this, [this] {
        // Esc in the editor does nothing while the bar is already hidden.
        if (!isHidden()) {
            close_bar();
        }
    });
    // Edits and cursor moves can both change the "n of m" text.
    connect(_search, &DocumentSearch::matches_changed, this, [this] { _update_count(); });
    connect(editor, &CodeEditor::cursorPositionChanged, this, [this] { _update_count(); });
}

void FindBar::_build_find_rows()
{
    QHBoxLayout* find_layout = nullptr;
    _find_row = row_widget(this, find_layout);
    _find_text = new QLineEdit(_find_row);
    _find_text->setObjectName(QStringLiteral("FindText"));
    // The filter catches Enter and Esc before the field handles them.
    _find_text->installEventFilter(this);
    _match_case = tool_button(_find_row, "MatchCase", true);
    _whole_word = tool_button(_find_row, "WholeWord", true);
    _count = new QLabel(_find_row);
    _count->setObjectName(QStringLiteral("FindCount"));
    // A minimum width keeps the row from shifting as the counter text changes length.
    _count->setMinimumWidth(90);
    _count->setAlignment(Qt::AlignCenter);
    _previous = tool_button(_find_row, "FindPrevious");
    _next = tool_button(_find_row, "FindNext");
    _close = tool_button(_find_row, "FindClose");
    find_layout->addWidget(_find_text, 1);
    for (QWidget* w :
         std::initializer_list<QWidget*>{_match_case, _whole_word, _count, _previous, _next, _close}) {
        find_layout->addWidget(w);
    }

    QHBoxLayout* replace_layout = nullptr;
    _replace_row = row_widget(this, replace_layout);
    _replace_text = new QLineEdit(_replace_row);
    _replace_text->setObjectName(QStringLiteral("ReplaceText"));
    _replace_text->installEventFilter(this);
    _replace_one = new QPushButton(_replace_row);
    _replace_one->setObjectName(QStringLiteral("ReplaceOne"));
    _replace_every = new QPushButton(_replace_row);
    _replace_every->setObjectName(QStringLiteral("ReplaceAll"));
    replace_layout->addWidget(_replace_text, 1);
    replace_layout->addWidget(_replace_one);
    replace_layout->addWidget(_replace_every);

    // Each change re-runs the query from _origin rather than from the current selection.
    connect(_find_text, &QLineEdit::textChanged, this, &FindBar::_run_query);
    connect(_match_case, &QToolButton::toggled, this, &FindBar::_run_query);
    connect(_whole_word, &QToolButton::toggled, this, &FindBar::_run_query);
    connect(_previous, &QToolButton::clicked, this, [this] { find_next(true); });
    connect(_next, &QToolButton::clicked, this, [this] { find_next(false); });
    connect(_close, &QToolButton::clicked, this, &FindBar::close_bar);
    connect(_replace_one, &QPushButton::clicked, this, &FindBar::replace_current);
    connect(_replace_every, &QPushButton::clicked, this, &FindBar::replace_all);
}

void FindBar::_build_line_row()
{
    QHBoxLayout* layout = nullptr;
    _line_row = row_widget(this, layout);
    _line_label = new QLabel(_line_row);
    _line = new QSpinBox(_line_row);
    _line->setObjectName(QStringLiteral("LineNumber"));
    _line->setButtonSymbols(QAbstractSpinBox::NoButtons);
    _line->setMinimumWidth(80);
    _line->installEventFilter(this);
    _line_total = new QLabel(_line_row);
    _line_total->setObjectName(QStringLiteral("LineTotal"));
    _go = new QPushButton(_line_row);
    _go->setObjectName(QStringLiteral("GoToLine"));
    _line_close = tool_button(_line_row, "LineClose");
    layout->addWidget(_line_label);
    layout->addWidget(_line);
    layout->addWidget(_line_total);
    layout->addWidget(_go);
    layout->addStretch(1);
    layout->addWidget(_line_close);
    connect(_go, &QPushButton::clicked, this, &FindBar::_go_to_line);
    connect(_line_close, &QToolButton::clicked, this, &FindBar::close_bar);
}

void FindBar::_add_bar_shortcuts()
{
    // The editor's find keys keep working while the focus is in the bar.
    auto add = [this](QKeyCombination key, auto slot) {
        // The shortcut context makes the shortcuts fire only while the focus is in the bar or one
        // of its children, leaving the editor's own shortcuts to the editor.
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    add(Qt::CTRL | Qt::Key_F, [this] { open_find(false); });
    add(Qt::CTRL | Qt::Key_H, [this] { open_find(true); });
    add(Qt::CTRL | Qt::Key_G, [this] { open_go_to_line(); });
}

void FindBar::_retranslate()
{
    _find_text->setPlaceholderText(tavelo::tr(QStringLiteral("editor.find_hint")));
    _replace_text->setPlaceholderText(tavelo::tr(QStringLiteral("editor.replace_hint")));
    _match_case->setText(tavelo::tr(QStringLiteral("editor.case_mark")));
    _match_case->setToolTip(tavelo::tr(QStringLiteral("editor.match_case")));
    _whole_word->setText(tavelo::tr(QStringLiteral("editor.word_mark")));
    _whole_word->setToolTip(tavelo::tr(QStringLiteral("editor.whole_word")));
    _previous->setText(tavelo::tr(QStringLiteral("editor.previous_mark")));
    _previous->setToolTip(tavelo::tr(QStringLiteral("editor.previous")));
    _next->setText(tavelo::tr(QStringLiteral("editor.next_mark")));
    _next->setToolTip(tavelo::tr(QStringLiteral("editor.next")));
    for (QToolButton* close : {_close, _line_close}) {
        close->setText(tavelo::tr(QStringLiteral("editor.close_mark")));
        close->setToolTip(tavelo::tr(QStringLiteral("editor.close")));
    }
    _replace_one->setText(tavelo::tr(QStringLiteral("editor.replace_one")));
    _replace_every->setText(tavelo::tr(QStringLiteral("editor.replace_all")));
    _line_label->setText(tavelo::tr(QStringLiteral("editor.line")));
    // Uses the spin box's maximum, which open_go_to_line sets to the line count.
    _line_total->setText(
        tavelo::tr(QStringLiteral("editor.line_of"), {{QStringLiteral("count"), _line->maximum()}}));
    _go->setText(tavelo::tr(QStringLiteral("editor.go")));
    // The counter text is translated too.
    _update_count();
}

void FindBar::_show_mode(Mode mode)
{
    _mode = mode;
    // Find shows the find row, Replace shows it with the replace row, and Line shows only the line
    // row.
    _find_row->setVisible(mode != Mode::Line);
    _replace_row->setVisible(mode == Mode::Replace);
    _line_row->setVisible(mode == Mode::Line);
    show();
}

void FindBar::open_find(bool replace)
{
    const QTextCursor selection = _editor->textCursor();
    // Searching starts at the selection's start, so a selected word becomes the current match.
    _origin = selection.selectionStart();
    _show_mode(replace ? Mode::Replace : Mode::Find);
    const QString selected = selection.selectedText();
    // selectedText marks line breaks as paragraph separators, so only a selection within one line
    // becomes the search text.
    const bool within_line = !selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator);
    {
        // One search, below, rather than one for the new text and one for the bar.
        const QSignalBlocker quiet(_find_text);
        if (within_line) {
            _find_text->setText(selected);
        }
    }
    // Runs even when the text is unchanged, so reopening the bar finds again from the new origin.
    _run_query();
    // In replace mode with a search text already present, the focus goes to the replacement field.
    QLineEdit* field = replace && !_find_text->text().isEmpty() ? _replace_text : _find_text;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void FindBar::open_go_to_line()
{
    // Leaves no find matches behind while the bar shows the line row.
    _search->clear();
    // Lines count from 1; the box starts at the cursor's line.
    _line->setRange(1, _editor->blockCount());
    _line->setValue(_editor->textCursor().blockNumber() + 1);
    _line_total->setText(
        tavelo::tr(QStringLiteral("editor.line_of"), {{QStringLiteral("count"), _line->maximum()}}));
    _show_mode(Mode::Line);
    _line->setFocus(Qt::ShortcutFocusReason);
    _line->selectAll();
}

void FindBar::close_bar()
{
    hide();
    _search->clear();
    _editor->setFocus(Qt::OtherFocusReason);
}

void FindBar::_run_query()
{
    // Typing into a hidden bar or the line row runs no search.
    if (isHidden() || _mode == Mode::Line) {
        return;
    }
    _search->set_query(_find_text->text(), {_match_case->isChecked(), _whole_word->isChecked()});
    // Moves to the first match at or after _origin, wrapping to the first match. With _origin 10
    // and matches at 4 and 30, the selection moves to 30; with only the match at 4, it wraps to 4.
    const int index = _search->next_index(_origin, false);
    if (index >= 0) {
        _select_match(index);
    }
    _update_count();
}

void FindBar::find_next(bool backward)
{
    // Re-queries when close_bar or Go to line has cleared the search, or when the field no longer
    // matches the query.
    if (_search->text() != _find_text->text() || _search->text().isEmpty()) {
        _search->set_query(_find_text->text(), {_match_case->isChecked(), _whole_word->isChecked()});
    }
    const QTextCursor cursor = _editor->textCursor();
    // Going forward from the selection's end skips the current match; going backward from its
    // start finds the last match before it.
    const int index =
        _search->next_index(backward ? cursor.selectionStart() : cursor.selectionEnd(), backward);
    if (index >= 0) {
        _select_match(index);
    }
    _update_count();
}

void FindBar::_select_match(int index)
{
    // Builds a new selection from the match's positions.
    const QTextCursor& match = _search->matches()[size_t(index)];
    QTextCursor selection(_editor->document());
    selection.setPosition(match.selectionStart());
    selection.setPosition(match.selectionEnd(), QTextCursor::KeepAnchor);
    // Later query changes search on from this match.
    _origin = match.selectionStart();
    _editor->setTextCursor(selection);
    _editor->ensureCursorVisible();
}

void FindBar::replace_current()
{
    QTextCursor cursor = _editor->textCursor();
    // The selection is replaced only when it is exactly a match and the editor is writable.
    // Otherwise the button just moves to the next match, so one press selects a match and the next
    // replaces it.
    if (_search->index_of(cursor) >= 0 && !_editor->isReadOnly()) {
        cursor.beginEditBlock();
        cursor.insertText(_replace_text->text());
        cursor.endEditBlock();
        _editor->setTextCursor(cursor);
    }
    // The cursor now sits after the inserted text, so this moves to the following match.
    find_next(false);
}

void FindBar::replace_all()
{
    if (_editor->isReadOnly()) {
        return;
    }
    if (_search->text() != _find_text->text()) {
        _search->set_query(_find_text->text(), {_match_case->isChecked(), _whole_word->isChecked()});
    }
    // Shows how many matches were replaced instead of the position.
    _update_count(_search->replace_all(_replace_text->text()));
}

void FindBar::_update_count(int replaced)
{
    if (isHidden() || _mode == Mode::Line) {
        return;
    }
    const int total = _search->count();
    // The no-match colouring appears only for a non-empty search that found nothing, never for a
    // replace count.
    const bool no_match = replaced < 0 && total == 0 && !_find_text->text().isEmpty();
    if (replaced >= 0) {
        _count->setText(tavelo::tr(QStringLiteral("editor.replaced"), {{QStringLiteral("count"), replaced}}));
    } else if (_find_text->text().isEmpty()) {
        _count->clear();
    } else if (no_match) {
        _count->setText(tavelo::tr(QStringLiteral("editor.no_matches")));
    } else if (const int current = _search->index_of(_editor->textCursor()); current >= 0) {
        _count->setText(
            tavelo::tr(QStringLiteral("editor.match_count"),
                       {{QStringLiteral("current"), current + 1}, {QStringLiteral("total"), total}}));
    } else {
        _count->setText(tavelo::tr(QStringLiteral("editor.match_total"), {{QStringLiteral("total"), total}}));
    }
    set_no_match(_find_text, no_match);
    set_no_match(_count, no_match);
}

void FindBar::_go_to_line()
{
    // Commits digits still being typed and clamps them to the range, so a value typed before Enter
    // is used.
    _line->interpretText();
    // The box counts from 1, blocks from 0.
    const QTextBlock block = _editor->document()->findBlockByNumber(_line->value() - 1);
    if (block.isValid()) {
        _editor->setTextCursor(QTextCursor(block));
        _editor->centerCursor();
    }
    close_bar();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // A spin box would use Esc itself instead of passing it up.
    if (key->key() == Qt::Key_Escape) {
        // Caught here rather than left to travel up: a spin box keeps Esc for itself.
        close_bar();
        return true;
    }
    if (!is_enter(key)) {
        return QWidget::eventFilter(watched, event);
    }
    if (watched == _find_text) {
        // Shift+Enter searches backward.
        find_next(key->modifiers() & Qt::ShiftModifier);
    } else if (watched == _replace_text) {
        replace_current();
    } else if (watched == _line) {
        _go_to_line();
    }
    // Enter is consumed in every watched field, so it never reaches the field's own handling.
    return true;
}

void FindBar::showEvent(QShowEvent* event)
{
    // The clear button's icon comes from the icon theme, whose first look-up costs more than the rest
    // of the window's start; the bar starts hidden, so the button comes with its first showing.
    if (!_find_text->isClearButtonEnabled()) {
        _find_text->setClearButtonEnabled(true);
    }
    QWidget::showEvent(event);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    // Keys pressed on the keypad count the same as the main keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        close_bar();
    } else if (event->key() == Qt::Key_F3 && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier &&
               _mode != Mode::Line) {
        find_next(modifiers == Qt::ShiftModifier);
    } else {
        QWidget::keyPressEvent(event);
    }
}

} // namespace tavelo
