#include "ui/dialogs/flash_thread.h"

#include "core/firmware/firmware_flasher.h"
#include "core/firmware/flasher_error.h"

#include <exception>

namespace tavelo {

FlashThread::FlashThread(QString port, int baud, QString image_path, QString address, bool erase,
                         QObject* parent)
    : QThread(parent), _port(std::move(port)), _baud(baud), _image_path(std::move(image_path)),
      _address(std::move(address)), _erase(erase)
{}

void FlashThread::run()
{
    // Passes the run's lines on; false when the run was cancelled.
    const auto pass_on = [this](FlasherLineStream lines) {
        // The check also reaches a tool that has gone silent, not only one that prints.
        lines.set_stop_check([this] { return _cancelled.load(); });
        while (const std::optional<QString> text = lines.next_line()) {
            if (_cancelled.load()) {
                return false; // dropping the stream ends the tool
            }
            emit line(*text);
        }
        return !lines.stopped();
    };
    try {
        const FirmwareFlasher flasher(_port, _baud);
        if (_erase && !pass_on(flasher.erase_flash())) {
            return;
        }
        if (!pass_on(flasher.write_firmware(_image_path, _address))) {
            return;
        }
        emit finished_ok();
    } catch (const MessageError& error) {
        if (!_cancelled.load()) {
            emit failed(error.message());
        }
    } catch (const std::exception& error) {
        if (!_cancelled.load()) {
            // Not one of ours: its own text is all there is to show.
            emit failed({QStringLiteral("flash.unexpected"),
                         {{QStringLiteral("error"), QString::fromUtf8(error.what())}}});
        }
    }
}

} // namespace tavelo
