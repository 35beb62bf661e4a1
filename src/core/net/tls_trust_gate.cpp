#include "core/net/tls_trust_gate.h"

#include <chrono>
#include <utility>

namespace tavelo {

TlsTrustGate& TlsTrustGate::instance()
{
    static TlsTrustGate* const gate = new TlsTrustGate;
    return *gate;
}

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

bool TlsTrustGate::wait(const std::function<bool()>& should_abort)
{
    std::unique_lock lock(_mutex);
    if (_holds == 0) {
        return true;
    }
    ++_waiting;
    const auto open = [this] { return _holds == 0; };
    while (!open()) {
        if (!should_abort) {
            _opened.wait(lock, open);
            break;
        }
        if (_opened.wait_for(lock, std::chrono::milliseconds(ABORT_POLL_MS), open)) {
            break;
        }
        // The check is the caller's code: asked without the gate's lock held.
        lock.unlock();
        const bool abort = should_abort();
        lock.lock();
        if (abort && !open()) {
            --_waiting;
            return false;
        }
    }
    --_waiting;
    return true;
}

bool TlsTrustGate::is_open() const
{
    const std::lock_guard lock(_mutex);
    return _holds == 0;
}

int TlsTrustGate::waiting() const
{
    const std::lock_guard lock(_mutex);
    return _waiting;
}

} // namespace tavelo
