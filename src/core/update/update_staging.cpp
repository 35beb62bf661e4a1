#include "core/update/update_staging.h"

#include "core/platform/detached_process.h"
#include "core/update/update_archive.h"
#include "core/update/update_download.h"
#include "core/update/update_error.h"
#include "core/update/update_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavelo {

namespace {

constexpr const char* STAGING_PREFIX = "tavelo-update-";
// The archive is unpacked into this folder of the staging folder, and the apply script written beside
// it: no member of the archive can stand at the script's name.
constexpr const char* UNPACK_FOLDER = "payload";

QString script_name()
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(WINDOWS_APPLY_SCRIPT);
#else
    return QString::fromUtf8(UNIX_APPLY_SCRIPT);
#endif
}

QString script_text(const ApplyPaths& paths)
{
#if defined(Q_OS_WIN)
    return windows_apply_script(paths);
#elif defined(Q_OS_MACOS)
    return unix_apply_script(paths, UnixFlavour::Mac);
#else
    return unix_apply_script(paths, UnixFlavour::Linux);
#endif
}

UpdateError script_failed(const QString& reason)
{
    return UpdateError("update.script_failed", {{QStringLiteral("error"), reason}});
}

void write_script(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw script_failed(file.errorString());
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw script_failed(file.errorString());
    }
    const QFile::Permissions mode_0755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther;
    if (!QFile::setPermissions(path, mode_0755)) {
        throw UpdateError("update.err_script_mode", {{QStringLiteral("path"), path}});
    }
}

} // namespace

QString install_root()
{
    const QFileInfo executable(QCoreApplication::applicationFilePath());
#ifdef Q_OS_MACOS
    QDir dir(executable.canonicalPath());
    do {
        if (dir.dirName().endsWith(QLatin1String(".app"))) {
            return dir.absolutePath();
        }
    } while (dir.cdUp());
#endif
    return executable.absolutePath();
}

StagedUpdate prepare_update(const QString& archive, const QString& target, qint64 pid)
{
    StagedUpdate staged;
    staged.staging = make_private_dir(QString::fromUtf8(STAGING_PREFIX));
    const QString root = QDir::cleanPath(target);
    bool locked = false;
    try {
        const QString unpacked = QDir(staged.staging).filePath(QString::fromLatin1(UNPACK_FOLDER));
        if (!QDir().mkdir(unpacked)) {
            throw UpdateError("update.temp_folder_failed", {{QStringLiteral("error"), unpacked}});
        }
        unpack_archive(archive, unpacked);
        const QString payload = payload_root(unpacked);
        InstallPlan plan = plan_install(root, payload);
        // Held by this process until the script takes it over; a second staging is refused meanwhile.
        take_update_lock(root, QCoreApplication::applicationPid());
        locked = true;
        staged.paths = ApplyPaths{pid, payload, root, staged.staging, std::move(plan)};
        staged.script = QDir(staged.staging).filePath(script_name());
        write_script(staged.script, script_text(staged.paths));
    } catch (...) {
        // Nothing of a failed attempt is kept: a half-unpacked tree is of no use to anyone.
        if (locked) {
            release_update_lock(root);
        }
        QDir(staged.staging).removeRecursively();
        throw;
    }
    return staged;
}

void launch_apply_script(const StagedUpdate& staged)
{
    qint64 script_pid = 0;
    try {
#ifdef Q_OS_WIN
        // "cmd /c" drops the first and the last quote of what follows it, leaving the path quoted
        // once, whatever characters it holds. AutoRun commands (/d) have no business in an update, and
        // delayed expansion (/v:off) would take a "!" in a path for a variable.
        script_pid =
            start_detached(QStringLiteral("cmd.exe"),
                           {QStringLiteral("/d"), QStringLiteral("/v:off"), QStringLiteral("/c"),
                            QStringLiteral("\"\"%1\"\"").arg(QDir::toNativeSeparators(staged.script))});
#else
        script_pid = start_detached(QStringLiteral("/bin/sh"), {staged.script});
#endif
    } catch (...) {
        release_update_lock(staged.paths.target);
        QDir(staged.staging).removeRecursively();
        throw;
    }
    // The script owns the lock from here on; it waits for this process, so it surely runs while it is
    // named. Should the record fail, this process's own stays: the script goes on either way.
    if (script_pid > 0) {
        try {
            set_update_lock_owner(staged.paths.target, script_pid);
        } catch (const UpdateError&) {
        }
    }
}

void stage_and_relaunch(const QString& archive)
{
    if (!is_supported()) {
        throw UpdateError("update.not_supported");
    }
    launch_apply_script(prepare_update(archive, install_root(), QCoreApplication::applicationPid()));
}

bool take_update_failure(const QString& root)
{
    const QString marker = update_failed_marker(QDir::cleanPath(root));
    if (!QFileInfo::exists(marker)) {
        return false;
    }
    QFile::remove(marker);
    return true;
}

bool take_update_failure()
{
    return take_update_failure(install_root());
}

} // namespace tavelo
