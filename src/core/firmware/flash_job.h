#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tavelo {

// One flashing as the flash dialog asks for it.
struct FlashRequest
{
    QString port;
    int baud = 0;
    QString image_path;
    QString address; // as typed ("0x1000", "0x0"), handed to the tool unchecked
    bool erase = true;
    // The board's chip when it was asked for just before (a console program's --board auto): it is
    // not asked again.
    std::optional<QString> board_chip;
};

enum class FlashOutcome {
    DONE,
    STOPPED,
};

// Flashes an image on the calling (background) thread. A path that is not a regular, non-empty file
// is refused first (FlasherError "flash.err_image", "flash.err_not_a_file", "flash.err_empty_image").
// When the image's header names its chip, an
// address where only another chip's firmware starts is refused ("flash.err_wrong_address"), and the
// board's chip is asked and a board of another chip refused ("flash.err_wrong_chip"), both with
// FlasherError before anything is erased or written; then an optional full erase, then the write,
// each a run of the flashing tool whose lines go to `line` as they come (the tool's own lines; see
// core/firmware/tool_line.h for their meaning). No write follows a failed erase. `stop` is polled throughout;
// when it answers true the running tool is ended and the outcome is STOPPED. Any failure is thrown
// (FlasherError for the tool's).
FlashOutcome run_flash(const FlashRequest& request, const std::function<void(const QString&)>& line,
                       const std::function<bool()>& stop);

} // namespace tavelo
