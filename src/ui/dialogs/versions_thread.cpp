/*
 * Lists one board's firmware images on a worker thread and reports the outcome by the done or
 * failed signal.
 */
#include "ui/dialogs/versions_thread.h"

#include "core/firmware/firmware_catalogue.h"

#include <exception>

namespace tavelo {

VersionsThread::VersionsThread(QString board_id, QString site, QObject* parent)
    : QThread(parent), _board_id(std::move(board_id)), _site(std::move(site))
{}

void VersionsThread::run()
{
    try {
        // Any std::exception from the listing becomes the failed signal's message.
        emit done(list_firmware(_board_id, _site));
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
    }
}

} // namespace tavelo
