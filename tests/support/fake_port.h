#pragma once

#include "core/board/serial_link.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tavelo::test {

// A scripted serial port. Answers are tied to what the code under test writes: each rule waits for
// the bytes written since the previous rule fired to end with its trigger, then makes its answer
// readable, cut into separate reads at chosen positions. Rules fire strictly in the order given.
// Everything written is recorded. Safe to feed and inspect from other threads.
class FakePort final : public tavelo::SerialLink
{
public:
    // Once the writes end with trigger, answer becomes readable; cuts are positions inside answer
    // where one read ends and the next begins (unsorted and out-of-range positions are ignored).
    void answer(const QByteArray& trigger, const QByteArray& answer, const QList<qsizetype>& cuts = {});
    // Once the writes end with trigger, the device vanishes: every later call but close() throws
    // SerialPortError.
    void unplug_on(const QByteArray& trigger);
    // Makes bytes readable at once, cut like an answer; wakes a waiting reader.
    void feed(const QByteArray& bytes, const QList<qsizetype>& cuts = {});
    void unplug();
    // set_dtr / set_rts throw SerialPortError instead of answering.
    void set_modem_lines_fail(bool fail);
    // While blocked, write() stalls like a device that accepts nothing (holding the port's write
    // lock, as a real port's writer does) until unblocked; try_write() gives up after its bound.
    void block_writes(bool blocked);
    // How many write() calls are stalled right now.
    int stalled_writes() const;

    QByteArray written() const;
    // What was written since the last call, and forgets it.
    QByteArray take_written();
    int reset_count() const;
    // Every byte reset_input_buffer() threw away, in order.
    QByteArray discarded() const;
    int pending_rules() const;
    std::optional<bool> dtr() const;
    std::optional<bool> rts() const;
    // Every modem-line call in order, as "dtr=1", "rts=0"...: the order decides whether an ESP32's
    // auto-reset circuit sees RTS alone asserted.
    QList<QString> modem_calls() const;

    qsizetype in_waiting() override;
    QByteArray read(qsizetype max_bytes) override;
    void write(const QByteArray& data) override;
    qsizetype try_write(const QByteArray& data, int timeout_ms) override;
    void reset_input_buffer() override;
    bool wait_readable(int timeout_ms) override;
    bool set_dtr(bool active) override;
    bool set_rts(bool active) override;
    void close() override;

    static QList<QByteArray> cut(const QByteArray& bytes, const QList<qsizetype>& cuts);

private:
    struct Rule
    {
        QByteArray trigger;
        QList<QByteArray> chunks;
        bool unplug = false;
    };

    void _throw_if_gone() const;
    void _record_write(const QByteArray& data);

    // Held for a whole write, like a real port's write lock.
    std::timed_mutex _write_lock;
    mutable std::mutex _mutex;
    std::condition_variable _arrived;
    bool _writes_blocked = false;
    int _stalled_writes = 0;
    std::deque<Rule> _rules;
    std::deque<QByteArray> _chunks;
    QByteArray _written;
    QByteArray _since_rule;
    int _reset_count = 0;
    QByteArray _discarded;
    bool _gone = false;
    bool _closed = false;
    bool _modem_lines_fail = false;
    std::optional<bool> _dtr;
    std::optional<bool> _rts;
    QList<QString> _modem_calls;
};

} // namespace tavelo::test
