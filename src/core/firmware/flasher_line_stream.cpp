/*
 * Runs the flashing tool as a child process and hands out its merged output line by line, on
 * demand. next_line starts the process on its first call, then loops: deliver a complete line from
 * the buffer, else honour the stop check, else, once the process has ended, drain and judge its
 * exit, else wait up to POLL_INTERVAL_MS for more bytes. Report lines go aside into _report and
 * delivered lines into _tail; _finish turns a nonzero exit into a FlasherError from the report,
 * from the tail's explanation, or from the bare code.
 */
#include "core/firmware/flasher_line_stream.h"

#include "core/firmware/flash_report.h"
#include "core/firmware/flasher_error.h"
#include "core/firmware/tool_failure.h"

#include <QProcess>

namespace tavelo {

namespace {

constexpr int START_TIMEOUT_MS = 10000;
// How often a wait for output looks at the stop check.
constexpr int POLL_INTERVAL_MS = 100;
// How long a terminated tool may take to end before it is killed.
constexpr int TERMINATE_WAIT_MS = 5000;
// The lines kept to explain a failure: the chip maker's tool prints its reason in the last few.
constexpr qsizetype TAIL_LINES = 8;

// The port the run was given, for the words of a failure.
QString port_argument(const QStringList& arguments)
{
    // Example: {"--port", "COM3", "--baud", ...} gives "COM3"; a trailing --port with no value
    // gives an empty name.
    const qsizetype at = arguments.indexOf(QStringLiteral("--port"));
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

FlasherLineStream::FlasherLineStream(QString program, QStringList arguments, QString tool_name)
    : _program(std::move(program)), _arguments(std::move(arguments)), _tool_name(std::move(tool_name))
{}

FlasherLineStream FlasherLineStream::failing(Message message)
{
    // This stream has no program; _start throws the stored message before any process is made.
    FlasherLineStream stream;
    stream._start_error = std::move(message);
    return stream;
}

FlasherLineStream::~FlasherLineStream()
{
    _terminate();
}

FlasherLineStream::FlasherLineStream(FlasherLineStream&& other) noexcept = default;

FlasherLineStream& FlasherLineStream::operator=(FlasherLineStream&& other) noexcept
{
    // A tool this stream still runs is terminated and waited for before the other stream's state
    // is taken over.
    if (this != &other) {
        _terminate();
        _program = std::move(other._program);
        _arguments = std::move(other._arguments);
        _tool_name = std::move(other._tool_name);
        _start_error = std::move(other._start_error);
        _report = std::move(other._report);
        _tail = std::move(other._tail);
        _stop_check = std::move(other._stop_check);
        _process = std::move(other._process);
        _buffer = std::move(other._buffer);
        _skip_lf = other._skip_lf;
        _ended = other._ended;
        _stopped = other._stopped;
    }
    return *this;
}

std::optional<QString> FlasherLineStream::next_line()
{
    // Once ended, by a normal end, a stop or a thrown failure, every further call returns no
    // value, so a failure is thrown only once.
    if (_ended) {
        return std::nullopt;
    }
    if (!_process) {
        _start();
    }
    for (;;) {
        if (std::optional<QString> line = _deliverable_line()) {
            return line;
        }
        if (_stop_check && _stop_check()) {
            _terminate();
            _stopped = true;
            _ended = true;
            return std::nullopt;
        }
        if (_process->state() == QProcess::NotRunning) {
            _buffer += _process->readAll();
            if (std::optional<QString> line = _deliverable_line()) {
                return line;
            }
            if (!_buffer.isEmpty()) {
                // The last line had no break; the exit code is judged on the next call.
                const QString last = QString::fromLocal8Bit(_buffer);
                _buffer.clear();
                _skip_lf = false;
                if (std::optional<Message> report = parse_flash_report(last)) {
                    _report = std::move(report);
                } else {
                    _keep(last);
                    return last;
                }
            }
            // Set before _finish, so a thrown exit failure still leaves the stream ended.
            _ended = true;
            _finish();
            return std::nullopt;
        }
        // A false wait only means no bytes within the interval; the loop checks stop and process
        // state again.
        if (_process->waitForReadyRead(POLL_INTERVAL_MS)) {
            _buffer += _process->readAll();
        }
    }
}

void FlasherLineStream::_start()
{
    if (!_start_error.is_empty()) {
        _ended = true;
        throw FlasherError(_start_error);
    }
    _process = std::make_unique<QProcess>();
    // Standard-error text lands among the delivered lines, where _tail can keep it for
    // explain_tool_failure.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    // A tool that reads input meets end of file instead of waiting.
    _process->setStandardInputFile(QProcess::nullDevice());
    _process->start(_program, _arguments, QIODevice::ReadOnly);
    if (!_process->waitForStarted(START_TIMEOUT_MS)) {
        const QString reason = _process->errorString();
        _process.reset();
        _ended = true;
        throw FlasherError({QStringLiteral("flash.tool_start"),
                            {{QStringLiteral("tool"), _tool_name}, {QStringLiteral("error"), reason}}});
    }
}

std::optional<QString> FlasherLineStream::_deliverable_line()
{
    while (std::optional<QString> line = _take_line()) {
        if (std::optional<Message> report = parse_flash_report(*line)) {
            _report = std::move(report);
            continue;
        }
        _keep(*line);
        return line;
    }
    return std::nullopt;
}

std::optional<QString> FlasherLineStream::_take_line()
{
    // Example: "50%\r" arrives alone, the line is delivered and _skip_lf set; if the next chunk
    // begins with "\n", that byte is dropped, so a CR LF split across reads gives one line, not an
    // extra empty one.
    if (_skip_lf && !_buffer.isEmpty()) {
        if (_buffer.front() == '\n') {
            _buffer.remove(0, 1);
        }
        _skip_lf = false;
    }
    qsizetype end = -1;
    for (qsizetype i = 0; i < _buffer.size(); ++i) {
        if (_buffer[i] == '\n' || _buffer[i] == '\r') {
            end = i;
            break;
        }
    }
    if (end < 0) {
        return std::nullopt;
    }
    const QString line = QString::fromLocal8Bit(_buffer.constData(), end);
    qsizetype consumed = end + 1;
    if (_buffer[end] == '\r') {
        if (consumed < _buffer.size()) {
            if (_buffer[consumed] == '\n') {
                ++consumed;
            }
        } else {
            _skip_lf = true;
        }
    }
    _buffer.remove(0, consumed);
    return line;
}

void FlasherLineStream::_finish()
{
    _process->waitForFinished(-1);
    const bool crashed = _process->exitStatus() == QProcess::CrashExit;
    const int code = _process->exitCode();
    _process.reset();
    if (crashed) {
        throw FlasherError({QStringLiteral("flash.tool_crashed"), {{QStringLiteral("tool"), _tool_name}}});
    }
    // Explanations in order: our tool's report line, then a reason read from the last lines, then
    // the tool name with the bare exit code.
    if (code != 0) {
        if (_report) {
            throw FlasherError(*_report);
        }
        if (std::optional<Message> explained =
                explain_tool_failure(_tail.join(u'\n'), port_argument(_arguments))) {
            throw FlasherError(*explained);
        }
        throw FlasherError(tool_exit_failure(_tool_name, code));
    }
}

void FlasherLineStream::_keep(const QString& line)
{
    _tail.append(line);
    // At most TAIL_LINES (8) lines are kept; the ninth pushes out the oldest.
    if (_tail.size() > TAIL_LINES) {
        _tail.removeFirst();
    }
}

void FlasherLineStream::_terminate()
{
    if (!_process) {
        return;
    }
    // Terminate first, wait up to TERMINATE_WAIT_MS (5 s), then kill and wait without limit.
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(TERMINATE_WAIT_MS)) {
            _process->kill();
            _process->waitForFinished(-1);
        }
    }
    _process.reset();
}

} // namespace tavelo
