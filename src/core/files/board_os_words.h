#pragma once

#include "base/message.h"

#include <optional>

namespace tavelo {

// The board's file errors in words. The board reports them as an OSError line with a number
// ("OSError: 39", "OSError: [Errno 2] ENOENT"); a learner reads "the folder is not empty" instead.
// Returns the message "{path}: {reason}" for such a line, nothing for any other line.
std::optional<Message> os_error_words(const QString& error_line, const QString& path);

// The error number of such a line, or nothing.
std::optional<int> os_error_number(const QString& error_line);

// The line is the board's report of a Ctrl-C.
bool is_keyboard_interrupt(const QString& error_line);

} // namespace tavelo
