#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace tavelo::test {

// Lets the event loop run until the condition holds or the bound passes; true when it holds. For GUI
// tests that wait on what the window shows, never on a fixed sleep.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QTest::qWait(5);
    }
    return true;
}

} // namespace tavelo::test
