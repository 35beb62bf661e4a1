#pragma once

#include "base/message.h"

#include <QByteArray>
#include <QString>

namespace tavelo {

// Writes bytes to path through a temporary file beside it that is renamed into place only when every
// byte was written: a failed or cut-off write (full disk, a size limit, an unplugged stick) leaves no
// half file and leaves an existing file byte for byte. On failure returns false and sets error to what
// went wrong: the system's description, or a cut-off write in words the interface shows in its
// language (any thread may call this; nothing is worded here).
//
// The file is written unbuffered and every write's count is checked, because a buffered QSaveFile
// reports a short write (the disk filled after some bytes) as success and commits a truncated file.
bool write_file_atomically(const QString& path, const QByteArray& bytes, Message* error = nullptr);

} // namespace tavelo
