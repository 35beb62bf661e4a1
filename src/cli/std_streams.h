#pragma once

#include <QByteArrayView>
#include <QString>

namespace tavelo {

// The process's standard streams as the console program uses them: standard output carries only the
// data asked for, written unbuffered so that a running program's output is seen as it arrives;
// standard error carries one-line messages.
class StdStreams
{
public:
    static constexpr int STDIN_FD = 0;
    static constexpr int STDOUT_FD = 1;
    static constexpr int STDERR_FD = 2;

    // The streams set up for the life of the program (one, in main). A closed output pipe ("tavelo-board
    // get x - | head") must end in an error message and status 1, not in a silent death: SIGPIPE is
    // ignored (Windows has none). On Windows the streams carry bytes unchanged (no CR LF translation,
    // no end of input at Ctrl-Z), and a console shows UTF-8 and VT sequences until the program ends,
    // by Ctrl-C too.
    class ProgramScope
    {
    public:
        ProgramScope();
        ~ProgramScope();
        ProgramScope(const ProgramScope&) = delete;
        ProgramScope& operator=(const ProgramScope&) = delete;
    };

    // Writes all of data to standard output; throws CliError in the system's words when it cannot
    // (a closed pipe, a full disk).
    static void write_out(QByteArrayView data);
    // Writes text to standard error as it is; failures are ignored (there is nowhere left to say so).
    static void write_err(QByteArrayView data);
    // "tavelo-board: <message>" and a line feed on standard error.
    static void print_error(const QString& message);
    // Whether fd is a terminal (on Windows: a console).
    static bool is_terminal(int fd);
    // Reads standard input to its end; throws CliError when it cannot.
    static QByteArray read_all_in();
    // The text of an errno value, in English whatever the locale.
    static QString os_text(int error_number);
};

} // namespace tavelo
