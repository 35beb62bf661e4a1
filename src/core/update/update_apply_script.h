#pragma once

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
// Beside the install root: left by a Unix apply script that had to put the old version back.
inline constexpr const char* UPDATE_FAILED_SUFFIX = ".update-failed";

struct ApplyPaths
{
    qint64 pid = 0;
    // The folder whose content becomes the installation.
    QString payload;
    // The install root.
    QString target;
    // The staging folder, removed at the end.
    QString staging;
};

enum class UnixFlavour { Linux, Mac };

// One word for sh: single quotes, an embedded single quote written as '\''.
QString sh_quote(const QString& text);
// One word for cmd in a batch file: double quotes, "%" doubled. A path cmd cannot carry safely (a
// double quote or a control character, neither of which a Windows path may hold) throws UpdateError.
QString cmd_quote(const QString& text);

// "#!/bin/sh" script, LF line ends: waits for the process to end, moves the installation aside,
// copies the payload in, keeps it when the new executable is there and executable, else puts the old
// installation back and leaves the failure marker; then starts the application and removes staging.
QString unix_apply_script(const ApplyPaths& paths, UnixFlavour flavour);
// Batch script, CR LF line ends: waits for the process to end, mirrors the payload onto the
// installation, starts it and removes staging.
QString windows_apply_script(const ApplyPaths& paths);

QString update_failed_marker(const QString& install_root);

} // namespace tavelo
