#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// The process's one gate between the TLS trust set-up and the network. Start-up reads the system's
// root certificates and the CA bundle on a background thread, because that takes longer than building
// the whole window; meanwhile the gate is shut, and every request waits at it before it connects, so
// that nothing goes out before the bundle is in force.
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

    // Shuts the gate for one step of set-up.
    [[nodiscard]] Hold hold();

    // Blocks the calling thread until no step holds the gate; at once when none does. While it
    // waits it asks should_abort about every ABORT_POLL_MS and gives up when that says so. True
    // when the gate is open.
    bool wait(const std::function<bool()>& should_abort = {});

    bool is_open() const;
    // Callers blocked in wait() at this moment.
    int waiting() const;

private:
    void release_one();

    mutable std::mutex _mutex;
    std::condition_variable _opened;
    int _holds = 0;
    int _waiting = 0;
};

} // namespace tavelo
