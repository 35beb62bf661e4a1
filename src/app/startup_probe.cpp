#include "app/startup_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace tavelo {

namespace {

// Watches one top-level widget until its first paint, then removes itself.
class FirstPaintWatcher : public QObject
{
public:
    explicit FirstPaintWatcher(QWidget* window)
        : QObject(window), _window(window), _handle(window->windowHandle())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!_exposed && watched == _handle && event->type() == QEvent::Expose && _handle->isExposed()) {
            _exposed = true;
            startup_mark("exposed");
        } else if (!_painted && watched == _window && event->type() == QEvent::Paint) {
            _painted = true;
            // The paint event is delivered before the window's contents are drawn and flushed; the
            // next turn of the event loop comes after both.
            QTimer::singleShot(0, this, [this] {
                startup_mark("first-paint");
                QCoreApplication::instance()->removeEventFilter(this);
                deleteLater();
                if (qgetenv(STARTUP_PROBE_ENV) == "exit") {
                    QCoreApplication::exit(0);
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* _window;
    QWindow* _handle;
    bool _exposed = false;
    bool _painted = false;
};

} // namespace

bool startup_probe_enabled()
{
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
    if (startup_probe_enabled() && window != nullptr) {
        new FirstPaintWatcher(window);
    }
}

} // namespace tavelo
