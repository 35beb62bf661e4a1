#pragma once

#include <QString>

#include <atomic>
#include <exception>

namespace tavelo {

class SerialLink;
class TerminalInput;

// A plain terminal to the board's friendly REPL: bytes typed go to the board as they are (Ctrl-C and
// Ctrl-D included), bytes the board sends go to standard output as they arrive. A terminal on
// standard input is put into raw mode for the session and restored on every way out (TerminalInput,
// the one part that differs between POSIX and Windows).
//
// The session ends on LEAVE_KEY (Ctrl-]), at the end of standard input, on SIGINT, SIGTERM or SIGHUP
// (on Windows: closing the console window, Ctrl-Break), or when the port fails (its SerialPortError
// is thrown once the terminal is restored).
class ReplTerminal
{
public:
    static constexpr char LEAVE_KEY = '\x1d'; // Ctrl-]

    explicit ReplTerminal(SerialLink& port);

    void run();

private:
    void _pump_board_output(TerminalInput& input);
    void _forward_input(TerminalInput& input);

    SerialLink& _port;
    std::atomic<bool> _stop{false};
    std::exception_ptr _output_error;
};

} // namespace tavelo
