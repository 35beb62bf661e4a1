#include "core/firmware/flash_job.h"

#include "core/firmware/firmware_flasher.h"
#include "core/firmware/firmware_image.h"
#include "core/firmware/flasher_error.h"

#include <QFileInfo>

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

// A path that is no image is refused before the board is touched: an erase followed by a write that
// fails leaves the board with nothing.
void check_image_file(const QString& path)
{
    const QFileInfo file(path);
    const QVariantMap args{{QStringLiteral("path"), path}};
    if (!file.exists()) {
        throw FlasherError({QStringLiteral("flash.err_image"), args});
    }
    if (!file.isFile()) {
        throw FlasherError({QStringLiteral("flash.err_not_a_file"), args});
    }
    if (file.size() == 0) {
        throw FlasherError({QStringLiteral("flash.err_empty_image"), args});
    }
}

} // namespace

FlashOutcome run_flash(const FlashRequest& request, const std::function<void(const QString&)>& line,
                       const std::function<bool()>& stop)
{
    check_image_file(request.image_path);
    const FirmwareFlasher flasher(request.port, request.baud);
    // An erase is not undone by a refused write: the chip is compared before either.
    if (const std::optional<QString> wanted = image_chip(request.image_path)) {
        if (std::optional<Message> problem = image_address_problem(*wanted, request.address)) {
            throw FlasherError(std::move(*problem));
        }
        const std::optional<QString> found =
            request.board_chip ? request.board_chip : flasher.identify_chip(stop);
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
