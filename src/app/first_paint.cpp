#include "app/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace tavelo {

namespace {

// Lives on the window until it has run its work once.
class FirstPaintHook : public QObject
{
public:
    FirstPaintHook(QWidget* window, std::function<void()> work, int fallback_ms)
        : QObject(window), _work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(fallback_ms, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_painted) {
            _painted = true;
            // The paint event comes before the frame is drawn and flushed; the next turn after both.
            QTimer::singleShot(0, this, [this] { run(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run()
    {
        if (!_work) {
            return;
        }
        parent()->removeEventFilter(this);
        std::exchange(_work, {})();
        deleteLater();
    }

    std::function<void()> _work;
    bool _painted = false;
};

} // namespace

void after_first_paint(QWidget* window, std::function<void()> work, int fallback_ms)
{
    if (window != nullptr && work) {
        new FirstPaintHook(window, std::move(work), fallback_ms);
    }
}

} // namespace tavelo
