#include "cli/flash_output.h"

#include "base/message.h"
#include "cli/std_streams.h"

namespace tavelo {

namespace {

// Carriage return, then "erase to the end of the line".
const char* const CLEAR_LINE = "\r\x1b[K";

} // namespace

FlashOutput::FlashOutput(bool tool_lines)
    : _tool_lines(tool_lines), _terminal(StdStreams::is_terminal(StdStreams::STDOUT_FD))
{}

FlashOutput::~FlashOutput()
{
    try {
        _end_progress();
    } catch (const std::exception&) {
        // Standard output is gone; the failure that ends the program says so.
    }
}

void FlashOutput::line(const QString& text)
{
    if (_tool_lines) {
        StdStreams::write_out((text + u'\n').toUtf8());
        return;
    }
    const ToolLine read = read_tool_line(text);
    if (read.is_progress()) {
        _progress(read);
        return;
    }
    if (text.trimmed().isEmpty()) {
        return; // the tool's spacing between its paragraphs
    }
    _end_progress();
    const QString shown = read.kind == ToolLine::Kind::STEP ? tr(read.message) : text;
    StdStreams::write_out((shown + u'\n').toUtf8());
}

void FlashOutput::_progress(const ToolLine& read)
{
    // A new erase or image starts its count again.
    if (read.kind != _progress_kind || read.percent < _shown_percent) {
        _end_progress();
        _progress_kind = read.kind;
        _shown_percent = -1;
    }
    if (_terminal) {
        StdStreams::write_out((QLatin1String(CLEAR_LINE) + tr(read.message)).toUtf8());
        _progress_open = true;
        _shown_percent = read.percent;
        return;
    }
    // A log gets a line per step, not one per percent.
    if (_shown_percent >= 0 && read.percent < _shown_percent + PROGRESS_STEP_PERCENT && read.percent < 100) {
        return;
    }
    if (read.percent == _shown_percent) {
        return;
    }
    _shown_percent = read.percent;
    StdStreams::write_out((tr(read.message) + u'\n').toUtf8());
}

void FlashOutput::_end_progress()
{
    if (_progress_open) {
        _progress_open = false;
        StdStreams::write_out("\n");
    }
}

} // namespace tavelo
