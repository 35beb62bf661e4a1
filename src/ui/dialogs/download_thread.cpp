/*
 * Runs one firmware download on its own thread, reporting each chunk's progress through a signal,
 * then either the destination path or a failure message built from whatever standard exception was
 * thrown.
 */
#include "ui/dialogs/download_thread.h"

#include "base/message.h"
#include "core/firmware/firmware_catalogue.h"

#include <exception>

namespace tavelo {

DownloadThread::DownloadThread(QString url, QString dest, QObject* parent)
    : QThread(parent), _url(std::move(url)), _dest(std::move(dest))
{}

void DownloadThread::run()
{
    try {
        download_firmware(_url, _dest,
                          [this](qint64 downloaded, qint64 total) { emit progress(downloaded, total); });
        emit done(_dest);
    } catch (const std::exception& error) {
        emit failed(download_failure_message(error));
    }
}

} // namespace tavelo
