/*
 * Implements the scripted serial port under one mutex, which guards the rules, the readable
 * chunks, the written bytes and the flags. Writes go through _record_write, which appends the
 * bytes and fires rules whose trigger they end with, queueing answer chunks. read and
 * wait_readable consume those chunks. Every change that can unblock a waiter calls notify_all on
 * _arrived after the mutex is released. Once the port is unplugged or closed, the calls that check
 * this throw SerialPortError.
 */
#include "support/fake_port.h"

#include "core/board/serial_port_error.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tavelo::test {

// Sorts the positions and skips any at or before the current start, or at or past the end. For
// "abcdef" with cuts {4,2,9}, the sorted list is {2,4,9} and the chunks are "ab", "cd", "ef".
// Empty bytes give no chunks.
QList<QByteArray> FakePort::cut(const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    QList<qsizetype> positions = cuts;
    std::sort(positions.begin(), positions.end());
    QList<QByteArray> chunks;
    qsizetype start = 0;
    for (const qsizetype position : positions) {
        if (position > start && position < bytes.size()) {
            chunks.append(bytes.mid(start, position - start));
            start = position;
        }
    }
    if (start < bytes.size()) {
        chunks.append(bytes.mid(start));
    }
    return chunks;
}

void FakePort::answer(const QByteArray& trigger, const QByteArray& answer, const QList<qsizetype>& cuts)
{
    std::lock_guard lock(_mutex);
    // The answer only becomes readable when _record_write fires this rule.
    _rules.push_back({trigger, cut(answer, cuts), false});
}

void FakePort::unplug_on(const QByteArray& trigger)
{
    std::lock_guard lock(_mutex);
    _rules.push_back({trigger, {}, true});
}

void FakePort::feed(const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    {
        std::lock_guard lock(_mutex);
        for (const QByteArray& chunk : cut(bytes, cuts)) {
            _chunks.push_back(chunk);
        }
    }
    _arrived.notify_all();
}

void FakePort::unplug()
{
    {
        std::lock_guard lock(_mutex);
        _gone = true;
    }
    _arrived.notify_all();
}

void FakePort::set_modem_lines_fail(bool fail)
{
    std::lock_guard lock(_mutex);
    _modem_lines_fail = fail;
}

QByteArray FakePort::written() const
{
    std::lock_guard lock(_mutex);
    return _written;
}

QByteArray FakePort::take_written()
{
    std::lock_guard lock(_mutex);
    // Returns the recorded bytes and leaves _written empty; _since_rule is untouched, so pending
    // triggers still match.
    return std::exchange(_written, QByteArray());
}

int FakePort::reset_count() const
{
    std::lock_guard lock(_mutex);
    return _reset_count;
}

QByteArray FakePort::discarded() const
{
    std::lock_guard lock(_mutex);
    return _discarded;
}

int FakePort::pending_rules() const
{
    std::lock_guard lock(_mutex);
    return int(_rules.size());
}

std::optional<bool> FakePort::dtr() const
{
    std::lock_guard lock(_mutex);
    return _dtr;
}

std::optional<bool> FakePort::rts() const
{
    std::lock_guard lock(_mutex);
    return _rts;
}

QList<QString> FakePort::modem_calls() const
{
    std::lock_guard lock(_mutex);
    return _modem_calls;
}

// The caller must hold _mutex; closed is checked first, so a port that was unplugged and then
// closed reports that it is closed.
void FakePort::_throw_if_gone() const
{
    if (_closed) {
        throw SerialPortError(QStringLiteral("fake port is closed"));
    }
    if (_gone) {
        throw SerialPortError(QStringLiteral("fake port: device hung up"));
    }
}

qsizetype FakePort::in_waiting()
{
    std::lock_guard lock(_mutex);
    _throw_if_gone();
    // Only the front chunk counts, so the reported size never spans a cut.
    return _chunks.empty() ? 0 : _chunks.front().size();
}

QByteArray FakePort::read(qsizetype max_bytes)
{
    std::lock_guard lock(_mutex);
    _throw_if_gone();
    if (_chunks.empty() || max_bytes <= 0) {
        return {};
    }
    // A read never crosses a cut: each chunk arrives on its own.
    QByteArray& front = _chunks.front();
    const QByteArray taken = front.left(max_bytes);
    front.remove(0, taken.size());
    if (front.isEmpty()) {
        _chunks.pop_front();
    }
    return taken;
}

void FakePort::block_writes(bool blocked)
{
    {
        std::lock_guard lock(_mutex);
        _writes_blocked = blocked;
    }
    _arrived.notify_all();
}

int FakePort::stalled_writes() const
{
    std::lock_guard lock(_mutex);
    return _stalled_writes;
}

void FakePort::write(const QByteArray& data)
{
    // _write_lock stays held through the stall, so a concurrent try_write times out on it instead
    // of writing.
    std::lock_guard writer(_write_lock);
    {
        std::unique_lock lock(_mutex);
        if (_writes_blocked) {
            ++_stalled_writes;
            // Wakes threads waiting on _arrived so they can see the new stalled count; the stall
            // also ends on unplug or close, and _record_write then throws.
            _arrived.notify_all();
            _arrived.wait(lock, [this] { return !_writes_blocked || _gone || _closed; });
            --_stalled_writes;
        }
    }
    _record_write(data);
}

qsizetype FakePort::try_write(const QByteArray& data, int timeout_ms)
{
    std::unique_lock writer(_write_lock, std::defer_lock);
    // Gives up, reporting 0 bytes written, if another write holds the lock for longer than
    // timeout_ms.
    if (!writer.try_lock_for(std::chrono::milliseconds(timeout_ms))) {
        return 0;
    }
    {
        std::lock_guard lock(_mutex);
        if (_writes_blocked) {
            return 0;
        }
    }
    _record_write(data);
    return data.size();
}

void FakePort::_record_write(const QByteArray& data)
{
    {
        std::lock_guard lock(_mutex);
        _throw_if_gone();
        _written.append(data);
        _since_rule.append(data);
        // After a rule fires, _since_rule is cleared, so a later rule fires in the same write only
        // if its trigger is empty. An unplug rule stops the loop and leaves later rules pending.
        while (!_rules.empty() && _since_rule.endsWith(_rules.front().trigger)) {
            Rule rule = std::move(_rules.front());
            _rules.pop_front();
            _since_rule.clear();
            if (rule.unplug) {
                _gone = true;
                break;
            }
            for (const QByteArray& chunk : rule.chunks) {
                _chunks.push_back(chunk);
            }
        }
    }
    _arrived.notify_all();
}

void FakePort::reset_input_buffer()
{
    std::lock_guard lock(_mutex);
    _throw_if_gone();
    // Thrown-away bytes are kept, in order, for discarded().
    for (const QByteArray& chunk : _chunks) {
        _discarded += chunk;
    }
    _chunks.clear();
    ++_reset_count;
}

bool FakePort::wait_readable(int timeout_ms)
{
    std::unique_lock lock(_mutex);
    // Returns on data, unplug, close or timeout; it throws on unplug or close even when chunks are
    // still queued.
    _arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return !_chunks.empty() || _gone || _closed; });
    _throw_if_gone();
    return !_chunks.empty();
}

bool FakePort::set_dtr(bool active)
{
    std::lock_guard lock(_mutex);
    _throw_if_gone();
    if (_modem_lines_fail) {
        throw SerialPortError(QStringLiteral("fake port: no modem lines"));
    }
    _dtr = active;
    // A call is recorded only when it succeeds, so a failing or unplugged port leaves no entry.
    _modem_calls.append(QStringLiteral("dtr=%1").arg(int(active)));
    return true;
}

bool FakePort::set_rts(bool active)
{
    std::lock_guard lock(_mutex);
    _throw_if_gone();
    if (_modem_lines_fail) {
        throw SerialPortError(QStringLiteral("fake port: no modem lines"));
    }
    _rts = active;
    _modem_calls.append(QStringLiteral("rts=%1").arg(int(active)));
    return true;
}

void FakePort::close()
{
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _arrived.notify_all();
}

} // namespace tavelo::test
