#include "core/firmware/firmware_catalogue.h"

#include "core/firmware/firmware_error.h"
#include "core/net/http_client.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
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
            throw FirmwareError(QStringLiteral("Этот образ уже загружается в %1").arg(_path));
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

// Writes the body in chunks of DOWNLOAD_CHUNK_BYTES into the save file and reports each.
class ChunkWriter
{
public:
    ChunkWriter(QSaveFile& file, const DownloadProgress& progress) : _file(file), _progress(progress) {}

    void set_total(qint64 total) { _total = total; }
    qint64 written() const { return _written; }

    void add(const char* data, qint64 size)
    {
        _pending.append(data, size);
        while (_pending.size() >= DOWNLOAD_CHUNK_BYTES) {
            _write(QByteArrayView(_pending).first(DOWNLOAD_CHUNK_BYTES));
            _pending.remove(0, DOWNLOAD_CHUNK_BYTES);
        }
    }
    void finish()
    {
        if (!_pending.isEmpty()) {
            _write(_pending);
            _pending.clear();
        }
    }

private:
    void _write(QByteArrayView chunk)
    {
        if (_file.write(chunk.data(), chunk.size()) != chunk.size()) {
            throw FirmwareError(
                QStringLiteral("Не удалось записать файл %1: %2").arg(_file.fileName(), _file.errorString()));
        }
        _written += chunk.size();
        if (_progress) {
            _progress(_written, _total);
        }
    }

    QSaveFile& _file;
    const DownloadProgress& _progress;
    QByteArray _pending;
    qint64 _total = -1;
    qint64 _written = 0;
};

} // namespace

QList<Firmware> list_firmware(const QString& board_id, const QString& site, int timeout_s)
{
    const QUrl page(site + QStringLiteral("/download/") + board_id + u'/');
    HttpResponse response;
    try {
        HttpOptions options = request_options(timeout_s);
        options.deadline_ms = PAGE_DEADLINE_MS;
        options.max_body_bytes = MAX_PAGE_BYTES;
        response = HttpClient::get(page, options);
    } catch (const HttpError& error) {
        // Worded here until firmware errors carry messages of their own.
        throw FirmwareError(QString::fromUtf8(LIST_FAILED_PREFIX) + tr(error.message()));
    } catch (const std::exception& error) {
        throw FirmwareError(QString::fromUtf8(LIST_FAILED_PREFIX) + QString::fromUtf8(error.what()));
    }
    return parse_firmware_page(QString::fromUtf8(response.body), board_id, site);
}

void download_firmware(const QString& url, const QString& dest, const DownloadProgress& progress,
                       int timeout_s)
{
    const DestinationClaim claim(dest);
    QSaveFile file(dest);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FirmwareError(QStringLiteral("Не удалось записать файл %1: %2").arg(dest, file.errorString()));
    }
    ChunkWriter writer(file, progress);
    qint64 total = -1;
    HttpOptions options = request_options(timeout_s);
    options.on_headers = [&](const HttpResponse& response) {
        const QByteArray announced = response.header("Content-Length");
        total = response.content_length();
        if (!announced.isEmpty() && total < 0) {
            throw FirmwareError(QString::fromUtf8(DOWNLOAD_FAILED_PREFIX) +
                                QStringLiteral("неверный размер «%1»").arg(QString::fromLatin1(announced)));
        }
        writer.set_total(total);
    };
    // The transfer's own failures (HttpError) pass on unchanged; the file is discarded with them.
    HttpClient::get(QUrl(url), options, [&](const char* data, qint64 size) { writer.add(data, size); });
    writer.finish();
    if (total >= 0 && writer.written() != total) {
        throw FirmwareError(QString::fromUtf8(DOWNLOAD_FAILED_PREFIX) +
                            QStringLiteral("получено %1 байт из %2").arg(writer.written()).arg(total));
    }
    if (!file.commit()) {
        throw FirmwareError(QStringLiteral("Не удалось записать файл %1: %2").arg(dest, file.errorString()));
    }
}

} // namespace tavelo
