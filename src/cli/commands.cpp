#include "cli/commands.h"

#include "base/message.h"

#include "cli/board_connection.h"
#include "cli/cli_error.h"
#include "cli/file_transfer.h"
#include "cli/flash_command.h"
#include "cli/interrupt_watcher.h"
#include "cli/repl_terminal.h"
#include "cli/std_streams.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/port_manager.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/board/serial_worker.h"
#include "core/board/transport_error.h"
#include "core/files/board_os_error.h"
#include "core/files/file_system_service.h"
#include "core/files/package_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>
#include <exception>
#include <memory>
#include <optional>

namespace tavelo {

namespace {

// The last line mip prints after a complete installation.
const QString MIP_DONE = QStringLiteral("Done");

QString device_list(const QList<PortInfo>& ports)
{
    QStringList devices;
    for (const PortInfo& port : ports) {
        devices.append(port.device);
    }
    return devices.join(QStringLiteral(", "));
}

// The last part of a board path: the local name a download gets by default.
QString remote_base_name(const QString& remote)
{
    return remote.section(u'/', -1);
}

QByteArray read_local_file(const QString& path)
{
    if (path == CliOptions::STD_STREAM) {
        return StdStreams::read_all_in();
    }
    QFile file(path);
    if (QFileInfo(path).isDir()) {
        throw CliError(QStringLiteral("cannot read '%1': Is a directory").arg(path));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw CliError(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw CliError(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    }
    return data;
}

} // namespace

Commands::Commands(CliOptions options) : _options(std::move(options)) {}

int Commands::execute()
{
    try {
        switch (_options.command) {
        case Command::PORTS:
            return _ports();
        case Command::FIRMWARE:
            return FlashCommand(_options, [this] { return _resolve_port(); }).firmware_list();
        case Command::FLASH:
            return FlashCommand(_options, [this] { return _resolve_port(); }).flash();
        default:
            return _with_board();
        }
    } catch (const MessageError& error) {
        // The board link reports kinds; the console program words them like the window does.
        StdStreams::print_error(tr(error.message()));
    } catch (const SerialPortError& error) {
        StdStreams::print_error(error.message());
    } catch (const CliError& error) {
        StdStreams::print_error(error.message());
    } catch (const MessageError& error) {
        StdStreams::print_error(tr(error.message()));
    } catch (const std::exception& error) {
        StdStreams::print_error(error_text(error));
    }
    return EXIT_FAILED;
}

int Commands::_ports()
{
    const QList<PortInfo> ports = PortManager().list_ports();
    if (ports.isEmpty()) {
        StdStreams::print_error(QStringLiteral("no serial ports found"));
        return EXIT_OK;
    }
    QString text;
    for (const PortInfo& port : ports) {
        text += port.label() + u'\n';
    }
    StdStreams::write_out(text.toUtf8());
    return EXIT_OK;
}

QString Commands::_resolve_port() const
{
    if (!_options.port.isEmpty()) {
        return _options.port;
    }
    const PortManager manager;
    const QList<PortInfo> ports = manager.list_ports();
    const QList<PortInfo> boards = manager.likely_boards();
    if (boards.size() == 1) {
        return boards.front().device;
    }
    if (!boards.isEmpty()) {
        throw CliError(QStringLiteral("several boards found (%1); choose one with --port PORT")
                           .arg(device_list(boards)));
    }
    if (ports.isEmpty()) {
        throw CliError(
            QStringLiteral("no board found and no serial ports; connect the board or give --port PORT"));
    }
    throw CliError(QStringLiteral("no board found among the serial ports (%1); choose one with --port PORT")
                       .arg(device_list(ports)));
}

int Commands::_with_board()
{
    // Local input is read before the board is touched: a missing file costs no exchange.
    if (_options.command == Command::RUN || _options.command == Command::PUT) {
        _local_input = read_local_file(_options.operand(0));
    } else if (_options.command == Command::EXEC) {
        _local_input = _options.operand(0).toUtf8();
    }
    BoardConnection session(_resolve_port(), _options.baud);
    try {
        if (_options.command == Command::REPL) {
            ReplTerminal(session.port()).run();
            return EXIT_OK;
        }
        // Declared after the session, so it is gone before the session closes the port.
        InterruptWatcher watcher([this, &session](int signal_number) { _on_signal(session, signal_number); });
        session.enter_raw_repl();
        return _board_command(session);
    } catch (const SerialPortError& error) {
        // Once the port is open, its failure means the board went away: said in the window's words,
        // with the system's own after them.
        throw CliError(QStringLiteral("%1 (%2)").arg(tr(SerialWorker::LOST_LINK_MESSAGE), error.message()));
    }
}

void Commands::_on_signal(BoardConnection& session, int signal_number)
{
    if (signal_number == SIGINT && _user_code_running.load() && !_program_interrupted.exchange(true)) {
        // The program ends with the board's keyboard-interrupt report, which the run then shows.
        session.interrupt();
        return;
    }
    session.request_abort();
    session.interrupt();
}

int Commands::_board_command(BoardConnection& session)
{
    FileSystemService& fs = session.fs();
    switch (_options.command) {
    case Command::LS:
        return _ls(session);
    case Command::GET:
        return _get(session);
    case Command::PUT:
        return _put(session);
    case Command::RM:
        fs.remove(_options.operand(0));
        return EXIT_OK;
    case Command::RMDIR:
        fs.rmdir(_options.operand(0));
        return EXIT_OK;
    case Command::MKDIR:
        fs.mkdir(_options.operand(0));
        return EXIT_OK;
    case Command::MV:
        fs.rename(_options.operand(0), _options.operand(1));
        return EXIT_OK;
    case Command::DF:
        return _df(session);
    case Command::RUN:
    case Command::EXEC:
        return _run_code(session, _local_input);
    case Command::INSTALL:
        return _install(session);
    case Command::PORTS:
    case Command::REPL:
    case Command::FLASH:
    case Command::FIRMWARE:
        break;
    }
    return EXIT_FAILED;
}

int Commands::_ls(BoardConnection& session)
{
    QString text;
    for (const DirEntry& entry : session.fs().listdir(_options.operand(0, FileSystemService::ROOT))) {
        text += QStringLiteral("%1  %2%3\n")
                    .arg(entry.size(), 10)
                    .arg(entry.name(), entry.is_dir() ? QStringLiteral("/") : QString());
    }
    StdStreams::write_out(text.toUtf8());
    return EXIT_OK;
}

int Commands::_get(BoardConnection& session)
{
    const QString remote = _options.operand(0);
    QString local = _options.operand(1);
    if (local == CliOptions::STD_STREAM) {
        StdStreams::write_out(FileTransfer(session).download(remote));
        return EXIT_OK;
    }
    if (local.isEmpty() || QFileInfo(local).isDir()) {
        const QString name = remote_base_name(remote);
        if (name.isEmpty() || name == u"." || name == u"..") {
            throw CliError(QStringLiteral("'%1' names no file; give LOCAL").arg(remote));
        }
        local = local.isEmpty() ? name : QDir(local).filePath(name);
    }
    // The content goes to a temporary file beside the target, renamed over it only when complete:
    // a failed or interrupted transfer leaves the target as it was and no partial file behind.
    // Unbuffered, so the write's count is the disk's answer: buffered, a write cut short by a full
    // disk would pass for success and commit a truncated file.
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw CliError(QStringLiteral("cannot write '%1': %2").arg(local, file.errorString()));
    }
    const QByteArray data = FileTransfer(session).download(remote);
    if (file.write(data) != data.size() || !file.commit()) {
        throw CliError(QStringLiteral("cannot write '%1': %2").arg(local, file.errorString()));
    }
    return EXIT_OK;
}

int Commands::_put(BoardConnection& session)
{
    const QString local = _options.operand(0);
    QString remote = _options.operand(1);
    const QString local_name = local == CliOptions::STD_STREAM ? QString() : QFileInfo(local).fileName();
    if (remote.isEmpty() || remote.endsWith(u'/')) {
        if (local_name.isEmpty()) {
            throw CliError(QStringLiteral("'%1' names no file; give REMOTE a file name").arg(local));
        }
        remote += local_name;
    }
    FileTransfer(session).upload(_local_input, remote);
    return EXIT_OK;
}

int Commands::_df(BoardConnection& session)
{
    const auto [total, used] = session.fs().df(_options.operand(0, FileSystemService::ROOT));
    StdStreams::write_out(
        QStringLiteral("total %1\nused %2\nfree %3\n").arg(total).arg(used).arg(total - used).toUtf8());
    return EXIT_OK;
}

int Commands::_run_code(BoardConnection& session, const QByteArray& code)
{
    // The program's output goes out as the board sends it, byte for byte; nothing waits for a line.
    const auto to_stdout = [](const QByteArray& piece) { StdStreams::write_out(piece); };
    _user_code_running.store(true);
    try {
        session.transport().exec(code, to_stdout, NO_TIMEOUT_S);
    } catch (const MicroPythonError& error) {
        _user_code_running.store(false);
        // The program's own error output, as the board wrote it; its last line is the exception.
        QByteArray traceback = error.traceback().toUtf8();
        if (!traceback.endsWith('\n')) {
            traceback += '\n';
        }
        StdStreams::write_err(traceback);
        return EXIT_FAILED;
    }
    _user_code_running.store(false);
    return EXIT_OK;
}

int Commands::_install(BoardConnection& session)
{
    QString output;
    try {
        output = PackageService(session.transport()).install(_options.operand(0), _options.target);
    } catch (const PackageFailedError& failure) {
        // The service judged mip's words a failure already; a script still reads them as mip wrote them.
        output = failure.output();
    }
    StdStreams::write_out(output.toUtf8());
    // mip reports some failures only in words (an unknown package, no lib directory) and returns
    // normally; it ends a finished installation with "Done". A script must not take the rest for success.
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    QString last_line;
    for (auto line = lines.crbegin(); line != lines.crend() && last_line.isEmpty(); ++line) {
        last_line = line->trimmed();
    }
    if (last_line == MIP_DONE) {
        return EXIT_OK;
    }
    StdStreams::print_error(
        QStringLiteral("mip: %1").arg(last_line.isEmpty() ? QStringLiteral("no output") : last_line));
    return EXIT_FAILED;
}

} // namespace tavelo
