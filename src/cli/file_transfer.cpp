#include "cli/file_transfer.h"

#include "cli/board_connection.h"
#include "cli/progress_line.h"
#include "cli/std_streams.h"
#include "core/board/micropython_error.h"
#include "core/board/transport_error.h"
#include "core/files/file_system_service.h"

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

// The file service's progress report drawn on the line; none at all when the line is not shown.
FileSystemService::Progress drawn_on(ProgressLine& line)
{
    if (!line.shown()) {
        return {};
    }
    // A download's total is not known to the service; the line holds the listing's size instead.
    return [&line](qint64 done, qint64) { line.update(done); };
}

} // namespace

FileTransfer::FileTransfer(BoardConnection& session) : _session(session) {}

QByteArray FileTransfer::download(const QString& remote)
{
    // The size is asked for only when a progress line could be shown at all: a script pays nothing.
    const qint64 size = StdStreams::is_terminal(StdStreams::STDERR_FD) ? _remote_size(remote) : -1;
    ProgressLine progress(QStringLiteral("get %1").arg(remote), size);
    return _session.fs().get(remote, drawn_on(progress));
}

void FileTransfer::upload(const QByteArray& data, const QString& remote)
{
    ProgressLine progress(QStringLiteral("put %1").arg(remote), data.size());
    _session.fs().put(remote, data, drawn_on(progress));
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

} // namespace tavelo
