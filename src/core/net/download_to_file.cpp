/*
 * Streams an HTTP GET body into a QSaveFile through BlockWriter, which regroups the network's
 * pieces into fixed-size blocks so that writing, SHA-256 hashing and progress advance together. An
 * on_headers hook checks the status, the announced length and the size limit before any body
 * arrives. Each arriving piece is then checked against the announced length and max_bytes before
 * it is buffered. After the transfer the last partial block is flushed, the length and digest are
 * compared, and only then is the file committed. Every failure is thrown, as a DownloadError or as
 * the client's own error.
 */
#include "core/net/download_to_file.h"

#include <QCryptographicHash>
#include <QSaveFile>

namespace tavelo {

namespace {

constexpr int STATUS_OK = 200;

// Gathers the body's pieces into blocks, so that writes, hashing and progress see the same steps
// whatever sizes the network delivers, and writes each block until the disk has taken all of it.
class BlockWriter
{
public:
    // Reserves one block up front. The file and the options are held by reference and must outlive
    // the writer.
    BlockWriter(QSaveFile& file, const DownloadOptions& options) : _file(file), _options(options)
    {
        _block.reserve(_options.block_bytes);
    }

    void set_total(qint64 total) { _total = total; }
    qint64 total() const { return _total; }
    qint64 done() const { return _done; }
    // Counts bytes accepted so far, including the unflushed block; the limit checks compare
    // against this. done() counts only bytes already written.
    qint64 received() const { return _done + _block.size(); }
    QString digest() const { return QString::fromLatin1(_hash.result().toHex()); }

    // Fills the current block and flushes each time it reaches block_bytes. With 65536-byte
    // blocks, a 100000-byte piece writes one block and leaves 34464 bytes buffered.
    void append(const char* data, qint64 size)
    {
        while (size > 0) {
            const qint64 take = std::min(_options.block_bytes - _block.size(), size);
            _block.append(data, take);
            data += take;
            size -= take;
            if (_block.size() == _options.block_bytes) {
                flush();
            }
        }
    }

    // A block is hashed and added to _done only after write_all has put all of it on disk.
    // Progress then reports the new count with the announced total, or -1.
    void flush()
    {
        if (_block.isEmpty()) {
            return;
        }
        write_all(_block);
        _hash.addData(_block);
        _done += _block.size();
        _block.clear();
        if (_options.progress) {
            _options.progress(_done, _total);
        }
    }

private:
    // A short count is what a full disk or a file-size limit gives first; the next write then fails
    // with the system's reason, which is what the user is told.
    void write_all(const QByteArray& bytes)
    {
        qint64 written = 0;
        while (written < bytes.size()) {
            const qint64 count = _file.write(bytes.constData() + written, bytes.size() - written);
            if (count <= 0) {
                // A zero count with no error set still fails, with a fixed reason, so the loop
                // cannot spin on a device that takes nothing.
                const QString reason = _file.error() != QFileDevice::NoError
                                           ? _file.errorString()
                                           : QStringLiteral("write refused");
                throw DownloadError(
                    DownloadError::Kind::WRITE,
                    Message{QStringLiteral("download.write_failed"),
                            {{QStringLiteral("path"), _file.fileName()}, {QStringLiteral("error"), reason}}},
                    reason);
            }
            written += count;
        }
    }

    QSaveFile& _file;
    const DownloadOptions& _options;
    QByteArray _block;
    QCryptographicHash _hash{QCryptographicHash::Sha256};
    qint64 _done = 0;
    qint64 _total = -1;
};

// The detail reads as got/expected, for example "1100/1000".
DownloadError length_error(qint64 got, qint64 expected)
{
    return DownloadError(DownloadError::Kind::SHORT,
                         Message{QStringLiteral("download.short"),
                                 {{QStringLiteral("got"), got}, {QStringLiteral("expected"), expected}}},
                         QStringLiteral("%1/%2").arg(got).arg(expected));
}

DownloadError file_error(const QSaveFile& file, const QString& dest)
{
    return DownloadError(
        DownloadError::Kind::WRITE,
        Message{QStringLiteral("download.write_failed"),
                {{QStringLiteral("path"), dest}, {QStringLiteral("error"), file.errorString()}}},
        file.errorString());
}

DownloadError too_large(qint64 limit)
{
    return DownloadError(DownloadError::Kind::TOO_LARGE,
                         Message{QStringLiteral("download.too_large"), {{QStringLiteral("limit"), limit}}},
                         QStringLiteral("> %1").arg(limit));
}

// These checks run before any body byte is written. They reject a status other than 200, and a
// Content-Length that is present but not a whole non-negative number ("12a" makes content_length()
// return -1). They also reject an announced length over max_bytes. An absent length passes here
// and is bounded piece by piece later.
void check_headers(const HttpResponse& response, qint64 max_bytes)
{
    if (response.status != STATUS_OK) {
        throw DownloadError(
            DownloadError::Kind::NOT_A_FILE,
            Message{QStringLiteral("download.not_a_file"), {{QStringLiteral("status"), response.status}}},
            QStringLiteral("HTTP %1").arg(response.status));
    }
    const QByteArray announced = response.header("Content-Length");
    if (!announced.isEmpty() && response.content_length() < 0) {
        throw DownloadError(DownloadError::Kind::NOT_A_FILE,
                            Message{QStringLiteral("download.bad_length"),
                                    {{QStringLiteral("value"), QString::fromLatin1(announced)}}},
                            QString::fromLatin1(announced));
    }
    if (response.content_length() > max_bytes) {
        throw too_large(max_bytes);
    }
}

} // namespace

DownloadResult download_to_file(const QUrl& url, const HttpOptions& http, const QString& dest,
                                const DownloadOptions& options)
{
    // The temporary file lives beside the target, so the final rename never crosses file systems.
    QSaveFile file(dest);
    // Unbuffered, so each write's count comes from the file itself rather than a Qt buffer, and
    // write_all sees short writes at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw file_error(file, dest);
    }
    BlockWriter writer(file, options);
    HttpOptions request = http;
    // Forced false so that a 4xx or 5xx status throws from the client instead of arriving here as
    // a response.
    request.accept_error_status = false;
    // Wraps the caller's own on_headers: it still runs, but only after the checks have passed and
    // the total is set.
    request.on_headers = [&writer, &http, &options](const HttpResponse& response) {
        check_headers(response, options.max_bytes);
        writer.set_total(response.content_length());
        if (http.on_headers) {
            http.on_headers(response);
        }
    };
    // Any exception leaves the save file uncommitted, and its destructor removes the temporary file.
    HttpClient::get(url, request, [&writer, &options](const char* data, qint64 size) {
        // With total 1000 and 900 bytes received, a 200-byte piece makes 1100 and fails as SHORT,
        // "1100/1000", before any of it is buffered.
        if (writer.total() >= 0 && writer.received() + size > writer.total()) {
            throw length_error(writer.received() + size, writer.total());
        }
        // A body without an announced length is bounded as it arrives, before a byte past the limit
        // reaches the disk.
        if (writer.received() + size > options.max_bytes) {
            throw too_large(options.max_bytes);
        }
        writer.append(data, size);
    });
    // Writes the last, shorter block. Without this, up to block_bytes - 1 trailing bytes would be
    // neither written nor hashed.
    writer.flush();
    // Compares the bytes actually written with the announced length.
    if (writer.total() >= 0 && writer.done() != writer.total()) {
        throw length_error(writer.done(), writer.total());
    }
    // Both sides are compared as lower-case hex, so an expected digest in capitals or with
    // surrounding spaces still matches. An empty expected digest skips the check.
    const QString expected = options.expected_sha256.trimmed().toLower();
    const QString got = writer.digest();
    if (!expected.isEmpty() && got != expected) {
        throw DownloadError(DownloadError::Kind::DIGEST,
                            Message{QStringLiteral("download.digest_mismatch"),
                                    {{QStringLiteral("expected"), expected}, {QStringLiteral("got"), got}}},
                            got);
    }
    // commit() replaces dest with the temporary file; until this point dest is untouched.
    if (!file.commit()) {
        throw file_error(file, dest);
    }
    return DownloadResult{writer.done(), writer.total(), got};
}

Message download_failure_message(const std::exception& error)
{
    // Errors that carry a Message (DownloadError, HttpError) keep their own wording. Any other
    // exception is wrapped with its what() text.
    if (const auto* carried = dynamic_cast<const MessageError*>(&error)) {
        return carried->message();
    }
    return Message{QStringLiteral("download.transfer_failed"),
                   {{QStringLiteral("error"), QString::fromUtf8(error.what())}}};
}

} // namespace tavelo
