#include "core/firmware/firmware_catalogue.h"

#include "core/firmware/firmware_error.h"
#include "core/net/download_to_file.h"
#include "core/net/http_client.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUrl>

// The two fetching operations of the catalogue, over the application's one HTTP client.
namespace tavelo {

namespace {

// A board page lists every build of the board: a few hundred kilobytes today.
constexpr qint64 MAX_PAGE_BYTES = 4 * 1024 * 1024;
constexpr int PAGE_DEADLINE_MS = 60 * 1000;

HttpOptions request_options(int timeout_s)
{
    HttpOptions options;
    options.user_agent = FIRMWARE_USER_AGENT;
    options.connect_timeout_ms = timeout_s * 1000;
    options.read_timeout_ms = timeout_s * 1000;
    return options;
}

// Destinations being written by a download of this process.
QMutex claimed_mutex;
QSet<QString>& claimed_destinations()
{
    static QSet<QString> paths;
    return paths;
}

// Holds one destination for the life of a download.
class DestinationClaim
{
public:
    explicit DestinationClaim(const QString& dest) : _path(QFileInfo(dest).absoluteFilePath())
    {
        QMutexLocker lock(&claimed_mutex);
        if (claimed_destinations().contains(_path)) {
            throw FirmwareError(
                Message{QStringLiteral("flash.already_downloading"), {{QStringLiteral("path"), _path}}});
        }
        claimed_destinations().insert(_path);
    }
    ~DestinationClaim()
    {
        QMutexLocker lock(&claimed_mutex);
        claimed_destinations().remove(_path);
    }
    DestinationClaim(const DestinationClaim&) = delete;
    DestinationClaim& operator=(const DestinationClaim&) = delete;

private:
    QString _path;
};

} // namespace

QList<Firmware> list_firmware(const QString& board_id, const QString& site, int timeout_s,
                              std::function<bool()> should_abort)
{
    const QUrl page(site + QStringLiteral("/download/") + board_id + u'/');
    HttpResponse response;
    try {
        HttpOptions options = request_options(timeout_s);
        options.deadline_ms = PAGE_DEADLINE_MS;
        options.max_body_bytes = MAX_PAGE_BYTES;
        options.should_abort = std::move(should_abort);
        response = HttpClient::get(page, options);
    } catch (const std::exception& error) {
        throw FirmwareError(
            Message{QStringLiteral("flash.list_failed"), {{QStringLiteral("error"), cause_of(error)}}});
    }
    return parse_firmware_page(QString::fromUtf8(response.body), board_id, site);
}

void download_firmware(const QString& url, const QString& dest, const DownloadProgress& progress,
                       int timeout_s, std::function<bool()> should_abort)
{
    const DestinationClaim claim(dest);
    DownloadOptions options;
    options.block_bytes = DOWNLOAD_CHUNK_BYTES;
    options.progress = progress;
    // The catalogue declares no sizes; no ESP32-family flash is larger than this, so a bigger body
    // is not a firmware image and never fills the disk.
    options.max_bytes = FIRMWARE_MAX_BYTES;
    // The transfer's own failures (HttpError) pass on unchanged; the file is discarded with them.
    HttpOptions http = request_options(timeout_s);
    http.should_abort = std::move(should_abort);
    download_to_file(QUrl(url), http, dest, options);
}

QString image_file_name(const QString& board_id, const Firmware& image)
{
    // Only letters, digits, ".", "-" and "_": nothing a server says can make a path of it.
    QString name = board_id + u'-' + image.date + QStringLiteral("-v") + image.version;
    for (QChar& c : name) {
        const bool safe = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_';
        if (!safe) {
            c = u'_';
        }
    }
    while (name.contains(QStringLiteral(".."))) {
        name.replace(QStringLiteral(".."), QStringLiteral("_."));
    }
    return name + QStringLiteral(".bin");
}

} // namespace tavelo
