#include "cli/repl_terminal.h"

#include "cli/cli_error.h"
#include "cli/interrupt_watcher.h"
#include "cli/std_streams.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_link.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tavelo {

namespace {

// How long the output thread waits before looking at the stop flag again; bytes end a wait at once.
constexpr int OUTPUT_WAIT_MS = 50;
constexpr qsizetype INPUT_BLOCK_BYTES = 4096;

// Raw mode for a terminal on standard input, for as long as the guard lives.
class RawTerminalMode
{
public:
    RawTerminalMode()
    {
        if (!StdStreams::is_terminal(StdStreams::STDIN_FD) ||
            ::tcgetattr(StdStreams::STDIN_FD, &_saved) != 0) {
            return;
        }
        termios raw = _saved;
        ::cfmakeraw(&raw);
        _active = ::tcsetattr(StdStreams::STDIN_FD, TCSAFLUSH, &raw) == 0;
    }
    ~RawTerminalMode()
    {
        if (_active) {
            ::tcsetattr(StdStreams::STDIN_FD, TCSAFLUSH, &_saved);
        }
    }
    RawTerminalMode(const RawTerminalMode&) = delete;
    RawTerminalMode& operator=(const RawTerminalMode&) = delete;

    bool active() const { return _active; }

private:
    termios _saved{};
    bool _active = false;
};

// Both ends of a pipe, closed with the object.
struct WakePipe
{
    WakePipe()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw CliError(QStringLiteral("cannot create a pipe: %1").arg(StdStreams::os_text(errno)));
        }
    }
    ~WakePipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

void wake(int fd)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
}

} // namespace

ReplTerminal::ReplTerminal(SerialLink& port) : _port(port) {}

void ReplTerminal::run()
{
    WakePipe wake_pipe;
    _wake_read = wake_pipe.fds[0];
    _wake_write = wake_pipe.fds[1];
    _stop.store(false);
    _output_error = nullptr;

    // Declared first, destroyed last: the terminal is restored after everything else has stopped.
    RawTerminalMode raw_mode;
    InterruptWatcher signal_watcher([this](int) { wake(_wake_write); });
    if (raw_mode.active()) {
        StdStreams::write_err(QStringLiteral("Connected; Ctrl-] leaves.\r\n").toUtf8());
    }
    // What the board printed before this session (the tail of an earlier one) is stale. Then: out of
    // a raw REPL another program left behind, and a fresh banner and prompt to start with.
    _port.reset_input_buffer();
    _port.write(protocol_bytes(EXIT_RAW_SEQUENCE));

    std::thread output([this] { _pump_board_output(); });
    std::exception_ptr input_error;
    try {
        _forward_input();
    } catch (...) {
        input_error = std::current_exception();
    }
    _stop.store(true);
    output.join();
    if (raw_mode.active()) {
        StdStreams::write_err("\r\n");
    }
    if (input_error) {
        std::rethrow_exception(input_error);
    }
    if (_output_error) {
        std::rethrow_exception(_output_error);
    }
}

void ReplTerminal::_pump_board_output()
{
    try {
        while (!_stop.load()) {
            if (!_port.wait_readable(OUTPUT_WAIT_MS)) {
                continue;
            }
            const QByteArray bytes = _port.read(qMax<qsizetype>(_port.in_waiting(), 1));
            if (!bytes.isEmpty()) {
                StdStreams::write_out(bytes);
            }
        }
    } catch (...) {
        // A failed port or a closed standard output ends the session; the main thread reports it.
        _output_error = std::current_exception();
        wake(_wake_write);
    }
}

void ReplTerminal::_forward_input()
{
    QByteArray buffer(INPUT_BLOCK_BYTES, Qt::Uninitialized);
    for (;;) {
        pollfd fds[2] = {{StdStreams::STDIN_FD, POLLIN, 0}, {_wake_read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw CliError(QStringLiteral("cannot wait for input: %1").arg(StdStreams::os_text(errno)));
        }
        if (fds[1].revents & POLLIN) {
            return; // a signal, or the output side has ended
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        const ssize_t got = ::read(StdStreams::STDIN_FD, buffer.data(), size_t(buffer.size()));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw CliError(QStringLiteral("cannot read standard input: %1").arg(StdStreams::os_text(errno)));
        }
        if (got == 0) {
            return; // end of input
        }
        const QByteArrayView typed(buffer.constData(), got);
        const qsizetype leave = typed.indexOf(LEAVE_KEY);
        const QByteArrayView to_board = leave < 0 ? typed : typed.first(leave);
        if (!to_board.isEmpty()) {
            _port.write(to_board.toByteArray());
        }
        if (leave >= 0) {
            return;
        }
    }
}

} // namespace tavelo
