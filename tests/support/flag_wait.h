#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace tavelo::test {

// Waits on a helper thread until flag is set or timeout_ms passes; returns whether it was set. The
// helper then acts either way, so a run that never reaches its mark still ends and the test fails
// on the returned false instead of hanging.
inline bool wait_for_flag(const std::atomic<bool>& flag, int timeout_ms = 30000)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tavelo::test
