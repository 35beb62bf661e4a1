#pragma once

#include "cli/cli_options.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace tavelo {

class BoardConnection;

// Carries out one parsed command line: finds the port, opens a session with the board, does the
// command, and turns every failure into one line on standard error and an exit status. Standard
// output receives only the data the command asks for.
class Commands
{
public:
    explicit Commands(CliOptions options);

    // The exit status: EXIT_OK, or EXIT_FAILED after a message on standard error.
    int execute();

private:
    int _ports();
    // --port, or the one likely board among the machine's ports; throws CliError naming the ports
    // to choose from otherwise.
    QString _resolve_port() const;
    int _with_board();
    int _board_command(BoardConnection& session);
    int _ls(BoardConnection& session);
    int _get(BoardConnection& session);
    int _put(BoardConnection& session);
    int _df(BoardConnection& session);
    int _run_code(BoardConnection& session, const QByteArray& code);
    int _install(BoardConnection& session);
    // What a signal does while a board command runs: during a program's run the first SIGINT stops
    // the program (Ctrl-C); otherwise, and on any further signal, the command is abandoned.
    void _on_signal(BoardConnection& session, int signal_number);

    CliOptions _options;
    // The program of run and exec, the content of put.
    QByteArray _local_input;
    std::atomic<bool> _user_code_running{false};
    std::atomic<bool> _program_interrupted{false};
};

} // namespace tavelo
