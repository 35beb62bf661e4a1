#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What an update may touch in an installation: exactly the files the installed package listed and the
// files the new package lists, each package's list being its install manifest, written by the
// packaging scripts. Everything else in the folder (a learner's projects, a second program) is not the
// update's business and is kept byte for byte.
namespace tavelo {

// In the install root and in the payload root. One entry a line, relative, "/" between folders; a
// folder ends with "/"; empty lines and lines starting with "#" say nothing.
inline constexpr const char* INSTALL_MANIFEST = "tavelo-install.manifest";
// In the install root, made only by an update: its existence is the update lock of that root, and it
// holds the owner's process id and, while the apply script runs, the replaced files.
inline constexpr const char* UPDATE_WORK_FOLDER = ".tavelo-update";
inline constexpr const char* UPDATE_LOCK_OWNER = "owner";
inline constexpr const char* UPDATE_BACKUP_FOLDER = "backup";

struct InstallManifest
{
    QStringList files;
    // Without the trailing "/".
    QStringList dirs;
};

// The manifest at `path`; nothing when there is no such file. An entry that is absolute, climbs with
// "..", holds a backslash, a colon or a control character, or names the update's own folder throws
// UpdateError "update.bad_manifest".
std::optional<InstallManifest> read_install_manifest(const QString& path);

struct InstallPlan
{
    // Files the new package adds: nothing may stand at their place beforehand.
    QStringList must_be_absent;
    // Files of the old package (its manifest last), moved aside before anything is copied.
    QStringList replaced;
    // Files of the new package (its manifest last), copied in.
    QStringList installed;
    // Folders the copy makes that do not exist now, deepest first: a rollback removes them when empty.
    QStringList created_dirs;
    // Folders only the old package had, deepest first: removed after a good update when empty.
    QStringList dropped_dirs;
};

// Compares the manifests of `target` (the install root) and `payload`. Throws UpdateError when the
// install root carries no manifest ("update.not_package_folder"), the payload lacks a file its manifest
// lists ("update.payload_incomplete"), or a file that is not the old package's stands where the new
// package puts one ("update.file_in_way").
InstallPlan plan_install(const QString& target, const QString& payload);

// The update lock of an install root. Taking it makes the work folder and names `owner_pid` in it,
// with the process's identity (see process_identity), so that the id given to another process later
// does not keep the lock; it fails with "update.already_pending" while the recorded owner (the
// application, then the apply script that replaces it) still runs, and with "update.interrupted_before"
// when a dead owner left replaced files behind. A folder whose owner is gone and that holds no backup
// is taken over.
void take_update_lock(const QString& target, qint64 owner_pid);
void set_update_lock_owner(const QString& target, qint64 owner_pid);
void release_update_lock(const QString& target);
QString update_work_folder(const QString& target);

// Whether a process of that id exists.
bool process_alive(qint64 pid);

} // namespace tavelo
