#pragma once

#include <QString>

namespace tavelo {

// Which process a process id names at this moment, in a form that another process given the same id
// later (after the first ended, or after a reboot) does not share: the boot and the start time on
// Linux, the start time on macOS, the creation time on Windows. Empty when the process does not exist
// or the system will not say (another user's process on Windows, for instance).
QString process_identity(qint64 pid);

} // namespace tavelo
