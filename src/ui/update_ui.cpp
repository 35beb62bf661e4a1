#include "ui/update_ui.h"

#include "core/net/download_to_file.h"
#include "core/update/update_check.h"
#include "core/update/update_download.h"
#include "core/update/update_error.h"

#include <QDir>

#include <exception>

namespace tavelo {

UpdateCheckThread::UpdateCheckThread(QString repo, QString server, QString channel, QObject* parent)
    : QThread(parent), _repo(std::move(repo)), _server(std::move(server)), _channel(std::move(channel))
{}

void UpdateCheckThread::run()
{
    try {
        if (const std::optional<Update> update = check(_repo, _server, {}, _channel)) {
            emit found(*update);
        }
    } catch (const UpdateError& error) {
        emit failed(error.message());
    } catch (const std::exception&) {
        // Anything else is not the user's business: the check simply found nothing.
    }
}

UpdateDownloadThread::UpdateDownloadThread(QString url, QString asset_name, QString sha256, QObject* parent)
    : QThread(parent), _url(std::move(url)), _asset_name(std::move(asset_name)), _sha256(std::move(sha256))
{}

void UpdateDownloadThread::run()
{
    // Each download gets a folder of its own under a name nobody can guess, so that neither another
    // local user nor a second download can touch the file.
    QString folder;
    try {
        folder = make_private_dir(QString::fromLatin1(FOLDER_PREFIX));
        const QString dest = QDir(folder).filePath(_asset_name);
        download(
            _url, dest, [this](qint64 done_bytes, qint64 total) { emit progress(done_bytes, total); },
            UPDATE_DOWNLOAD_TIMEOUT_S, _sha256, [this] { return _cancelled.load(); });
        emit done(dest);
    } catch (const std::exception& error) {
        if (!folder.isEmpty()) {
            QDir(folder).removeRecursively();
        }
        emit failed(download_failure_message(error));
    }
}

} // namespace tavelo
