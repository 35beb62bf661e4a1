/*
 * Keeps each log line in two forms, worded and raw, and shows one form in a read-only view. The
 * check box switches forms by rebuilding the view from the kept entries. Lines of the dialog's own
 * are stored twice, unchanged. The tool's lines are read by read_tool_line: progress moves the bar
 * rather than adding a worded line, and step lines are translated. Both the kept entries and the
 * view hold at most MAX_LINES, dropping the oldest first.
 */
#include "ui/dialogs/flash_log.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/firmware/tool_line.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavelo {

FlashLog::FlashLog(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new QPlainTextEdit(this);
    _view->setObjectName(QStringLiteral("FlashLog"));
    _view->setReadOnly(true);
    _view->setMaximumBlockCount(MAX_LINES);
    layout->addWidget(_view, 1);
    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("FlashProgress"));
    _progress->setVisible(false);
    layout->addWidget(_progress);
    _raw = new QCheckBox(tavelo::tr(QStringLiteral("flash.show_tool_lines")), this);
    _raw->setObjectName(QStringLiteral("FlashToolLines"));
    layout->addWidget(_raw);
    // Toggling rebuilds the whole view in the other form.
    connect(_raw, &QCheckBox::toggled, this, &FlashLog::_render);
}

void FlashLog::add_line(const QString& text)
{
    _append({text, text});
}

void FlashLog::add_tool_line(const QString& line)
{
    const ToolLine read = read_tool_line(line);
    if (read.is_progress()) {
        show_percent(read.percent);
        // Progress is kept only in raw form. For example, a line read as 42 percent sets the bar
        // to 42 of 0..100 and adds nothing to the worded view.
        _append({QString(), line, false});
        return;
    }
    if (read.kind == ToolLine::Kind::STEP && read.message.key == u"flash.line_erasing") {
        show_busy(); // an erase says how far it is only with the chip maker's tool
    }
    // The tool's blank lines only space its paragraphs.
    const bool step = read.kind == ToolLine::Kind::STEP;
    // Step lines show translated. Other lines show as printed, except blank ones, which appear
    // only in raw form.
    _append({step ? tavelo::tr(read.message) : line, line, step || !line.trimmed().isEmpty()});
}

void FlashLog::show_busy()
{
    // A range of 0 to 0 makes the bar show busy without a value.
    _progress->setRange(0, 0);
    _progress->setVisible(true);
}

void FlashLog::show_percent(int percent)
{
    _progress->setRange(0, 100);
    _progress->setValue(percent);
    _progress->setVisible(true);
}

void FlashLog::hide_progress()
{
    _progress->setVisible(false);
}

void FlashLog::_append(const Entry& entry)
{
    _entries.append(entry);
    // Each append adds one entry, so dropping one keeps the list at MAX_LINES.
    if (_entries.size() > MAX_LINES) {
        _entries.removeFirst();
    }
    if (const QString* text = _shown(entry)) {
        _view->appendPlainText(*text);
    }
    _follow();
}

const QString* FlashLog::_shown(const Entry& entry) const
{
    if (_raw->isChecked()) {
        // The raw form shows every entry.
        return &entry.raw;
    }
    return entry.worded_shown ? &entry.worded : nullptr;
}

void FlashLog::_render()
{
    QStringList lines;
    for (const Entry& entry : _entries) {
        if (const QString* text = _shown(entry)) {
            lines.append(*text);
        }
    }
    // Replaces the view's text with the rebuilt lines; the view's block limit still applies.
    _view->setPlainText(lines.join(u'\n'));
    _follow();
}

void FlashLog::_follow()
{
    // Also when the reader had scrolled up to an older line: a new step's outcome must not be missed.
    _view->moveCursor(QTextCursor::End);
    _view->verticalScrollBar()->setValue(_view->verticalScrollBar()->maximum());
}

} // namespace tavelo
