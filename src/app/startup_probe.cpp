/*
 * Writes timestamped start-up milestones to stderr, but only while the probe variable is set; that
 * check is made once per process and cached. watch_first_paint hangs a self-deleting event filter
 * on the native window to mark the window's first visible exposure. It then asks after_first_paint
 * to mark the first paint and, when the variable reads exit, to end the event loop with code 0.
 */
#include "app/startup_probe.h"

#include "app/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <climits>
#include <cstdio>

namespace tavelo {

namespace {

// Marks the native window's first exposure (on X11: mapped), then removes itself.
class ExposeWatcher : public QObject
{
public:
    // Parented to the native window, so Qt destroys it with that window even if no visible
    // exposure ever comes.
    explicit ExposeWatcher(QWindow* handle) : QObject(handle), _handle(handle)
    {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _handle && event->type() == QEvent::Expose && _handle->isExposed()) {
            startup_mark("exposed");
            _handle->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWindow* _handle;
};

} // namespace

bool startup_probe_enabled()
{
    // A static local, so the variable is read once; later changes to the environment are not seen.
    static const bool enabled = !qEnvironmentVariableIsEmpty(STARTUP_PROBE_ENV);
    return enabled;
}

void startup_mark(const char* milestone)
{
    if (!startup_probe_enabled()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "startup %s %lld\n", milestone,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stderr);
}

void watch_first_paint(QWidget* window)
{
    if (!startup_probe_enabled() || window == nullptr) {
        return;
    }
    if (QWindow* handle = window->windowHandle()) {
        new ExposeWatcher(handle);
    }
    // Without a fallback: a window that never paints has no first-paint figure.
    after_first_paint(
        window,
        [] {
            startup_mark("first-paint");
            if (qgetenv(STARTUP_PROBE_ENV) == "exit") {
                QCoreApplication::exit(0);
            }
        },
        INT_MAX);
}

} // namespace tavelo
