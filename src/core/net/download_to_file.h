#pragma once

#include "base/message.h"
#include "core/net/http_client.h"

#include <QString>
#include <QUrl>

#include <functional>

// The one way the application fetches a file to disk (cloud files, firmware images, update payloads).
// The body is written unbuffered into a temporary file beside the target, every write's count checked,
// the length compared with what the server announced and the digest computed over the bytes written;
// only a whole body becomes the target, by rename. A failure leaves an existing target byte for byte
// and no temporary file behind.
namespace tavelo {

inline constexpr qint64 DOWNLOAD_BLOCK_BYTES = 65536;
// The most any download may bring when its caller knows no tighter bound: far above every file the
// application fetches, far below what would fill a learner's disk.
inline constexpr qint64 DEFAULT_DOWNLOAD_MAX_BYTES = qint64(1) << 30;

// progress(bytes written so far, total or -1 when the server did not say)
using DownloadProgress = std::function<void(qint64 done, qint64 total)>;

struct DownloadOptions
{
    // Writes, hashing and progress reports go in blocks of this size (the last one shorter).
    qint64 block_bytes = DOWNLOAD_BLOCK_BYTES;
    DownloadProgress progress;
    // SHA-256 the body must have (hexadecimal, any case); empty: not checked.
    QString expected_sha256;
    // The largest body accepted: a larger announced length fails before the first byte is written, a
    // body that grows past it fails as soon as it does. Pass what the source declared when it did.
    qint64 max_bytes = DEFAULT_DOWNLOAD_MAX_BYTES;
};

struct DownloadResult
{
    qint64 bytes = 0;
    // The announced length, or -1.
    qint64 total = -1;
    // SHA-256 of the bytes written, 64 lower-case hexadecimal digits.
    QString sha256;
};

// A download that produced no usable file. The transfer's own failures are HttpError and pass through.
class DownloadError : public MessageError
{
public:
    enum class Kind {
        // The temporary file could not be made, written or renamed into place (a full disk, a size
        // limit, no permission).
        WRITE,
        // The body ended before its announced length, or ran past it.
        SHORT,
        // The digest of what arrived is not the expected one.
        DIGEST,
        // The final answer is not a file: a status other than 200, or a length that is no number.
        NOT_A_FILE,
        // The body is larger than the caller accepts (DownloadOptions::max_bytes).
        TOO_LARGE,
    };

    DownloadError(Kind kind, Message message, QString detail)
        : MessageError(std::move(message)), _kind(kind), _detail(std::move(detail))
    {}

    Kind kind() const { return _kind; }
    // The system's or the numbers' own words, for callers that still report plain text.
    const QString& detail() const { return _detail; }

private:
    Kind _kind;
    QString _detail;
};

// GETs `url` with `http` (its sink-related fields are the helper's) into `dest`. Throws DownloadError
// or HttpError; on success `dest` holds exactly the body.
DownloadResult download_to_file(const QUrl& url, const HttpOptions& http, const QString& dest,
                                const DownloadOptions& options = {});

// A failure of a download as a message for a person: the error's own when it carries one, else the
// transport's text inside "download.transfer_failed".
Message download_failure_message(const std::exception& error);

} // namespace tavelo
