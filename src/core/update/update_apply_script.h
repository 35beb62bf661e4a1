#pragma once

#include "core/update/update_install_plan.h"

#include <QString>

// The scripts that replace the installation once the application has quit. Every path is written
// quoted for its shell, so that no character of an install path (quotes, "$", backquotes, "%",
// spaces) can change what the script does.
namespace tavelo {

inline constexpr const char* WINDOWS_APPLY_SCRIPT = "_apply_update.bat";
inline constexpr const char* UNIX_APPLY_SCRIPT = "_apply_update.sh";
inline constexpr const char* WINDOWS_EXECUTABLE = "Tavelo-Studio.exe";
inline constexpr const char* LINUX_EXECUTABLE = "Tavelo-Studio";
inline constexpr const char* MAC_EXECUTABLE = "Contents/MacOS/Tavelo-Studio";
// In the install root: left by an apply script that had to keep or put back the old version.
inline constexpr const char* UPDATE_FAILED_MARKER = ".tavelo-update-failed";
// Bounded retries of each copy on Windows (robocopy's own default waits for days on a locked file).
inline constexpr int ROBOCOPY_RETRIES = 3;
inline constexpr int ROBOCOPY_WAIT_S = 1;

struct ApplyPaths
{
    qint64 pid = 0;
    // The folder whose listed files become the installation's.
    QString payload;
    // The install root.
    QString target;
    // The staging folder, removed at the end.
    QString staging;
    // Which files are replaced, added and removed.
    InstallPlan plan;
};

enum class UnixFlavour { Linux, Mac };

// One word for sh: single quotes, an embedded single quote written as '\''.
QString sh_quote(const QString& text);
// One word for cmd in a batch file: double quotes, "%" doubled. A path cmd cannot carry safely (a
// double quote or a control character, neither of which a Windows path may hold) throws UpdateError.
QString cmd_quote(const QString& text);

// "#!/bin/sh" script, LF line ends. It waits for the process to end, and then, unless a file has
// appeared where the new package puts one: moves the old package's files into the lock's backup
// folder, copies the new package's files in, keeps them when the new executable is there and
// executable, else undoes in reverse order exactly the steps it took (a file it never moved aside
// stays where it is) and leaves the failure marker. Files no manifest lists are never touched, folders
// are removed only when empty and the package made them. Then it drops the lock, starts the
// application and removes staging.
QString unix_apply_script(const ApplyPaths& paths, UnixFlavour flavour);
// Batch script, CR LF line ends, the same steps: delayed expansion off, every move and copy checked
// (robocopy with bounded retries, exit codes of 8 and above a failure), a failure rolled back step by
// step in reverse and marked.
QString windows_apply_script(const ApplyPaths& paths);

QString update_failed_marker(const QString& install_root);

} // namespace tavelo
