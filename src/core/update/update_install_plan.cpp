/*
 * Reads install manifests, works out from two of them what an update changes, and guards an
 * install root with a lock folder. read_install_manifest parses a manifest line by line,
 * validating each entry and dropping duplicates. plan_install reads the manifests of the install
 * root and of the payload, checks that the payload holds every listed file, and computes the files
 * to move aside, copy in or find absent, plus the folders to create or drop, deepest first. The
 * lock is the work folder itself: take_update_lock creates it with mkdir, writes the owner record,
 * and takes over a leftover only when its owner is dead and it holds no backup.
 */
#include "core/update/update_install_plan.h"

#include "core/platform/process_identity.h"
#include "core/update/update_apply_script.h"
#include "core/update/update_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace tavelo {

namespace {

QString manifest_name()
{
    return QString::fromLatin1(INSTALL_MANIFEST);
}

UpdateError bad_entry(const QString& entry)
{
    return UpdateError("update.bad_manifest", {{QStringLiteral("entry"), entry}});
}

void check_entry(const QString& entry, const QString& line)
{
    if (entry.isEmpty()) {
        throw bad_entry(line);
    }
    for (const QChar c : entry) {
        // Backslash and colon are refused so that no entry can carry a Windows separator or drive
        // letter.
        if (c.unicode() < 0x20 || c == u'\\' || c == u':' || c.unicode() == 0x7f) {
            throw bad_entry(line);
        }
    }
    // Splitting on "/" turns a leading, trailing or doubled slash into an empty part, so "/etc/x"
    // and "a//b" are refused along with "." and ".." parts.
    const QStringList parts = entry.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            throw bad_entry(line);
        }
    }
    // Only the first part is checked: no entry may be the manifest itself or start with the work
    // folder's name, which also refuses names like ".tavelo-updateX".
    const QString first = parts.front();
    if (first == QLatin1String(UPDATE_WORK_FOLDER) || first == QString::fromLatin1(INSTALL_MANIFEST) ||
        first.startsWith(QLatin1String(UPDATE_WORK_FOLDER))) {
        throw bad_entry(line);
    }
}

// Something, even a dangling link, stands at `path`.
bool taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links, so a dangling link reports false; isSymLink catches that case.
    return info.exists() || info.isSymLink();
}

QString parent_of(const QString& relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    return slash < 0 ? QString() : relative.left(slash);
}

// The folders `files` and `dirs` need, each with its parents.
QSet<QString> folders_of(const InstallManifest& manifest)
{
    QSet<QString> folders;
    auto add_with_parents = [&folders](QString dir) {
        // Stops at the first folder already present, since its parents went in with it: "a/b/c"
        // then "a/b/d" adds a/b/c, a/b and a, then only a/b/d.
        while (!dir.isEmpty() && !folders.contains(dir)) {
            folders.insert(dir);
            dir = parent_of(dir);
        }
    };
    for (const QString& dir : manifest.dirs) {
        add_with_parents(dir);
    }
    for (const QString& file : manifest.files) {
        add_with_parents(parent_of(file));
    }
    return folders;
}

QStringList deepest_first(const QSet<QString>& folders)
{
    QStringList sorted(folders.cbegin(), folders.cend());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const qsizetype depth_a = a.count(u'/');
        const qsizetype depth_b = b.count(u'/');
        // Depth is the count of slashes. Deeper folders come first so that removal in this order
        // empties children before parents, and ties sort by name: {a, a/b, c/d} gives a/b, c/d, a.
        return depth_a != depth_b ? depth_a > depth_b : a < b;
    });
    return sorted;
}

InstallManifest required_manifest(const QString& root, const char* missing_key, const QString& argument_name,
                                  const QString& argument)
{
    // A missing or unreadable manifest gives nullopt and the missing_key error. A malformed entry
    // throws update.bad_manifest from the reader instead.
    std::optional<InstallManifest> manifest = read_install_manifest(QDir(root).filePath(manifest_name()));
    if (!manifest) {
        throw UpdateError(missing_key, {{argument_name, argument}});
    }
    return *manifest;
}

} // namespace

std::optional<InstallManifest> read_install_manifest(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    InstallManifest manifest;
    QSet<QString> seen;
    // Lines are split on LF and a trailing CR is dropped, so CRLF manifests read the same.
    for (QByteArray raw : file.readAll().split('\n')) {
        if (raw.endsWith('\r')) {
            raw.chop(1);
        }
        const QString line = QString::fromUtf8(raw);
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const bool is_dir = line.endsWith(u'/');
        // "lib/" is stored as the folder "lib". A line of only "/" leaves an empty entry, which
        // check_entry refuses.
        const QString entry = is_dir ? line.chopped(1) : line;
        check_entry(entry, line);
        // Duplicates are compared after the slash is removed, so a file "lib" and a folder "lib/"
        // count as one entry, and the first one kept decides which.
        if (seen.contains(entry)) {
            continue;
        }
        seen.insert(entry);
        (is_dir ? manifest.dirs : manifest.files).append(entry);
    }
    return manifest;
}

InstallPlan plan_install(const QString& target, const QString& payload)
{
    const InstallManifest old_package =
        required_manifest(target, "update.not_package_folder", QStringLiteral("path"), target);
    const InstallManifest new_package =
        required_manifest(payload, "update.payload_incomplete", QStringLiteral("name"), manifest_name());
    const QDir target_dir(target);
    const QDir payload_dir(payload);

    for (const QString& file : new_package.files) {
        const QFileInfo source(payload_dir.filePath(file));
        // A link in the payload is not followed, so a dangling link still counts as present.
        if (!source.isSymLink() && !source.isFile()) {
            throw UpdateError("update.payload_incomplete", {{QStringLiteral("name"), file}});
        }
    }
    InstallPlan plan;
    const QSet<QString> old_files(old_package.files.cbegin(), old_package.files.cend());
    for (const QString& file : new_package.files) {
        // Only files new to the package need a free place; the old package's files are moved aside
        // first.
        if (!old_files.contains(file)) {
            if (taken(target_dir.filePath(file))) {
                throw UpdateError("update.file_in_way", {{QStringLiteral("name"), file}});
            }
            plan.must_be_absent.append(file);
        }
    }
    // Both lists end with the manifest itself, so it is moved and copied after every file it
    // names.
    plan.replaced = old_package.files;
    plan.replaced.append(manifest_name());
    plan.installed = new_package.files;
    plan.installed.append(manifest_name());

    const QSet<QString> new_folders = folders_of(new_package);
    QSet<QString> missing;
    for (const QString& folder : new_folders) {
        // A folder counts as existing even when a file or link stands at its place, so it is never
        // listed as created and a rollback never removes it.
        if (!taken(target_dir.filePath(folder))) {
            missing.insert(folder);
        }
    }
    plan.created_dirs = deepest_first(missing);
    // Folders the new package also needs are subtracted, so only those that the old package alone
    // implied are dropped.
    plan.dropped_dirs = deepest_first(folders_of(old_package) - new_folders);
    return plan;
}

QString update_work_folder(const QString& target)
{
    return QDir(target).filePath(QString::fromLatin1(UPDATE_WORK_FOLDER));
}

namespace {

// Whether the process a lock's owner record names still runs. The record is the id on its first line
// and, from this version on, the process's identity on the second: an id alone could by now belong to
// some unrelated program, which would hold the lock for ever.
bool owner_still_runs(const QByteArray& record)
{
    const QList<QByteArray> lines = record.split('\n');
    // A missing or non-numeric first line gives 0, which is read as no live owner.
    const qint64 pid = lines.value(0).trimmed().toLongLong();
    if (pid <= 0 || !process_alive(pid)) {
        return false;
    }
    const QString recorded = QString::fromLatin1(lines.value(1).trimmed());
    if (recorded.isEmpty()) {
        return true; // a record of an older version: the id is all there is to go by
    }
    // A process whose identity cannot be read counts as the owner: better an update refused than two
    // at once.
    const QString now = process_identity(pid);
    // A different identity means the id now belongs to another process, so the lock counts as
    // abandoned.
    return now.isEmpty() || now == recorded;
}

} // namespace

void set_update_lock_owner(const QString& target, qint64 owner_pid)
{
    QFile owner(QDir(update_work_folder(target)).filePath(QString::fromLatin1(UPDATE_LOCK_OWNER)));
    // Two lines, the id and then the identity, in the order owner_still_runs reads them back.
    const QByteArray record =
        QByteArray::number(owner_pid) + '\n' + process_identity(owner_pid).toLatin1() + '\n';
    // Truncate keeps the tail of an older, longer record from surviving; the failed open, write or
    // flush all report here.
    if (!owner.open(QIODevice::WriteOnly | QIODevice::Truncate) || owner.write(record) < 0 ||
        !owner.flush()) {
        throw UpdateError("update.script_failed", {{QStringLiteral("error"), owner.errorString()}});
    }
}

void take_update_lock(const QString& target, qint64 owner_pid)
{
    const QString work = update_work_folder(target);
    // mkdir either makes the folder or finds it there: two takers never both succeed.
    if (!QDir().mkdir(work)) {
        QFile owner(QDir(work).filePath(QString::fromLatin1(UPDATE_LOCK_OWNER)));
        // At most 4096 bytes are read; an absent or unreadable record counts as a dead owner.
        if (owner_still_runs(owner.open(QIODevice::ReadOnly) ? owner.read(4096) : QByteArray())) {
            throw UpdateError("update.already_pending");
        }
        const QString backup = QDir(work).filePath(QString::fromLatin1(UPDATE_BACKUP_FOLDER));
        // A backup means replaced files may be inside, and removing the folder would lose them. A
        // work path that is not a real folder is not touched either.
        if (taken(backup) || !QFileInfo(work).isDir() || QFileInfo(work).isSymLink()) {
            throw UpdateError("update.interrupted_before", {{QStringLiteral("path"), work}});
        }
        // Its owner is gone and nothing of an installation is in it: a leftover of an update that
        // never started.
        QDir(work).removeRecursively();
        // Another taker may have made the folder between the removal and this mkdir, and then it
        // owns the lock.
        if (!QDir().mkdir(work)) {
            throw UpdateError("update.already_pending");
        }
    }
    try {
        set_update_lock_owner(target, owner_pid);
    } catch (...) {
        // Without an owner record the folder would look like a dead owner's leftover, so it is
        // removed to free the root.
        release_update_lock(target);
        throw;
    }
}

void release_update_lock(const QString& target)
{
    QDir(update_work_folder(target)).removeRecursively();
}

bool process_alive(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // Access denied means a process with that id exists but cannot be queried, so it counts as
        // alive.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // Signal 0 only tests for the process; EPERM means it exists but belongs to another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

} // namespace tavelo
