#include "ui/repl_console.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace tavelo {

namespace {

// Failures in the dark console: a red that reads on its background.
constexpr const char* ERROR_TEXT_COLOUR = "#ff6b6b";

// Control characters that Ctrl+C and Ctrl+D produce. Some keyboard layouts (Cyrillic ones among them)
// report the layout's own letter as the key, so the text is checked as well as the key code.
const QChar ETX_CHAR(0x03);
const QChar EOT_CHAR(0x04);

bool is_ctrl_key(const QKeyEvent* event, int key, QChar control_char)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        return false;
    }
    return event->key() == key || (event->text().size() == 1 && event->text().at(0) == control_char);
}

// Position just after the count-th line feed of text, or -1 when it has fewer.
qsizetype after_line_feeds(const QString& text, int count)
{
    qsizetype pos = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = text.indexOf(QLatin1Char('\n'), pos);
        if (next < 0) {
            return -1;
        }
        pos = next + 1;
    }
    return pos;
}

// Breaks lines longer than MAX_LINE_CHARS. line_chars holds the characters already on the line that
// text continues, and afterwards those on its last line.
QString wrap_long_lines(const QString& text, qsizetype& line_chars)
{
    const qsizetype max_chars = ReplConsole::MAX_LINE_CHARS;
    bool too_long = false;
    qsizetype run = line_chars;
    for (qsizetype start = 0;;) {
        const qsizetype next = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype end = next < 0 ? text.size() : next;
        if (run + (end - start) > max_chars) {
            too_long = true;
            break;
        }
        if (next < 0) {
            line_chars = run + (end - start);
            break;
        }
        run = 0;
        start = next + 1;
    }
    if (!too_long) {
        // The common case, lines of ordinary length, passes through uncopied.
        return text;
    }

    QString wrapped;
    wrapped.reserve(text.size() + text.size() / max_chars + 1);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            line_chars = 0;
        } else {
            // Never split a surrogate pair: its low half stays with the high one.
            if (line_chars >= max_chars && !c.isLowSurrogate()) {
                wrapped.append(QLatin1Char('\n'));
                line_chars = 0;
            }
            ++line_chars;
        }
        wrapped.append(c);
    }
    return wrapped;
}

} // namespace

class ReplConsole::View : public QPlainTextEdit
{
public:
    explicit View(ReplConsole* console) : QPlainTextEdit(console), _console(console) {}

protected:
    void keyPressEvent(QKeyEvent* event) override { _console->_handle_key(event); }
    bool focusNextPrevChild(bool /*next*/) override { return false; }

private:
    ReplConsole* _console = nullptr;
};

ReplConsole::ReplConsole(QWidget* parent) : QWidget(parent)
{
    QFont console_font;
    console_font.setFamilies(
        {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("Monospace")});
    console_font.setStyleHint(QFont::Monospace);
    console_font.setPointSize(DEFAULT_FONT_POINTS);
    setFont(console_font);

    _view = new View(this);
    // Set on the view itself: a view with a style sheet of its own does not take its parent's font.
    _view->setFont(console_font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
    setFocusProxy(_view);

    _view->setUndoRedoEnabled(false);
    // Read-only keeps paste, cut, drops and input methods from changing the view: only the board's echo
    // and the window's own notices may. Keys still reach the key handler.
    _view->setReadOnly(true);
    _view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    _view->setStyleSheet(console_view_style());
    _flush_timer = new QTimer(this);
    _flush_timer->setSingleShot(true);
    _flush_timer->setInterval(FLUSH_INTERVAL_MS);
    connect(_flush_timer, &QTimer::timeout, this, &ReplConsole::_on_flush_timer);
}

const QPlainTextEdit* ReplConsole::view() const
{
    return _view;
}

void ReplConsole::set_font_size(int points)
{
    QFont console_font = font();
    console_font.setPointSize(points);
    setFont(console_font);
    _view->setFont(console_font);
}

void ReplConsole::append_output(const QString& text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.remove(QLatin1Char('\r'));
    if (normalised.isEmpty()) {
        return;
    }
    _gather(normalised);
    if (!_flush_timer->isActive()) {
        // Quiet until now: show it at once, and gather whatever follows within the interval.
        _flush_some();
        _flush_timer->start();
    }
}

void ReplConsole::flush_output()
{
    while (!_pending.isEmpty()) {
        _flush_some();
    }
}

void ReplConsole::append_line(const QString& text)
{
    flush_output();
    _view->appendPlainText(text);
    _trim_scrollback();
    _scroll_to_end();
}

void ReplConsole::append_error(const QString& text)
{
    flush_output();
    QTextCursor cursor(_view->document());
    cursor.movePosition(QTextCursor::End);
    // A paragraph of its own, like append_line, in the error colour; what follows is plain again.
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    QTextCharFormat error;
    error.setForeground(QColor(QLatin1String(ERROR_TEXT_COLOUR)));
    cursor.insertText(text, error);
    _trim_scrollback();
    _scroll_to_end();
}

void ReplConsole::clear_console()
{
    _pending.clear();
    _pending_lines = 0;
    _tail_chars = 0;
    _view->clear();
}

QString ReplConsole::console_text()
{
    flush_output();
    return _view->toPlainText();
}

void ReplConsole::_gather(const QString& text)
{
    qsizetype line_chars = _pending.isEmpty() ? _view->document()->lastBlock().length() - 1 : _tail_chars;
    const QString wrapped = wrap_long_lines(text, line_chars);
    _tail_chars = line_chars;
    _pending += wrapped;
    _pending_lines += static_cast<int>(wrapped.count(QLatin1Char('\n')));

    if (_pending_lines > MAX_GATHERED_LINES) {
        // Only the newest MAX_LINES lines can still be seen once all of this is written: the older ones
        // go now, unwritten. What remains starts a line, so it must not continue the view's last line.
        const int dropped = _pending_lines - MAX_LINES;
        _pending.remove(0, after_line_feeds(_pending, dropped));
        _pending_lines = MAX_LINES;
        if (!_view->document()->lastBlock().text().isEmpty()) {
            _pending.prepend(QLatin1Char('\n'));
            ++_pending_lines;
        }
    }
}

void ReplConsole::_flush_some()
{
    if (_pending.isEmpty()) {
        return;
    }
    const qsizetype cut = _pending_lines > FLUSH_MAX_LINES ? after_line_feeds(_pending, FLUSH_MAX_LINES) : -1;
    if (cut < 0) {
        const QString all = std::move(_pending);
        _pending = QString();
        _pending_lines = 0;
        _write_to_view(all);
        return;
    }
    const QString head = _pending.left(cut);
    _pending.remove(0, cut);
    _pending_lines -= FLUSH_MAX_LINES;
    _write_to_view(head);
}

void ReplConsole::_write_to_view(const QString& text)
{
    QTextCursor cursor = _view->textCursor();
    cursor.movePosition(QTextCursor::End);
    // The board's output never takes on the colour of an error line before it.
    cursor.insertText(text, QTextCharFormat());
    _trim_scrollback();
    cursor.movePosition(QTextCursor::End);
    _view->setTextCursor(cursor);
    _scroll_to_end();
}

void ReplConsole::_scroll_to_end()
{
    _view->ensureCursorVisible();
    // The cursor's line may be laid out only after the scroll above, which then stops a line short of
    // the end; the newest output belongs wholly in view.
    QScrollBar* bar = _view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ReplConsole::_trim_scrollback()
{
    QTextDocument* doc = _view->document();
    const int excess = doc->blockCount() - MAX_LINES;
    if (excess <= 0) {
        return;
    }
    // Removing the range in one edit lays out nothing; the document's own block limit would lay out
    // every dropped line on its way out.
    QTextCursor head(doc);
    head.beginEditBlock();
    head.setPosition(doc->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    head.removeSelectedText();
    head.endEditBlock();
}

void ReplConsole::_on_flush_timer()
{
    if (_pending.isEmpty()) {
        return;
    }
    _flush_some();
    _flush_timer->start();
}

void ReplConsole::keyPressEvent(QKeyEvent* event)
{
    _handle_key(event);
}

bool ReplConsole::_handle_key(QKeyEvent* event)
{
    if (is_ctrl_key(event, Qt::Key_C, ETX_CHAR)) {
        if (_view->textCursor().hasSelection()) {
            _view->copy();
        } else {
            emit interrupt();
        }
        event->accept();
        return true;
    }
    if (is_ctrl_key(event, Qt::Key_D, EOT_CHAR)) {
        emit soft_reset();
        event->accept();
        return true;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit send_text(QStringLiteral("\r\n"));
        event->accept();
        return true;
    case Qt::Key_Backspace:
        emit send_text(QStringLiteral("\x08"));
        event->accept();
        return true;
    default:
        break;
    }
    const QString text = event->text();
    if (!text.isEmpty()) {
        emit send_text(text);
        event->accept();
        return true;
    }
    event->ignore();
    return false;
}

bool ReplConsole::focusNextPrevChild(bool /*next*/)
{
    return false;
}

} // namespace tavelo
