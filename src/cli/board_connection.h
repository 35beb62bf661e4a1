#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace tavelo {

class FileSystemService;
class MicroPythonTransport;
class SerialPort;

// One connection of the console program to a board: opens the port, and on request puts the board
// into the raw REPL and builds the services on it. However the connection ends, the board is returned
// to its friendly REPL and the port is closed; when it ends by an error or an abort, whatever still
// runs on the board is interrupted first, so that a half-done exchange cannot leave it waiting.
//
// The connection lives on the main thread. interrupt() and request_abort() may be called from any
// thread (the interrupt watcher's) while the main thread waits in an exchange.
class BoardConnection
{
public:
    // Opens the port with DTR and RTS inactive; throws SerialPortError in the system's words.
    explicit BoardConnection(const QString& device, int baud);
    ~BoardConnection();

    BoardConnection(const BoardConnection&) = delete;
    BoardConnection& operator=(const BoardConnection&) = delete;

    // Stops whatever runs on the board and enters the raw REPL (no soft reset: the board's state,
    // such as a Wi-Fi connection made in boot.py, is kept).
    void enter_raw_repl();

    SerialPort& port() { return *_port; }
    MicroPythonTransport& transport() { return *_transport; }
    FileSystemService& fs() { return *_fs; }

    // Ctrl-C to the board now.
    void interrupt();
    // The exchange in progress fails at its next read step with the transport's abort message.
    void request_abort() { _abort.store(true); }
    bool abort_requested() const { return _abort.load(); }

private:
    std::unique_ptr<SerialPort> _port;
    std::atomic<bool> _abort{false};
    std::unique_ptr<MicroPythonTransport> _transport;
    std::unique_ptr<FileSystemService> _fs;
    int _uncaught_at_start = 0;
    bool _raw_attempted = false;
};

} // namespace tavelo
