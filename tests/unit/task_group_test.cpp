// The task group's promise to its owners: a job's answer arrives on the owner's thread unless the job
// was cancelled first — also when the cancel comes after the job has ended but before its answer is
// delivered (a dialog that switched boards must never show the old board's list).
#include "core/platform/task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace tavelo {
namespace {

constexpr int WAIT_MS = 10000;

TEST(TaskGroupTest, ACancelAfterTheJobEndedStillDropsItsAnswer)
{
    for (const bool cancel_before_delivery : {false, true}) {
        TaskGroup group;
        int answers = 0;
        const CancelToken token = group.run([](const CancelToken&) { return 42; },
                                            [&answers](int value) { answers += value == 42 ? 1 : 100; });
        // The job has ended and its answer is queued to this thread, not yet delivered: this thread
        // handles no event while it waits.
        QDeadlineTimer deadline(WAIT_MS);
        while (group.running() != 0 && !deadline.hasExpired()) {
            QThread::msleep(1);
        }
        ASSERT_EQ(group.running(), 0);
        if (cancel_before_delivery) {
            token.cancel();
        }
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(answers, cancel_before_delivery ? 0 : 1) << "cancelled: " << cancel_before_delivery;
    }
}

} // namespace
} // namespace tavelo
