#pragma once

#include "base/message.h"

#include <QString>

#include <optional>

namespace tavelo {

// Why a run of the chip maker's flashing tool failed, in our own words, from the last lines it
// printed: a busy or missing port, a board that does not answer, a link that broke while writing, a
// board of another chip. No value when the lines say nothing we recognise; the caller then explains
// the exit code with what to try.
std::optional<Message> explain_tool_failure(const QString& last_lines, const QString& port);

// What the caller says then: the tool's name and exit code, with the usual remedies.
Message tool_exit_failure(const QString& tool, int code);

} // namespace tavelo
