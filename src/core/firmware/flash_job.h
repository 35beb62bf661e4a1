#pragma once

#include <QString>

#include <functional>

namespace tavelo {

// One flashing as the flash dialog asks for it.
struct FlashRequest
{
    QString port;
    int baud = 0;
    QString image_path;
    QString address; // as typed ("0x1000", "0x0"), handed to the tool unchecked
    bool erase = true;
};

enum class FlashOutcome {
    DONE,
    STOPPED,
};

// Flashes an image on the calling (background) thread. When the image's header names its chip, the
// board's chip is asked first and a board of another chip is refused with FlasherError
// ("flash.err_wrong_chip") before anything is erased or written; then an optional full erase, then the
// write, each a run of the flashing tool whose lines go to `line` as they come. No write follows a
// failed erase. `stop` is polled throughout; when it answers true the running tool is ended and the
// outcome is STOPPED. Any failure is thrown (FlasherError for the tool's).
FlashOutcome run_flash(const FlashRequest& request, const std::function<void(const QString&)>& line,
                       const std::function<bool()>& stop);

} // namespace tavelo
