/*
 * Enumerates serial ports through a replaceable provider, marks each as a likely board or not, and
 * sorts the result. The filter and the serial-number lookup each rerun the full listing. The
 * system enumeration comes from Qt's port info, followed by device paths named in an environment
 * variable. Those extra entries are later recognised only by having no USB ids and carrying the
 * fixed hint description.
 */
#include "core/board/port_manager.h"

#include "base/message.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <stdexcept>

namespace tavelo {

namespace {

std::optional<QString> non_empty(const QString& text)
{
    // Qt reports an absent field as an empty string; here it becomes no value.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

PortManager::PortManager() : _provider(&PortManager::system_ports) {}

PortManager::PortManager(EnumerationProvider provider) : _provider(std::move(provider)) {}

QList<PortInfo> PortManager::system_ports()
{
    QList<PortInfo> ports;
    const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : available) {
        PortInfo port;
#ifdef Q_OS_WIN
        port.device = info.portName(); // COM3: the name Windows users know and SerialPort opens
#else
        port.device = info.systemLocation(); // the device path
#endif
        port.description = info.description();
        if (info.hasVendorIdentifier()) {
            port.vid = info.vendorIdentifier();
        }
        if (info.hasProductIdentifier()) {
            port.pid = info.productIdentifier();
        }
        port.serial_number = non_empty(info.serialNumber());
        port.manufacturer = non_empty(info.manufacturer());
        ports.append(port);
    }
    ports.append(extra_ports());
    return ports;
}

QList<PortInfo> PortManager::extra_ports()
{
    QList<PortInfo> ports;
    const QString paths = qEnvironmentVariable(EXTRA_PORTS_ENV);
    // SkipEmptyParts drops empty entries, so "a::b" on Unix yields a and b; a path that does not
    // exist is skipped without notice.
    for (const QString& path : paths.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        PortInfo port;
        port.device = path;
        port.description = QString::fromLatin1(EXTRA_PORT_HINT);
        ports.append(port);
    }
    return ports;
}

QList<PortInfo> PortManager::list_ports() const
{
    // Checked first because calling an empty std::function throws std::bad_function_call.
    if (!_provider) {
        throw MessageError({QStringLiteral("board.no_enumeration"), {}});
    }
    QList<PortInfo> ports = _provider();
    const auto is_extra = [](const PortInfo& port) {
        // Recognised by shape alone: an enumerated port with no USB ids and this exact description
        // would be treated the same way.
        return !port.vid && !port.pid && port.description == QLatin1String(EXTRA_PORT_HINT);
    };
    for (PortInfo& port : ports) {
        if (is_extra(port)) {
            // Named by the user, so taken for a board; it has no USB ids to judge by.
            port.is_likely_board = true;
            port.board_hint = {QStringLiteral("port.extra"), {}};
            continue;
        }
        const auto [likely, hint] = classify(port.vid, port.pid);
        port.is_likely_board = likely;
        port.board_hint = hint;
    }
    // Likely boards first (the enumerated ones before those added by hand), then by device name as
    // plain text (COM10 before COM3).
    std::stable_sort(ports.begin(), ports.end(), [&is_extra](const PortInfo& a, const PortInfo& b) {
        // For example, a likely COM10, a likely extra /dev/pts/3 and an unlikely COM3 sort as
        // COM10, /dev/pts/3, COM3.
        if (a.is_likely_board != b.is_likely_board) {
            return a.is_likely_board;
        }
        if (is_extra(a) != is_extra(b)) {
            return is_extra(b);
        }
        return a.device < b.device;
    });
    return ports;
}

QList<PortInfo> PortManager::likely_boards() const
{
    QList<PortInfo> boards;
    for (const PortInfo& port : list_ports()) {
        if (port.is_likely_board) {
            boards.append(port);
        }
    }
    return boards;
}

std::optional<PortInfo> PortManager::find_by_serial_number(const QString& serial_number) const
{
    for (const PortInfo& port : list_ports()) {
        // Matching is exact, and the first hit in sorted order wins, so a likely board is
        // preferred over another port with the same number; an empty search string never matches.
        if (port.serial_number && !port.serial_number->isEmpty() && *port.serial_number == serial_number) {
            return port;
        }
    }
    return std::nullopt;
}

} // namespace tavelo
