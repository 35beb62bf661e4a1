// The flash dialog's runs of the flashing tool: taking the port from the serial worker, detection,
// flashing, Stop, and closing.
#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_flasher.h"
#include "core/firmware/firmware_image.h"
#include "core/firmware/flash_job.h"
#include "ui/dialogs/flash_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace tavelo {

namespace {

// Looks the key up through tavelo::tr with the given values filled in; the key is read as Latin-1.
QString text(const char* key, const QVariantMap& values = {})
{
    return tavelo::tr(QString::fromLatin1(key), values);
}

} // namespace

// Runs step at once when there is no release callback or the port was already taken. Otherwise it
// stores step, asks the serial worker to let go, and starts the timer. Then port_released or
// _on_release_timeout settles the wait, whichever comes first.
void FlashDialog::_when_port_free(std::function<void()> step)
{
    if (!_release_port || _took_port) {
        step(); // no board was connected, or the worker let go of it already
        return;
    }
    // Only one step waits at a time; _detect and _start refuse while a step is under way, so
    // nothing is overwritten here.
    _waiting_for_port = std::move(step);
    _release_port();
    _release_timer->start(_release_timeout_ms);
}

void FlashDialog::port_released()
{
    // A release arriving after a timeout, a Stop or a shutdown finds nothing to run and is
    // ignored.
    if (!_waiting_for_port || _closed) {
        return;
    }
    _release_timer->stop();
    // Later runs skip the release, and the flash's success message asks for a reconnect.
    _took_port = true;
    // The stored step is cleared before it runs, so a second release notice while it runs finds
    // nothing.
    const std::function<void()> step = std::exchange(_waiting_for_port, {});
    step();
}

void FlashDialog::_on_release_timeout()
{
    if (!_waiting_for_port) {
        return;
    }
    // Clearing the step makes a release that comes after the timeout a no-op in port_released.
    _waiting_for_port = {};
    _end_step();
    _log(text("flash.port_not_released", {{QStringLiteral("port"), _port}}));
}

void FlashDialog::_detect()
{
    // One tool run at a time.
    if (_step != Step::NONE) {
        return;
    }
    if (_port.isEmpty()) {
        _log(text("flash.no_port"));
        return;
    }
    // A new token per run, so a Stop given to an earlier run does not end this one at once; the
    // run below polls a copy of this token.
    _tool_stop = CancelToken();
    _begin(Step::DETECT);
    _log(text("flash.detecting"));
    _when_port_free([this] { _run_detect(); });
}

void FlashDialog::_run_detect()
{
    const CancelToken stop = _tool_stop;
    _tasks.run(
        [port = _port, baud = _chosen_baud(), stop](const CancelToken& cancel) {
            // The tool polls a predicate that is true when either the dialog's task group or Stop
            // cancelled. "No chip" becomes an empty string, which _on_detected reports as a failed
            // detection.
            const QString chip =
                FirmwareFlasher(port, baud)
                    .identify_chip([&] { return cancel.is_cancelled() || stop.is_cancelled(); })
                    .value_or(QString());
            return chip;
        },
        [this](const QString& chip) { _on_detected(chip); },
        [this](std::exception_ptr failure) {
            _end_step();
            // The tool's own reason (a busy port, a board that does not answer) says what to do.
            _log(text("flash.detect_error", {{QStringLiteral("error"), failure_text(failure)}}));
        });
}

void FlashDialog::_on_detected(const QString& chip)
{
    // The stop flag is read before the step is cleared, to tell a Stop from a board that gave no
    // answer.
    const bool stopped = _tool_stop.is_cancelled();
    _step = Step::NONE;
    _update_controls();
    if (stopped || chip.isEmpty()) {
        _log(text(stopped ? "flash.detect_stopped" : "flash.detect_failed"));
        _end_step();
        return;
    }
    const QString board = chip_to_board(chip);
    _log(text("flash.detected", {{QStringLiteral("chip"), chip}, {QStringLiteral("board"), board}}));
    const int index = _board->findData(board);
    // Selecting the board already shown changes nothing in the combo box, so for that case the
    // address and versions are set here directly.
    if (index != _board->currentIndex()) {
        _board->setCurrentIndex(index); // sets the address and loads that board's versions
        return;
    }
    _address->setCurrentText(default_address(board));
    _load_versions();
}

void FlashDialog::_start()
{
    if (_step != Step::NONE) {
        return;
    }
    // _start_blocker gives the reason flashing cannot start, or an empty string when it can.
    const QString blocker = _start_blocker();
    if (!blocker.isEmpty()) {
        _log(blocker);
        return;
    }
    const QString image = _download_source() ? _downloaded : _bin_path->text().trimmed();
    // A local image that names another chip moves the address to that chip's. An image naming no
    // chip compares equal through value_or, so the address stays.
    if (!_download_source() && image_chip(image).value_or(_address_chip) != _address_chip) {
        _follow_image_address();
    }
    _tool_stop = CancelToken();
    _begin(Step::FLASH);
    // The image is captured by value because the step may run later, from port_released.
    _when_port_free([this, image] { _run_flash(image); });
}

void FlashDialog::_run_flash(const QString& image)
{
    _log(text("flash.running"));
    _log_view->show_busy();
    if (image_chip(image)) {
        _log(text("flash.checking_chip"));
    }
    // Every widget value is read here on the dialog's thread; the worker only sees this copy.
    const FlashRequest request{_port, _chosen_baud(), image, _address->currentText(), _erase->isChecked()};
    const CancelToken stop = _tool_stop;
    const TaskGroup::Reporter reporter = _tasks.reporter();
    _tasks.run(
        [this, request, stop, reporter](const CancelToken& cancel) {
            return run_flash(
                request,
                [&](const QString& line) {
                    // Each tool line travels by value to the log through the reporter, tied to the
                    // task group's cancel token.
                    reporter.post(cancel, [this, line] { _log_view->add_tool_line(line); });
                },
                [&] { return cancel.is_cancelled() || stop.is_cancelled(); });
        },
        [this](FlashOutcome outcome) {
            if (outcome == FlashOutcome::STOPPED) {
                _log(text("flash.interrupted"));
            } else {
                // With _took_port set, the board was taken from the serial worker, so the message
                // asks for a reconnect.
                _log(text(_took_port ? "flash.done_reconnect" : "flash.done"));
            }
            _end_step();
        },
        [this](std::exception_ptr failure) {
            _log(text("flash.failed", {{QStringLiteral("message"), failure_text(failure)}}));
            _end_step();
        });
}

void FlashDialog::_stop_tool()
{
    // Acts only during detection or flashing.
    if (_step != Step::DETECT && _step != Step::FLASH) {
        return;
    }
    _tool_stop.cancel();
    if (_waiting_for_port) {
        // The tool has not started yet: there is nothing to end but the wait.
        _waiting_for_port = {};
        _release_timer->stop();
        _log(text(_step == Step::FLASH ? "flash.interrupted" : "flash.detect_stopped"));
        _end_step();
        return;
    }
    // The run ends at the tool's next line or poll, and says so itself.
    _update_controls();
}

void FlashDialog::reject()
{
    // Closing asks first only while the tool is writing; during detection or the wait for the
    // port, the dialog closes at once and _shut_down cancels the run.
    if (_step == Step::FLASH && !_waiting_for_port) {
        if (!_confirm_stop()) {
            return;
        }
        // Checked again because the question runs its own event loop, during which the run may
        // have ended its step.
        if (_step == Step::FLASH) {
            _tool_stop.cancel();
            _log(text("flash.interrupted"));
        }
    }
    _shut_down();
    QDialog::reject();
}

bool FlashDialog::_confirm_stop()
{
    QMessageBox box(QMessageBox::Warning, text("flash.stop_title"), text("flash.stop_question"),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("FlashStopQuestion"));
    QPushButton* stop = box.addButton(text("flash.stop"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(text("flash.keep_flashing"), QMessageBox::RejectRole);
    // Keep is both the default and the Escape button, so only a click on Stop returns true.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // The flashing may have ended while the question was open; then there is nothing to stop.
    return box.clickedButton() == stop;
}

void FlashDialog::_shut_down()
{
    // A second call does nothing, and _closed also keeps a late port release from starting a step.
    if (_closed) {
        return;
    }
    _closed = true;
    _waiting_for_port = {};
    _release_timer->stop();
    // Every step at once: cancelled, waited for a bounded time, and heard from no more.
    _tool_stop.cancel();
    _tasks.close(THREAD_WAIT_MS);
}

} // namespace tavelo
