#pragma once

#include "core/firmware/tool_line.h"

#include <QString>

namespace tavelo {

// The flashing tool's lines on standard output, one call per line as the tool prints them. Worded
// for a person in the interface's language (core/firmware/tool_line.h), lines it does not know as
// they came; progress redraws itself in place on a terminal and steps by tens of percent elsewhere.
// With `tool_lines` every line goes out exactly as the tool printed it, for scripts and technical
// logs.
class FlashOutput
{
public:
    static constexpr int PROGRESS_STEP_PERCENT = 10;

    explicit FlashOutput(bool tool_lines);
    ~FlashOutput(); // ends a progress line left open
    FlashOutput(const FlashOutput&) = delete;
    FlashOutput& operator=(const FlashOutput&) = delete;

    void line(const QString& text);

private:
    void _progress(const ToolLine& read);
    void _end_progress();

    bool _tool_lines = false;
    bool _terminal = false;
    bool _progress_open = false; // a progress line drawn in place, not yet ended
    ToolLine::Kind _progress_kind = ToolLine::Kind::OTHER;
    int _shown_percent = -1;
};

} // namespace tavelo
