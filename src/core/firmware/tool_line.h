#pragma once

#include "base/message.h"

#include <QString>

namespace tavelo {

// One line of the flashing tool's output read for a person. The tool prints the chip maker's tool's
// lines, in English, because other tools and scripts parse them; the dialog and the console program
// show their meaning in the interface's language instead, and keep the line itself for a technical
// log. Lines of both our tavelo-flash and the chip maker's tool are known.
struct ToolLine
{
    enum class Kind {
        OTHER,          // nothing we know: shown as the tool printed it
        STEP,           // a step or a fact, worded by `message`
        ERASE_PROGRESS, // how far an erase is, `percent`
        WRITE_PROGRESS, // how far writing an image is, `percent`; `message` words it
    };

    Kind kind = Kind::OTHER;
    Message message;
    int percent = -1;

    bool is_progress() const { return kind == Kind::ERASE_PROGRESS || kind == Kind::WRITE_PROGRESS; }
};

ToolLine read_tool_line(const QString& line);

} // namespace tavelo
