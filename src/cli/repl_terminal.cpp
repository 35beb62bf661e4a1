#include "cli/repl_terminal.h"

#include "cli/interrupt_watcher.h"
#include "cli/std_streams.h"
#include "cli/terminal_input.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_link.h"

#include <QByteArray>

#include <thread>

namespace tavelo {

namespace {

// How long the output thread waits before looking at the stop flag again; bytes end a wait at once.
constexpr int OUTPUT_WAIT_MS = 50;

} // namespace

ReplTerminal::ReplTerminal(SerialLink& port) : _port(port) {}

void ReplTerminal::run()
{
    _stop.store(false);
    _output_error = nullptr;

    // Declared first, destroyed last: the terminal is restored after everything else has stopped.
    TerminalInput input;
    InterruptWatcher signal_watcher([&input](int) { input.wake(); });
    if (input.is_raw()) {
        StdStreams::write_err(QStringLiteral("Connected; Ctrl-] leaves.\r\n").toUtf8());
    }
    // What the board printed before this session (the tail of an earlier one) is stale. Then: out of
    // a raw REPL another program left behind, and a fresh banner and prompt to start with.
    _port.reset_input_buffer();
    _port.write(protocol_bytes(EXIT_RAW_SEQUENCE));

    std::thread output([this, &input] { _pump_board_output(input); });
    std::exception_ptr input_error;
    try {
        _forward_input(input);
    } catch (...) {
        input_error = std::current_exception();
    }
    _stop.store(true);
    output.join();
    if (input.is_raw()) {
        StdStreams::write_err("\r\n");
    }
    if (input_error) {
        std::rethrow_exception(input_error);
    }
    if (_output_error) {
        std::rethrow_exception(_output_error);
    }
}

void ReplTerminal::_pump_board_output(TerminalInput& input)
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
        input.wake();
    }
}

void ReplTerminal::_forward_input(TerminalInput& input)
{
    QByteArray typed;
    // Ends on a signal, when the output side has ended, or at the end of the input.
    while (input.read(typed) == TerminalInput::Status::DATA) {
        const qsizetype leave = typed.indexOf(LEAVE_KEY);
        const QByteArray to_board = leave < 0 ? typed : typed.first(leave);
        if (!to_board.isEmpty()) {
            _port.write(to_board);
        }
        if (leave >= 0) {
            return;
        }
    }
}

} // namespace tavelo
