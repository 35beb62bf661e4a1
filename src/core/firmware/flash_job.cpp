#include "core/firmware/flash_job.h"

#include "core/firmware/firmware_flasher.h"
#include "core/firmware/firmware_image.h"
#include "core/firmware/flasher_error.h"

namespace tavelo {

namespace {

// Passes a run's lines on; false when the run was stopped.
bool pass_on(FlasherLineStream lines, const std::function<void(const QString&)>& line,
             const std::function<bool()>& stop)
{
    // The check also reaches a tool that has gone silent, not only one that prints.
    lines.set_stop_check(stop);
    while (const std::optional<QString> text = lines.next_line()) {
        if (stop()) {
            return false; // dropping the stream ends the tool
        }
        line(*text);
    }
    return !lines.stopped();
}

} // namespace

FlashOutcome run_flash(const FlashRequest& request, const std::function<void(const QString&)>& line,
                       const std::function<bool()>& stop)
{
    const FirmwareFlasher flasher(request.port, request.baud);
    // An erase is not undone by a refused write: the chip is compared before either.
    if (const std::optional<QString> wanted = image_chip(request.image_path)) {
        const std::optional<QString> found = flasher.identify_chip(stop);
        if (stop()) {
            return FlashOutcome::STOPPED;
        }
        if (found && chip_family(*found) != *wanted) {
            throw FlasherError(
                {QStringLiteral("flash.err_wrong_chip"),
                 {{QStringLiteral("expected"), *wanted}, {QStringLiteral("chip"), chip_family(*found)}}});
        }
    }
    if (request.erase && !pass_on(flasher.erase_flash(), line, stop)) {
        return FlashOutcome::STOPPED;
    }
    if (!pass_on(flasher.write_firmware(request.image_path, request.address), line, stop)) {
        return FlashOutcome::STOPPED;
    }
    return FlashOutcome::DONE;
}

} // namespace tavelo
