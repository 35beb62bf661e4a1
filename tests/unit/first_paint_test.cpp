// Start-up work held back until the window's first frame is out.
#include "app/first_paint.h"

#include "support/wait_until.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace tavelo {
namespace {

// Counts the paint events the window has had.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Lets the event loop run until a timer of `ms` has fired: everything due before it has run.
bool turn_passes_after(int ms)
{
    bool passed = false;
    QTimer::singleShot(ms, [&passed] { passed = true; });
    return test::wait_until([&passed] { return passed; }, ms + 5000);
}

TEST(AfterFirstPaint, RunsOnceAfterTheFirstFrameAndNotBefore)
{
    QWidget window;
    window.resize(200, 120);
    PaintCounter counter;
    window.installEventFilter(&counter);
    int runs = 0;
    int paints_seen = -1;
    after_first_paint(&window, [&] {
        ++runs;
        paints_seen = counter.paints;
    });
    window.show();
    EXPECT_EQ(runs, 0) << "ran before the window was painted";

    ASSERT_TRUE(test::wait_until([&] { return runs > 0; }, 5000));
    EXPECT_GE(paints_seen, 1);
    // Later paints never run it again: not even on the turn after one.
    window.repaint();
    EXPECT_GT(counter.paints, paints_seen);
    EXPECT_TRUE(turn_passes_after(0));
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaint, AWindowNeverPaintedGetsItAfterTheFallbackAndADestroyedOneNever)
{
    QWidget hidden;
    bool ran = false;
    after_first_paint(
        &hidden, [&ran] { ran = true; }, 50);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(test::wait_until([&ran] { return ran; }, 5000));

    bool ran_for_gone = false;
    auto gone = std::make_unique<QWidget>();
    after_first_paint(
        gone.get(), [&ran_for_gone] { ran_for_gone = true; }, 50);
    gone.reset();
    EXPECT_TRUE(turn_passes_after(200)); // well past its fallback
    EXPECT_FALSE(ran_for_gone);
}

} // namespace
} // namespace tavelo
