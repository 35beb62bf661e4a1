// The POSIX half of InterruptWatcher; the Windows half is interrupt_watcher_windows.cpp.
#ifndef _WIN32

#include "cli/interrupt_watcher.h"

#include "cli/cli_error.h"
#include "cli/std_streams.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavelo {

namespace {

constexpr std::array<int, 3> WATCHED_SIGNALS{SIGINT, SIGTERM, SIGHUP};
// Written into the pipe by the destructor to end the thread; no signal has this number.
constexpr unsigned char STOP_BYTE = 0;

// The pipe the signal handler writes to. Only one watcher lives at a time.
std::atomic<int> signal_pipe{-1};

extern "C" void on_signal(int signal_number)
{
    const int saved_errno = errno;
    const int fd = signal_pipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

} // namespace

InterruptWatcher::InterruptWatcher(Handler handler) : _handler(std::move(handler))
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw CliError(QStringLiteral("cannot create a pipe: %1").arg(StdStreams::os_text(errno)));
    }
    _pipe_read = ends[0];
    _pipe_write = ends[1];
    // A signal storm must never block the handler: extra bytes are simply dropped.
    ::fcntl(_pipe_write, F_SETFL, ::fcntl(_pipe_write, F_GETFL) | O_NONBLOCK);
    signal_pipe.store(_pipe_write);
    _thread = std::thread([this] { _watch(); });

    struct sigaction action
    {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : WATCHED_SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

InterruptWatcher::~InterruptWatcher()
{
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : WATCHED_SIGNALS) {
        ::sigaction(signal_number, &action, nullptr);
    }
    signal_pipe.store(-1);
    const unsigned char stop = STOP_BYTE;
    // Should the pipe be full, the thread is draining it and makes room for the stop.
    while (::write(_pipe_write, &stop, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        std::this_thread::yield();
    }
    _thread.join();
    ::close(_pipe_read);
    ::close(_pipe_write);
}

void InterruptWatcher::_watch()
{
    for (;;) {
        unsigned char byte = STOP_BYTE;
        const ssize_t got = ::read(_pipe_read, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == STOP_BYTE) {
            return;
        }
        try {
            _handler(byte);
        } catch (...) {
            // The handler's failure (a port that just died) is seen again by the main thread, which
            // reports it; this thread has no one to tell.
        }
    }
}

} // namespace tavelo

#endif // _WIN32
