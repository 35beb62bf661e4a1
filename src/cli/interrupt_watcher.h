#pragma once

#include <functional>
#include <thread>

namespace tavelo {

// Turns SIGINT, SIGTERM and SIGHUP into calls of a handler on a thread of its own, for as long as the
// watcher lives. The signal handler itself only writes the signal number into a pipe (the one thing
// it may safely do); the watcher's thread reads it and calls the handler, which may then do real work
// such as writing Ctrl-C to the board's port while the main thread waits in a read.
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
    void _watch();

    Handler _handler;
    int _pipe_read = -1;
    int _pipe_write = -1;
    std::thread _thread;
};

} // namespace tavelo
