#pragma once

#include "base/message.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace tavelo {

// The output of one run of the flashing tool as text lines, pulled one at a time. The tool starts
// when the first line is asked for; its standard error is merged into its standard output, and a
// line ends at LF, CR or CR LF alike, so a progress line that the tool ends with a bare CR is a line
// of its own. Lines come without their break.
//
// Our own tool (tavelo-flash) says why it failed in a report line (core/firmware/flash_report.h):
// that line is not delivered; it becomes the run's FlasherError instead of the bare exit code. The
// chip maker's tool only prints its reason: the last lines are read for it (core/firmware/tool_failure.h).
//
// Dropping the stream before its end (or asking to stop) terminates the tool, waits for it and ends
// without an error: that is how a run is cancelled.
//
// Belongs to the thread that pulls from it: the child process is created, read and ended there.
class FlasherLineStream
{
public:
    // Polled while waiting for output; when it answers true the run is stopped as if dropped.
    using StopCheck = std::function<bool()>;

    FlasherLineStream(QString program, QStringList arguments, QString tool_name);
    // A stream whose first line fails with FlasherError(message), for a tool that cannot be used.
    static FlasherLineStream failing(Message message);

    ~FlasherLineStream();
    FlasherLineStream(FlasherLineStream&& other) noexcept;
    FlasherLineStream& operator=(FlasherLineStream&& other) noexcept;
    FlasherLineStream(const FlasherLineStream&) = delete;
    FlasherLineStream& operator=(const FlasherLineStream&) = delete;

    void set_stop_check(StopCheck check) { _stop_check = std::move(check); }

    // The next line, or no value when the run has ended normally (exit code 0) or was stopped.
    // Throws FlasherError after the last line when the tool ended with another code, crashed or
    // could not be started.
    std::optional<QString> next_line();

    // Whether the run ended because it was stopped.
    bool stopped() const { return _stopped; }

private:
    FlasherLineStream() = default;
    void _start();
    std::optional<QString> _take_line();
    // The next line to deliver: report lines are kept aside.
    std::optional<QString> _deliverable_line();
    void _finish();
    void _keep(const QString& line);
    void _terminate();

    QString _program;
    QStringList _arguments;
    QString _tool_name;
    Message _start_error;           // not empty: the run fails at once with this
    std::optional<Message> _report; // what our own tool said about its failure
    QStringList _tail;              // the last lines delivered, to explain another tool's failure
    StopCheck _stop_check;
    std::unique_ptr<QProcess> _process;
    QByteArray _buffer;
    // A line just ended with CR at the end of what had arrived: an LF arriving next belongs to it.
    bool _skip_lf = false;
    bool _ended = false;
    bool _stopped = false;
};

} // namespace tavelo
