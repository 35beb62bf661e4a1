#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The process's one gate between the TLS trust set-up and the network. Reading the system's root
// certificates and the CA bundle into Qt's configuration takes longer than building the whole window,
// and a session that never goes online does not need it, so start-up leaves it to the first request:
// that request runs it on its own (background) thread, every other one waits at the gate meanwhile,
// and nothing goes out before the bundle is in force.
namespace tavelo {

class TlsTrustGate
{
public:
    // How often a waiting request looks at its abort check.
    static constexpr int ABORT_POLL_MS = 50;

    // The process's gate; never destroyed, so a set-up thread may still release it at exit.
    static TlsTrustGate& instance();

    // Keeps the gate shut until released or destroyed. Moves into the thread that does the work.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

        void release();

    private:
        friend class TlsTrustGate;
        explicit Hold(TlsTrustGate* gate) : _gate(gate) {}

        TlsTrustGate* _gate = nullptr;
    };

    TlsTrustGate() = default;
    TlsTrustGate(const TlsTrustGate&) = delete;
    TlsTrustGate& operator=(const TlsTrustGate&) = delete;

    // Leaves a set-up step to the first caller of wait(); the gate stays shut until it has run.
    // Steps run in the order they were left.
    void defer(std::function<void()> step);

    // Shuts the gate for one step of set-up that runs elsewhere.
    [[nodiscard]] Hold hold();

    // Runs the steps left by defer() on the calling thread, if another caller has not taken them,
    // then blocks until no step holds the gate; at once when nothing is left or held. While it waits
    // for others it asks should_abort about every ABORT_POLL_MS and gives up when that says so. True
    // when the gate is open.
    bool wait(const std::function<bool()>& should_abort = {});

    bool is_open() const;
    // Callers blocked in wait() by another's step at this moment.
    int waiting() const;

private:
    void run_deferred(std::unique_lock<std::mutex>& lock);
    void release_one();

    mutable std::mutex _mutex;
    std::condition_variable _opened;
    std::vector<std::function<void()>> _deferred;
    int _holds = 0;
    int _waiting = 0;
};

} // namespace tavelo
