#include "core/update/update_download.h"

#include "core/net/download_to_file.h"
#include "core/net/http_client.h"
#include "core/update/update.h"
#include "core/update/update_check.h"
#include "core/update/update_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace tavelo {

namespace {

constexpr int MS_PER_S = 1000;

} // namespace

void download(const QString& url, const QString& dest, const DownloadProgress& progress, int timeout_s,
              const QString& sha256, const DownloadAbort& should_abort, qint64 max_bytes)
{
    HttpOptions http;
    http.user_agent = UPDATE_USER_AGENT;
    http.connect_timeout_ms = timeout_s * MS_PER_S;
    http.read_timeout_ms = timeout_s * MS_PER_S;
    http.should_abort = should_abort;
    DownloadOptions options;
    options.block_bytes = UPDATE_READ_BLOCK_BYTES;
    options.progress = progress;
    options.expected_sha256 = sha256;
    options.max_bytes = max_bytes;
    try {
        download_to_file(QUrl(url), http, dest, options);
    } catch (const DownloadError& error) {
        if (error.kind() != DownloadError::Kind::DIGEST) {
            throw;
        }
        // Nothing of that name is trusted after a mismatch, not even an older file.
        QFile::remove(dest);
        throw UpdateError("update.digest_mismatch", error.message().args);
    }
}

qint64 payload_size_limit(const Update& update)
{
    return update.size > 0 ? std::min(update.size, UPDATE_MAX_PAYLOAD_BYTES) : UPDATE_MAX_PAYLOAD_BYTES;
}

QString make_private_dir(const QString& prefix)
{
    // QTemporaryDir makes the folder with mode 0700 and a random suffix, failing rather than reusing
    // a folder someone else made.
    QTemporaryDir dir(QDir::temp().filePath(prefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        throw UpdateError("update.temp_folder_failed", {{QStringLiteral("error"), dir.errorString()}});
    }
    dir.setAutoRemove(false);
    return dir.path();
}

} // namespace tavelo
