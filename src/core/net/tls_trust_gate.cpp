/*
 * A process-wide gate that stays shut while any Hold is live or any deferred step is still queued.
 * The first wait to find queued steps runs them on its own thread and counts itself as a hold
 * while they run. Every waiter then goes on once the hold count reaches zero.
 */
#include "core/net/tls_trust_gate.h"

#include <chrono>
#include <utility>

namespace tavelo {

TlsTrustGate& TlsTrustGate::instance()
{
    // The gate is never deleted, so it stays valid for Holds released during static destruction.
    static TlsTrustGate* const gate = new TlsTrustGate;
    return *gate;
}

// A moved-from Hold carries no gate, so each hold is released exactly once.
TlsTrustGate::Hold::Hold(Hold&& other) noexcept : _gate(std::exchange(other._gate, nullptr)) {}

TlsTrustGate::Hold& TlsTrustGate::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        _gate = std::exchange(other._gate, nullptr);
    }
    return *this;
}

TlsTrustGate::Hold::~Hold()
{
    release();
}

void TlsTrustGate::Hold::release()
{
    if (TlsTrustGate* gate = std::exchange(_gate, nullptr)) {
        gate->release_one();
    }
}

TlsTrustGate::Hold TlsTrustGate::hold()
{
    const std::lock_guard lock(_mutex);
    ++_holds;
    return Hold(this);
}

void TlsTrustGate::release_one()
{
    {
        const std::lock_guard lock(_mutex);
        --_holds;
        if (_holds > 0) {
            return;
        }
    }
    _opened.notify_all();
}

void TlsTrustGate::defer(std::function<void()> step)
{
    const std::lock_guard lock(_mutex);
    _deferred.push_back(std::move(step));
}

void TlsTrustGate::run_deferred(std::unique_lock<std::mutex>& lock)
{
    // Taking the whole list means a step deferred while these run lands in a fresh list for the
    // next loop pass. The extra hold keeps other waiters back while the lock is dropped.
    std::vector<std::function<void()>> steps = std::exchange(_deferred, {});
    ++_holds;
    lock.unlock();
    for (const std::function<void()>& step : steps) {
        try {
            step();
        } catch (...) {
            // A step that fails leaves Qt's defaults as they were; the request goes on and meets
            // whatever trust is in force.
        }
    }
    lock.lock();
    --_holds;
    if (_holds == 0) {
        _opened.notify_all();
    }
}

// Returns true once the gate is open, and false only when should_abort asks to stop while the gate
// is still held. Each call counts in _waiting at most once.
bool TlsTrustGate::wait(const std::function<bool()>& should_abort)
{
    std::unique_lock lock(_mutex);
    bool counted = false;
    const auto leave = [this, &counted](bool open) {
        if (counted) {
            --_waiting;
        }
        return open;
    };
    const auto unheld = [this] { return _holds == 0; };
    for (;;) {
        if (!_deferred.empty()) {
            run_deferred(lock);
            continue;
        }
        if (_holds == 0) {
            return leave(true);
        }
        if (!counted) {
            ++_waiting;
            counted = true;
        }
        if (!should_abort) {
            _opened.wait(lock, unheld);
            continue;
        }
        // If the gate opens within the poll interval, the loop goes round again to check for new
        // deferred steps before leaving.
        if (_opened.wait_for(lock, std::chrono::milliseconds(ABORT_POLL_MS), unheld)) {
            continue;
        }
        // The check is the caller's code: asked without the gate's lock held.
        lock.unlock();
        const bool abort = should_abort();
        lock.lock();
        // If the gate opened while the check ran, the next pass returns open instead.
        if (abort && _holds > 0) {
            return leave(false);
        }
    }
}

bool TlsTrustGate::is_open() const
{
    const std::lock_guard lock(_mutex);
    return _holds == 0 && _deferred.empty();
}

int TlsTrustGate::waiting() const
{
    const std::lock_guard lock(_mutex);
    return _waiting;
}

} // namespace tavelo
