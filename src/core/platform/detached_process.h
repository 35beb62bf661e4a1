#pragma once

#include <QString>
#include <QStringList>

namespace tavelo {

// On Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW.
inline constexpr unsigned long DETACHED_CREATION_FLAGS = 0x08000208;

// Starts `program` with `arguments` as a process that outlives this one: on Unix in a session of its
// own (so neither the end of this process nor a signal to its group reaches it), its working folder
// "/", standard streams on /dev/null and no other descriptor inherited; on Windows detached, in a new
// process group, without a window and without inherited handles. Returns once the program is running
// (on Unix: once it was executed); throws UpdateError when it could not be started. On Windows the
// arguments are written into the command line as given: the caller quotes them for the program.
// Returns the program's process id (on Unix a grandchild of this process, nobody's child once the
// middle process has gone); 0 when it is not known.
qint64 start_detached(const QString& program, const QStringList& arguments);

} // namespace tavelo
