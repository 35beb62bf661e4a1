// The session's file operations: listing, transfers with progress and cancel, changes to the tree.
#include "core/board/board_info.h"
#include "core/board/board_session.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/files/board_os_error.h"
#include "core/files/board_path.h"
#include "core/files/code_runner.h"
#include "core/files/file_system_service.h"
#include "core/files/transfer_cancelled.h"
#include "core/platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <algorithm>

namespace tavelo {

namespace {

// Builds a status notice from a message key with the board path as its "name" argument, as in
// notice("status.deleted", "/lib").
Message notice(const char* key, const QString& name)
{
    return {QString::fromLatin1(key), {{QStringLiteral("name"), name}}};
}

// The local file that could not be made, named.
MessageError local_write_failed(const QString& what)
{
    // Used where no file-system error text exists, so the path or board name that could not be
    // turned into a local file stands as the error itself.
    return MessageError({QStringLiteral("board.local_write_failed"), {{QStringLiteral("error"), what}}});
}

// Used after write_file_atomically has reported why it failed, so that reason is carried whole as
// the error argument.
MessageError local_write_failed(const Message& error)
{
    return MessageError({QStringLiteral("board.local_write_failed"),
                         {{QStringLiteral("error"), QVariant::fromValue(error)}}});
}

// Reads the whole file into memory at once; an unopenable file throws with its path and Qt's
// reason instead of returning empty data.
QByteArray read_local(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MessageError({QStringLiteral("board.local_read_failed"),
                            {{QStringLiteral("path"), path}, {QStringLiteral("error"), file.errorString()}}});
    }
    return file.readAll();
}

// The one cancel check shared by every transfer: once the flag is set, the next call throws
// TransferCancelled.
void throw_if(const std::shared_ptr<std::atomic<bool>>& cancelled)
{
    if (cancelled->load()) {
        throw TransferCancelled();
    }
}

// Reads a board file with progress; a cancel interrupts the board's program (Ctrl-C), which ends
// the exchange at once, and the copy is dropped.
QByteArray get_cancellable(SerialWorker& worker, const QString& path, qint64 size,
                           const std::shared_ptr<std::atomic<bool>>& cancelled,
                           const std::function<void(const TransferProgress&)>& report)
{
    // The progress callback runs once per block, so this keeps Ctrl-C to a single send however
    // many blocks arrive after the cancel.
    bool interrupted = false;
    try {
        QByteArray data = worker.fs()->get(path, [&](qint64 done, qint64) {
            if (cancelled->load() && !interrupted) {
                interrupted = true;
                worker.transport()->interrupt();
            }
            // Progress is still reported after the interrupt, and size is the caller's figure (-1
            // when unknown), not the total get passes.
            report({TransferProgress::Kind::DOWNLOAD, path, done, size});
        });
        // A cancel that lands after the last block still drops the data, so a cancelled download
        // never writes a file.
        throw_if(cancelled);
        return data;
    } catch (const MicroPythonError&) {
        // The interrupt makes the exchange fail as a MicroPythonError; when the flag is set it is
        // turned into TransferCancelled, and any other error passes on unchanged.
        throw_if(cancelled);
        throw;
    }
}

} // namespace

// The session keeps only weak references and the submitted work owns the flag, so a flag expires
// once its operation is gone; expired ones are pruned here so the list does not grow with every
// transfer.
BoardSession::CancelFlag BoardSession::_new_cancel_flag()
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    _cancel_flags.erase(std::remove_if(_cancel_flags.begin(), _cancel_flags.end(),
                                       [](const auto& weak) { return weak.expired(); }),
                        _cancel_flags.end());
    _cancel_flags.append(flag);
    return flag;
}

// Sets every live flag, queued transfers included, which stop at their first check; a transfer
// started after this call gets a fresh flag and is unaffected.
void BoardSession::cancel_transfers()
{
    for (const auto& weak : std::as_const(_cancel_flags)) {
        if (const CancelFlag flag = weak.lock()) {
            flag->store(true);
        }
    }
}

// The returned function captures this and posts each figure to this object's thread; it adds no
// ordering of its own beyond the queued delivery.
std::function<void(const TransferProgress&)> BoardSession::_progress_reporter()
{
    // Called on the worker thread; queued, the figures arrive in order before the operation's end.
    return [this](const TransferProgress& progress) {
        QMetaObject::invokeMethod(
            this, [this, progress] { emit transfer_progress(progress); }, Qt::QueuedConnection);
    };
}

QFuture<void> BoardSession::deploy(const QString& source, const QString& remote_name)
{
    // Deploying changes the board's files, so it goes through _submit_changing, which relists
    // afterwards and names remote_name in errors.
    return _submit_changing(
        QStringLiteral("deploy"),
        [source, remote_name](SerialWorker& worker) { worker.runner()->deploy_as(source, remote_name); },
        remote_name, notice("status.deployed", remote_name));
}

QFuture<void> BoardSession::upload(const QString& remote_name, const QString& text)
{
    return _submit_changing(
        QStringLiteral("upload"),
        [remote_name, text](SerialWorker& worker) { worker.fs()->put_text(remote_name, text); }, remote_name,
        notice("status.uploaded", remote_name));
}

// One cancel flag serves the whole selection, so a cancel stops the current file and skips every
// one after it.
QFuture<void> BoardSession::upload_files(const QList<UploadItem>& items)
{
    const CancelFlag cancelled = _new_cancel_flag();
    const auto report = _progress_reporter();
    // A single item names its board path; otherwise the count is shown, for example three items
    // give status.uploaded_many with count 3, and an empty list gives count 0 without touching
    // front().
    const Message done = items.size() == 1 ? notice("status.uploaded", items.front().board_path)
                                           : Message{QStringLiteral("status.uploaded_many"),
                                                     {{QStringLiteral("count"), items.size()}}};
    // Each file is read when its turn comes, so a large selection is never held whole.
    return _submit_changing(
        QStringLiteral("upload"),
        [items, cancelled, report](SerialWorker& worker) {
            for (const UploadItem& item : items) {
                // Checked before reading each file, so a cancel between two files stops before the
                // next local read.
                throw_if(cancelled);
                const QByteArray data = read_local(item.local_path);
                // Reported at 0 before the first block so the progress line appears with its total
                // at once.
                report({TransferProgress::Kind::UPLOAD, item.board_path, 0, data.size()});
                worker.fs()->put(item.board_path, data, [&](qint64 sent, qint64 total) {
                    report({TransferProgress::Kind::UPLOAD, item.board_path, sent, total});
                    // Thrown from inside put's callback after the block's progress is reported.
                    throw_if(cancelled);
                });
            }
        },
        items.size() == 1 ? items.front().board_path : QString(), done);
}

void BoardSession::set_open_folders(const QStringList& paths)
{
    // Only stored; each later list_files copies it when the listing is submitted.
    _open_folders = paths;
}

QFuture<BoardListing> BoardSession::list_files()
{
    // The flag is set before the work runs, so a second listing queued behind the first does not
    // ask again.
    const bool ask_version = !_version_asked;
    _version_asked = true;
    // The version is asked once per connection, with the first listing, since it costs an exchange.
    auto version = std::make_shared<QString>();
    // Copied now, so the worker thread never reads _open_folders and a later set_open_folders does
    // not change a listing already queued.
    const QStringList folders = _open_folders;
    QFuture<BoardListing> listed =
        _submit<BoardListing>(QStringLiteral("list"), [ask_version, version, folders](SerialWorker& worker) {
            BoardListing listing;
            // A root that cannot be listed is not caught: the whole listing fails.
            listing.entries = worker.fs()->listdir(FileSystemService::ROOT);
            for (const QString& folder : folders) {
                try {
                    listing.folders.insert(folder, worker.fs()->listdir(folder));
                } catch (const MicroPythonError&) {
                    // Gone since it was opened: it closes.
                }
            }
            try {
                // A board that cannot report statistics throws BoardOsError; usage then stays
                // empty instead of failing the listing.
                listing.usage = worker.fs()->df(FileSystemService::ROOT);
            } catch (const BoardOsError&) {
                // No usage figure: whoever shows it keeps what it showed.
            }
            if (ask_version) {
                *version = micropython_version(*worker.transport());
            }
            return listing;
        });
    // A future holds one continuation: the caller gets this one's, so what it chains runs as well.
    return listed.then(this, [this, version](const BoardListing& listing) {
        // The version is taken only while still connected, so a link lost during the listing sets
        // nothing; an empty result, as when it was not asked, leaves the known version alone.
        if (!version->isEmpty() && _connected) {
            _firmware_version = *version;
            emit firmware_version_known(_firmware_version);
        }
        emit files_listed(listing);
        return listing;
    });
}

QFuture<QList<DirEntry>> BoardSession::list_folder(const QString& path)
{
    QFuture<QList<DirEntry>> listed = _submit<QList<DirEntry>>(
        QStringLiteral("list_folder"), [path](SerialWorker& worker) { return worker.fs()->listdir(path); },
        OpInfo{false, path, false, {}});
    // Emits folder_listed first, then passes the entries on to whatever the caller chains.
    return listed.then(this, [this, path](const QList<DirEntry>& entries) {
        emit folder_listed(path, entries);
        return entries;
    });
}

QFuture<void> BoardSession::download(const QString& name, const QString& local_path, qint64 size)
{
    const CancelFlag cancelled = _new_cancel_flag();
    const auto report = _progress_reporter();
    // Only a local file changes, so this uses _submit with relist off rather than
    // _submit_changing.
    return _submit<void>(
        QStringLiteral("download"),
        [name, local_path, size, cancelled, report](SerialWorker& worker) {
            const QByteArray data = get_cancellable(worker, name, size, cancelled, report);
            // The copy lands by rename: a failed write leaves no half file and an existing file intact.
            Message error;
            if (!write_file_atomically(local_path, data, &error)) {
                throw local_write_failed(error);
            }
        },
        OpInfo{false, name, false, notice("status.downloaded", local_path)});
}

QFuture<QString> BoardSession::download_folder(const QString& path, const QString& local_dir)
{
    const CancelFlag cancelled = _new_cancel_flag();
    const auto report = _progress_reporter();
    // Worked out on the GUI thread; an empty result means the folder name was refused, and that is
    // reported as a failure by the work itself so it reaches the future.
    const QString target = local_path_inside(local_dir, board_base_name(path));
    return _submit<QString>(
        QStringLiteral("download"),
        [path, target, cancelled, report](SerialWorker& worker) {
            if (target.isEmpty()) {
                throw local_write_failed(path);
            }
            // walk gives names relative to path, which are joined back onto path for reading and
            // onto target for writing.
            const QList<DirEntry> entries = worker.fs()->walk(path);
            if (!QDir().mkpath(target)) {
                throw local_write_failed(target);
            }
            // Checked before each entry, so a cancel also stops between small files that never
            // reach a progress callback.
            for (const DirEntry& entry : entries) {
                throw_if(cancelled);
                // A name the board gives cannot lead outside the chosen folder.
                const QString local = local_path_inside(target, entry.name());
                if (local.isEmpty()) {
                    throw local_write_failed(entry.name());
                }
                if (entry.is_dir()) {
                    QDir().mkpath(local);
                    continue;
                }
                const QString board_path = board_join(path, entry.name());
                // The size from the walk is the progress total for this file.
                const QByteArray data = get_cancellable(worker, board_path, entry.size(), cancelled, report);
                Message error;
                if (!write_file_atomically(local, data, &error)) {
                    throw local_write_failed(error);
                }
            }
            return target;
        },
        OpInfo{false, path, false, notice("status.downloaded", target)});
}

// Counts only files: a folder holding a/ with a/x.py and a/y.py walks to three entries and counts
// 2.
QFuture<int> BoardSession::count_files(const QString& path)
{
    return _submit<int>(
        QStringLiteral("count"),
        [path](SerialWorker& worker) {
            const QList<DirEntry> entries = worker.fs()->walk(path);
            return int(std::count_if(entries.begin(), entries.end(),
                                     [](const DirEntry& entry) { return !entry.is_dir(); }));
        },
        OpInfo{false, path, false, {}});
}

QFuture<void> BoardSession::remove(const QString& name, bool is_dir)
{
    const auto report = _progress_reporter();
    return _submit_changing(
        QStringLiteral("delete"),
        [name, is_dir, report](SerialWorker& worker) {
            // A plain file is removed in one step with no progress reports.
            if (!is_dir) {
                worker.fs()->remove(name);
                return;
            }
            // The folder is walked first only to learn the total, the number of files, for the
            // progress line.
            const QList<DirEntry> entries = worker.fs()->walk(name);
            const qint64 total = std::count_if(entries.begin(), entries.end(),
                                               [](const DirEntry& entry) { return !entry.is_dir(); });
            qint64 removed = 0;
            // Each call of the callback counts one removal; its path argument is not used, and the
            // progress names the folder throughout.
            worker.fs()->remove_tree(name, [&](const QString&) {
                report({TransferProgress::Kind::DELETE, name, ++removed, total});
            });
        },
        name, notice("status.deleted", name));
}

QFuture<void> BoardSession::rename(const QString& from, const QString& to)
{
    // Errors name the source path, while the done notice names the new one.
    return _submit_changing(
        QStringLiteral("rename"), [from, to](SerialWorker& worker) { worker.fs()->rename(from, to); }, from,
        notice("status.renamed", to));
}

QFuture<QString> BoardSession::read_text(const QString& name)
{
    return _submit<QString>(
        QStringLiteral("open"), [name](SerialWorker& worker) { return worker.fs()->get_text(name); },
        OpInfo{false, name, false, {}});
}

QFuture<void> BoardSession::make_dir(const QString& name)
{
    // Relists like any change but passes an empty done notice.
    return _submit_changing(QStringLiteral("mkdir"),
                            [name](SerialWorker& worker) { worker.fs()->mkdir(name); }, name, {});
}

} // namespace tavelo
