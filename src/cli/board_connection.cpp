#include "cli/board_connection.h"

#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_port.h"
#include "core/files/file_system_service.h"

#include <exception>

namespace tavelo {

BoardConnection::BoardConnection(const QString& device, int baud)
    : _port(std::make_unique<SerialPort>(device, baud)), _uncaught_at_start(std::uncaught_exceptions())
{
    MicroPythonTransport::quiet_dtr_rts(*_port);
    _transport = std::make_unique<MicroPythonTransport>(*_port, DEFAULT_READ_TIMEOUT_S,
                                                        [this] { return _abort.load(); });
}

BoardConnection::~BoardConnection()
{
    try {
        if (_raw_attempted) {
            // After a failure the board may still be inside an exchange (a raw-paste transfer cut
            // short, a program still running): Ctrl-C ends either; at the raw prompt it only clears
            // the line, so it costs nothing when the exchange had finished after all.
            if (_abort.load() || std::uncaught_exceptions() > _uncaught_at_start) {
                _port->write(QByteArray(1, CTRL_C));
            }
            _transport->exit_raw_repl();
        }
    } catch (...) {
        // The port is going away; there is nothing more to tell the board.
    }
    _fs.reset();
    _transport.reset();
    _port.reset();
}

void BoardConnection::enter_raw_repl()
{
    // From the first byte of the attempt on, the board may be on its way into the raw REPL.
    _raw_attempted = true;
    _transport->enter_raw_repl(false);
    _fs = std::make_unique<FileSystemService>(*_transport);
}

void BoardConnection::interrupt()
{
    // Straight to the port, which takes writes from any thread; the transport belongs to the main one.
    _port->write(QByteArray(1, CTRL_C));
}

} // namespace tavelo
