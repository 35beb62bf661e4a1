#pragma once

#include <QString>

#include <chrono>

namespace tavelo {

// A transfer's progress, redrawn in place on one line of standard error. Shown only for transfers
// above THRESHOLD_BYTES and only when standard error is a terminal: a script's log gets nothing.
class ProgressLine
{
public:
    static constexpr qint64 THRESHOLD_BYTES = 64 * 1024;
    static constexpr int REDRAW_INTERVAL_MS = 100;

    // label: what moves, for example "put data.bin". total: bytes of the whole transfer.
    ProgressLine(QString label, qint64 total);
    ~ProgressLine(); // clears the line if it was drawn

    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return _shown; }
    void update(qint64 done);
    // The text of the line for done bytes of the total.
    static QString text(const QString& label, qint64 done, qint64 total);

private:
    using Clock = std::chrono::steady_clock;

    QString _label;
    qint64 _total = 0;
    bool _shown = false;
    bool _drawn = false;
    Clock::time_point _last_draw{};
};

} // namespace tavelo
