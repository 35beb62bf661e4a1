/*
 * Draws a transfer's progress on one line of standard error. Each update rewrites the line after a
 * carriage return and an erase, at most once per REDRAW_INTERVAL_MS, though the first draw and the
 * one at the total are never skipped. The destructor erases whatever was drawn.
 */
#include "cli/progress_line.h"

#include "cli/std_streams.h"

#include <algorithm>

namespace tavelo {

namespace {

// Carriage return, then "erase to the end of the line".
const char* const CLEAR_LINE = "\r\x1b[K";

QString kib(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1);
}

} // namespace

ProgressLine::ProgressLine(QString label, qint64 total)
    : _label(std::move(label)), _total(total),
      _shown(total > THRESHOLD_BYTES && StdStreams::is_terminal(StdStreams::STDERR_FD))
{}

ProgressLine::~ProgressLine()
{
    if (_drawn) {
        StdStreams::write_err(CLEAR_LINE);
    }
}

QString ProgressLine::text(const QString& label, qint64 done, qint64 total)
{
    // A zero total counts as complete. For example, 32768 done of 131072 gives 25, and the clamp
    // holds a done past the total at 100.
    const int percent = total > 0 ? int(std::clamp<qint64>(done * 100 / total, 0, 100)) : 100;
    return QStringLiteral("%1: %2 % (%3 of %4 KiB)").arg(label).arg(percent, 3).arg(kib(done), kib(total));
}

void ProgressLine::update(qint64 done)
{
    if (!_shown) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (_drawn && done < _total && now - _last_draw < std::chrono::milliseconds(REDRAW_INTERVAL_MS)) {
        return;
    }
    _last_draw = now;
    _drawn = true;
    StdStreams::write_err((QLatin1String(CLEAR_LINE) + text(_label, done, _total)).toUtf8());
}

} // namespace tavelo
