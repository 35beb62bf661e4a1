#pragma once

#include <QString>

#include <atomic>
#include <exception>

namespace tavelo {

class SerialLink;

// A plain terminal to the board's friendly REPL: bytes typed go to the board as they are (Ctrl-C and
// Ctrl-D included), bytes the board sends go to standard output as they arrive. A terminal on
// standard input is put into raw mode for the session and restored on every way out.
//
// The session ends on LEAVE_KEY (Ctrl-]), at the end of standard input, on SIGINT, SIGTERM or SIGHUP,
// or when the port fails (its SerialPortError is thrown once the terminal is restored).
class ReplTerminal
{
public:
    static constexpr char LEAVE_KEY = '\x1d'; // Ctrl-]

    explicit ReplTerminal(SerialLink& port);

    void run();

private:
    void _pump_board_output();
    void _forward_input();

    SerialLink& _port;
    std::atomic<bool> _stop{false};
    int _wake_read = -1;
    int _wake_write = -1;
    std::exception_ptr _output_error;
};

} // namespace tavelo
