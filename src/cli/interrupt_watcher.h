#pragma once

#include <functional>
#include <thread>

namespace tavelo {

// Turns SIGINT, SIGTERM and SIGHUP into calls of a handler on a thread of its own, for as long as the
// watcher lives. The signal handler itself only writes the signal number into a pipe (the one thing
// it may safely do); the watcher's thread reads it and calls the handler, which may then do real work
// such as writing Ctrl-C to the board's port while the main thread waits in a read.
//
// On Windows the console's control events stand for the signals: Ctrl-C is SIGINT; Ctrl-Break,
// closing the console window, logging off and shutting down are SIGTERM (there is no SIGHUP). The
// system already calls the console handler on a thread of its own, which calls the handler directly.
// After a close, log-off or shut-down the system ends the process once the console handler returns,
// so that handler waits, for a few seconds at most, until the watcher is gone: the command has wound
// down (the board told to stop, the port closed) by then.
//
// While a watcher lives, these signals no longer end the process: the handler decides. Only one
// watcher may live at a time.
class InterruptWatcher
{
public:
    using Handler = std::function<void(int signal_number)>;

    explicit InterruptWatcher(Handler handler);
    ~InterruptWatcher();

    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    Handler _handler;
#ifndef _WIN32
    void _watch();

    int _pipe_read = -1;
    int _pipe_write = -1;
    std::thread _thread;
#endif
};

} // namespace tavelo
