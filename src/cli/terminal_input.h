#pragma once

#include <QByteArray>

#include <memory>

namespace tavelo {

// Standard input for a live session with the board. While the object lives, a terminal on standard
// input is in raw mode: every key goes out as its bytes (Ctrl-C, Ctrl-D and the arrows' escape
// sequences included) and nothing is echoed; it is restored on every way out. On Windows the console
// is the terminal: its input and output use UTF-8 and VT sequences for the same time, and a pipe or a
// file on standard input is read as it is.
//
// read() blocks until bytes are typed, the input ends, or another thread calls wake(). The POSIX half
// waits with poll(); the Windows half waits on the console or looks at a pipe (see
// terminal_input_posix.cpp and terminal_input_windows.cpp).
class TerminalInput
{
public:
    enum class Status { DATA, END, WOKEN };

    TerminalInput();
    ~TerminalInput();

    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    // Whether a terminal is in raw mode for the session (the session then prints its hints itself).
    bool is_raw() const;

    // DATA with the bytes typed (never empty), END at the end of the input, WOKEN once wake() was
    // called. Throws CliError when standard input fails.
    Status read(QByteArray& bytes);

    // Makes the read in progress, and every later one, return WOKEN. Safe from any thread.
    void wake();

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace tavelo
