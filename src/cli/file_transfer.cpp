#include "cli/file_transfer.h"

#include "cli/board_session.h"
#include "cli/progress_line.h"
#include "cli/std_streams.h"
#include "core/file_system_service.h"
#include "core/micropython_error.h"
#include "core/micropython_transport.h"
#include "core/transport_error.h"

#include <algorithm>
#include <exception>

namespace tavelo {

namespace {

QString parent_of(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return QStringLiteral(".");
    }
    return slash == 0 ? FileSystemService::ROOT : path.left(slash);
}

// Decodes the download program's output, one Base64 line per block, as it streams in.
class Base64Lines
{
public:
    void feed(const QByteArray& piece)
    {
        _pending += piece;
        qsizetype start = 0;
        for (qsizetype i = 0; i < _pending.size(); ++i) {
            if (_pending[i] == '\n' || _pending[i] == '\r') {
                _decode(QByteArrayView(_pending).sliced(start, i - start));
                start = i + 1;
            }
        }
        _pending.remove(0, start);
    }

    QByteArray finish()
    {
        _decode(_pending);
        _pending.clear();
        return std::move(_content);
    }

    qint64 decoded() const { return _content.size(); }

private:
    void _decode(QByteArrayView line)
    {
        if (!line.trimmed().isEmpty()) {
            _content += QByteArray::fromBase64(line.toByteArray());
        }
    }

    QByteArray _pending;
    QByteArray _content;
};

} // namespace

FileTransfer::FileTransfer(BoardSession& session) : _session(session) {}

QByteArray FileTransfer::download(const QString& remote)
{
    // The size is asked for only when a progress line could be shown at all: a script pays nothing.
    if (StdStreams::is_terminal(StdStreams::STDERR_FD)) {
        const qint64 size = _remote_size(remote);
        if (size > ProgressLine::THRESHOLD_BYTES) {
            return _download_counted(remote, size);
        }
    }
    return _session.fs().get(remote);
}

void FileTransfer::upload(const QByteArray& data, const QString& remote)
{
    if (data.size() > ProgressLine::THRESHOLD_BYTES && StdStreams::is_terminal(StdStreams::STDERR_FD)) {
        _upload_counted(data, remote);
        return;
    }
    _session.fs().put(remote, data);
}

qint64 FileTransfer::_remote_size(const QString& remote)
{
    const QString name = remote.section(u'/', -1);
    try {
        for (const DirEntry& entry : _session.fs().listdir(parent_of(remote))) {
            if (entry.name() == name && !entry.is_dir()) {
                return entry.size();
            }
        }
    } catch (const MicroPythonError&) {
    } catch (const TransportError&) {
        // Unknown size: the download itself reports what is wrong.
    }
    return -1;
}

QByteArray FileTransfer::_download_counted(const QString& remote, qint64 size)
{
    ProgressLine progress(QStringLiteral("get %1").arg(remote), size);
    Base64Lines lines;
    _session.transport().exec(FileSystemService::get_program(remote), [&](const QByteArray& piece) {
        lines.feed(piece);
        progress.update(lines.decoded());
    });
    return lines.finish();
}

void FileTransfer::_upload_counted(const QByteArray& data, const QString& remote)
{
    // The file service's upload, exchange for exchange: import, open, the blocks, and always the close.
    MicroPythonTransport& transport = _session.transport();
    ProgressLine progress(QStringLiteral("put %1").arg(remote), data.size());
    transport.exec(FileSystemService::upload_import_program());
    transport.exec(FileSystemService::upload_open_program(remote));
    std::exception_ptr block_error;
    try {
        for (qsizetype offset = 0; offset < data.size(); offset += FileSystemService::CHUNK) {
            const qsizetype length = std::min(FileSystemService::CHUNK, data.size() - offset);
            transport.exec(FileSystemService::upload_block_program(
                QByteArray::fromRawData(data.constData() + offset, length)));
            progress.update(offset + length);
        }
    } catch (...) {
        block_error = std::current_exception();
    }
    transport.exec(FileSystemService::upload_close_program());
    if (block_error) {
        std::rethrow_exception(block_error);
    }
}

} // namespace tavelo
