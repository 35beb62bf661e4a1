#pragma once

#include <QString>

namespace tavelo {

// A folder of this process's own for downloads kept only for a moment (firmware images): created on
// first use in the temporary directory under a random name, readable and writable by this user only,
// and removed with its contents when the process ends. Another local user can neither predict its
// name nor plant a file or link in it. Empty when it cannot be created.
QString private_download_dir();

} // namespace tavelo
