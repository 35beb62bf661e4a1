#pragma once

#include "core/files/file_system_service.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavelo {

class MicroPythonTransport;

// Runs the editor's program on the board, handing its output over as text while it runs, and stores
// a program on the board as a named file.
//
// A run has no inactivity time-out unless the caller asks for one: a program may stay silent as long
// as it likes (a blinking LED). It ends when the program ends, when stop() interrupts it, when the
// transport's abort predicate answers true (the user disconnects) or when the port fails.
//
// run() and deploy_as() need the transport in the raw REPL and run on the transport's thread; stop()
// may be called from any thread while run() waits.
class CodeRunner
{
public:
    using OutputHandler = std::function<void(const QString&)>;

    explicit CodeRunner(MicroPythonTransport& transport);

    // Runs source (sent by raw-paste or the classic raw exchange; nothing is stored on the board).
    // on_output receives the decoded output in non-empty pieces as it arrives; a character cut
    // between two reads is handed out whole. When the program ends in an exception (including a
    // keyboard interrupt), on_output first receives a line feed and the board's traceback exactly as
    // received, then MicroPythonError is thrown. timeout_s, when given, is an inactivity time-out in
    // seconds for the program's output; without it the run waits as long as the program runs.
    // Other failures: TransportError (exchange failed, aborted, time-out asked for), SerialPortError.
    // echo_traceback false leaves the traceback to the caller (a run the learner stopped ends quietly).
    void run(const QString& source, const OutputHandler& on_output = {},
             std::optional<double> timeout_s = std::nullopt, bool echo_traceback = true);

    // Interrupts the running program with Ctrl-C; the run then ends with the board's
    // keyboard-interrupt report.
    void stop();

    // Stores source on the board as remote_name, UTF-8, replacing any file of that name.
    void deploy_as(const QString& source, const QString& remote_name);

    FileSystemService& fs() { return _fs; }

private:
    MicroPythonTransport& _transport;
    FileSystemService _fs;
};

} // namespace tavelo
