// The POSIX half of TerminalInput; the Windows half is terminal_input_windows.cpp.
#ifndef _WIN32

#include "cli/terminal_input.h"

#include "cli/cli_error.h"
#include "cli/std_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tavelo {

namespace {

constexpr qsizetype INPUT_BLOCK_BYTES = 4096;

} // namespace

struct TerminalInput::State
{
    termios saved{};
    bool raw = false;
    // Written once by wake() and never drained, so every later poll sees it.
    int wake_read = -1;
    int wake_write = -1;
};

TerminalInput::TerminalInput() : _state(std::make_unique<State>())
{
    int fds[2] = {-1, -1};
    // The pipe is non-blocking, so wake() never blocks on a full pipe; the one byte left undrained
    // already keeps the read end readable.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw CliError(QStringLiteral("cannot create a pipe: %1").arg(StdStreams::os_text(errno)));
    }
    _state->wake_read = fds[0];
    _state->wake_write = fds[1];
    // When input is a pipe or a file, or tcgetattr fails, raw stays false and the destructor
    // restores nothing, but the wake pipe still serves read().
    if (!StdStreams::is_terminal(StdStreams::STDIN_FD) ||
        ::tcgetattr(StdStreams::STDIN_FD, &_state->saved) != 0) {
        return;
    }
    termios raw = _state->saved;
    ::cfmakeraw(&raw);
    // TCSAFLUSH discards input that was typed but not yet read before raw mode starts; raw is true
    // only if the change took effect.
    _state->raw = ::tcsetattr(StdStreams::STDIN_FD, TCSAFLUSH, &raw) == 0;
}

TerminalInput::~TerminalInput()
{
    if (_state->raw) {
        ::tcsetattr(StdStreams::STDIN_FD, TCSAFLUSH, &_state->saved);
    }
    ::close(_state->wake_read);
    ::close(_state->wake_write);
}

bool TerminalInput::is_raw() const
{
    return _state->raw;
}

void TerminalInput::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(_state->wake_write, &byte, 1);
}

TerminalInput::Status TerminalInput::read(QByteArray& bytes)
{
    for (;;) {
        pollfd fds[2] = {{StdStreams::STDIN_FD, POLLIN, 0}, {_state->wake_read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw CliError(QStringLiteral("cannot wait for input: %1").arg(StdStreams::os_text(errno)));
        }
        // The wake pipe is checked before standard input, so a wake wins even when typed bytes are
        // also ready.
        if (fds[1].revents & POLLIN) {
            return Status::WOKEN;
        }
        // Hang-up and error count as well, so that read() reports a closed input as END or throws
        // on a failed one.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        bytes.resize(INPUT_BLOCK_BYTES);
        const ssize_t got = ::read(StdStreams::STDIN_FD, bytes.data(), size_t(bytes.size()));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw CliError(QStringLiteral("cannot read standard input: %1").arg(StdStreams::os_text(errno)));
        }
        bytes.resize(got);
        // A zero-byte read is the end of input; otherwise bytes is cut to exactly the got bytes
        // read, at most 4096.
        return got == 0 ? Status::END : Status::DATA;
    }
}

} // namespace tavelo

#endif // _WIN32
