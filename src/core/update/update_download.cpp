#include "core/update/update_download.h"

#include "core/net/http_client.h"
#include "core/update/update_check.h"
#include "core/update/update_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>

namespace tavelo {

namespace {

constexpr int MS_PER_S = 1000;

// Gathers the body's pieces into blocks of the read size so that progress and hashing see the same
// steps whatever sizes the network delivers.
class PayloadWriter
{
public:
    PayloadWriter(QSaveFile& file, const DownloadProgress& progress) : _file(file), _progress(progress)
    {
        _block.reserve(UPDATE_READ_BLOCK_BYTES);
    }

    void set_total(qint64 total) { _total = total; }

    void append(const char* data, qint64 size)
    {
        while (size > 0) {
            const qint64 room = UPDATE_READ_BLOCK_BYTES - _block.size();
            const qint64 take = std::min(room, size);
            _block.append(data, take);
            data += take;
            size -= take;
            if (_block.size() == UPDATE_READ_BLOCK_BYTES) {
                flush();
            }
        }
    }

    void flush()
    {
        if (_block.isEmpty()) {
            return;
        }
        if (_file.write(_block) != _block.size()) {
            throw UpdateError(QStringLiteral("update.err_write"),
                              {{QStringLiteral("error"), _file.errorString()}});
        }
        _hash.addData(_block);
        _done += _block.size();
        _block.clear();
        if (_progress) {
            _progress(_done, _total);
        }
    }

    qint64 done() const { return _done; }
    qint64 total() const { return _total; }
    QString digest() const { return QString::fromLatin1(_hash.result().toHex()); }

private:
    QSaveFile& _file;
    const DownloadProgress& _progress;
    QByteArray _block;
    QCryptographicHash _hash{QCryptographicHash::Sha256};
    qint64 _done = 0;
    qint64 _total = -1;
};

} // namespace

void download(const QString& url, const QString& dest, const DownloadProgress& progress, int timeout_s,
              const QString& sha256, const DownloadAbort& should_abort)
{
    QSaveFile file(dest);
    if (!file.open(QIODevice::WriteOnly)) {
        throw UpdateError(QStringLiteral("update.err_write"),
                          {{QStringLiteral("error"), file.errorString()}});
    }
    PayloadWriter writer(file, progress);

    HttpOptions options;
    options.user_agent = UPDATE_USER_AGENT;
    options.connect_timeout_ms = timeout_s * MS_PER_S;
    options.read_timeout_ms = timeout_s * MS_PER_S;
    options.should_abort = should_abort;
    options.on_headers = [&writer](const HttpResponse& response) {
        writer.set_total(response.content_length());
    };
    // An exception leaves the save file uncommitted, which removes its temporary file.
    HttpClient::get(QUrl(url), options,
                    [&writer](const char* data, qint64 size) { writer.append(data, size); });
    writer.flush();

    if (writer.total() >= 0 && writer.done() != writer.total()) {
        file.cancelWriting();
        throw UpdateError(
            QStringLiteral("update.err_truncated"),
            {{QStringLiteral("received"), writer.done()}, {QStringLiteral("total"), writer.total()}});
    }
    const QString expected = sha256.trimmed().toLower();
    const QString got = writer.digest();
    if (!expected.isEmpty() && got != expected) {
        file.cancelWriting();
        // A digest mismatch must not leave an older file of that name either: nothing of it is trusted.
        QFile::remove(dest);
        throw UpdateError(QStringLiteral("update.err_digest"),
                          {{QStringLiteral("expected"), expected}, {QStringLiteral("actual"), got}});
    }
    if (!file.commit()) {
        throw UpdateError(QStringLiteral("update.err_write"),
                          {{QStringLiteral("error"), file.errorString()}});
    }
}

QString make_private_dir(const QString& prefix)
{
    // QTemporaryDir makes the folder with mode 0700 and a random suffix, failing rather than reusing
    // a folder someone else made.
    QTemporaryDir dir(QDir::temp().filePath(prefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        throw UpdateError(QStringLiteral("update.err_temp_folder"),
                          {{QStringLiteral("error"), dir.errorString()}});
    }
    dir.setAutoRemove(false);
    return dir.path();
}

} // namespace tavelo
