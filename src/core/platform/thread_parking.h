#pragma once

class QThread;

namespace tavelo {

// A dialog or panel that closes while one of its background threads still runs may wait only a
// bounded time; a QThread destroyed while running aborts the process. Such a thread is handed here: the
// process keeps it (re-parented to nothing) until it has finished, then deletes it.
//
// Call on the thread that owns `thread` (the GUI thread). A thread that has already finished is
// deleted later at once.
void park_thread(QThread* thread);

// Threads parked and not finished yet.
int parked_thread_count();

} // namespace tavelo
