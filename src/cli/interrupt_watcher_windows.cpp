// The Windows half of InterruptWatcher (see interrupt_watcher.cpp for the POSIX half).
#ifdef _WIN32

#include "cli/interrupt_watcher.h"

#include "cli/cli_error.h"
#include "core/platform/windows_error_text.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include <windows.h>

namespace tavelo {

namespace {

// The system ends the process about 5 s after a close, log-off or shut-down event in any case; the
// command gets most of that to wind down.
constexpr auto CLOSE_GRACE = std::chrono::milliseconds(3000);

// The living watcher's handler, guarded so that an event arriving while the watcher goes away never
// calls into a destroyed one. Only one watcher lives at a time.
std::mutex watcher_mutex;
std::condition_variable watcher_gone;
InterruptWatcher::Handler* current_handler = nullptr;

int signal_for(DWORD event)
{
    return event == CTRL_C_EVENT ? SIGINT : SIGTERM;
}

bool ends_process(DWORD event)
{
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI on_console_event(DWORD event)
{
    std::unique_lock lock(watcher_mutex);
    if (!current_handler) {
        return FALSE; // the next handler, in the end the system's: the process ends
    }
    try {
        (*current_handler)(signal_for(event));
    } catch (...) {
        // As on POSIX: the handler's failure (a port that just died) is seen again by the main
        // thread, which reports it.
    }
    if (ends_process(event)) {
        watcher_gone.wait_for(lock, CLOSE_GRACE, [] { return current_handler == nullptr; });
    }
    return TRUE;
}

} // namespace

InterruptWatcher::InterruptWatcher(Handler handler) : _handler(std::move(handler))
{
    {
        const std::lock_guard lock(watcher_mutex);
        current_handler = &_handler;
    }
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        const DWORD error = GetLastError();
        const std::lock_guard lock(watcher_mutex);
        current_handler = nullptr;
        throw CliError(QStringLiteral("cannot watch for Ctrl-C: %1").arg(windows_error_text(error)));
    }
}

InterruptWatcher::~InterruptWatcher()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    // An event being handled right now finishes first; one that comes later finds no handler.
    const std::lock_guard lock(watcher_mutex);
    current_handler = nullptr;
    watcher_gone.notify_all();
}

} // namespace tavelo

#endif // _WIN32
