#pragma once

#include <QString>

namespace tavelo {

// Whose rules a local file name must follow.
enum class FileNameRules {
    // Windows: no < > : " / \ | ? * or control characters, no trailing dot or space, and none of the
    // names Windows keeps for devices (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any
    // extension and in any case).
    Windows,
    // Linux and macOS: no "/" and no control characters.
    Posix,
    // Those of the system this runs on.
    Native,
};

// The longest name most file systems take (in UTF-16 units here; NTFS counts the same).
inline constexpr qsizetype MAX_LOCAL_FILE_NAME = 255;

// A local file name for a file that a board or the cloud calls `remote_name`: its plain base name (what
// follows the last "/" or "\", so "../../x.py" and "/tmp/x.py" both give "x.py"), with every character
// the rules forbid replaced by "_", a device name prefixed with "_" ("CON.py" gives "_CON.py"), trailing
// dots and spaces replaced, at most MAX_LOCAL_FILE_NAME long with its extension kept. A name that leaves
// nothing usable ("", ".", "..") gives "_". Use it wherever such a name becomes a local file's name or a
// save dialog's proposal: the result always names a plain file inside the folder it is joined to.
QString local_file_name(const QString& remote_name, FileNameRules rules = FileNameRules::Native);

} // namespace tavelo
