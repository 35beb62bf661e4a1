/*
 * Decides from USB ids whether a serial port likely leads to an ESP32 board, and formats ids and
 * list labels. Espressif's own vendor id is checked first, then exact bridge vid:pid pairs, then
 * any known bridge vendor.
 */
#include "core/board/port_info.h"

namespace tavelo {

namespace {

const char* const MISSING_ID_TEXT = "—";
const char* const NO_DESCRIPTION_TEXT = "n/a";

std::set<quint16> bridge_vids()
{
    std::set<quint16> vids;
    for (const UartBridge& bridge : KNOWN_UART_BRIDGES) {
        vids.insert(bridge.vid);
    }
    return vids;
}

QString hex4(quint16 id)
{
    // Zero-padded to four hex digits, then upper-cased: 0x10C4 gives "10c4" and then "10C4".
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

const std::set<quint16> KNOWN_BRIDGE_VIDS = bridge_vids();

std::pair<bool, Message> classify(std::optional<quint16> vid, std::optional<quint16> pid)
{
    if (!vid) {
        return {false, {}};
    }
    if (*vid == ESPRESSIF_VID) {
        return {true, {QStringLiteral("port.native_usb"), {}}};
    }
    if (pid) {
        for (const UartBridge& bridge : KNOWN_UART_BRIDGES) {
            if (bridge.vid == *vid && bridge.pid == *pid) {
                return {true,
                        {QStringLiteral("port.bridge"),
                         {{QStringLiteral("name"), QString::fromUtf8(bridge.name)}}}};
            }
        }
    }
    // A bridge maker's vendor id with an unlisted product id still counts, with no chip name; for
    // example, 0x10C4 with 0xEA71.
    if (KNOWN_BRIDGE_VIDS.count(*vid) != 0) {
        return {true, {QStringLiteral("port.unknown_bridge"), {}}};
    }
    return {false, {}};
}

QString PortInfo::vid_pid() const
{
    if (!vid || !pid) {
        return QString::fromUtf8(MISSING_ID_TEXT);
    }
    return hex4(*vid) + QLatin1Char(':') + hex4(*pid);
}

QString PortInfo::label() const
{
    const QString dash = QString::fromUtf8(" — ");
    if (!board_hint.is_empty()) {
        return device + dash + tr(board_hint);
    }
    // A description equal to "n/a" is treated as none, so only the bare device is shown.
    if (!description.isEmpty() && description != QLatin1String(NO_DESCRIPTION_TEXT)) {
        return device + dash + description;
    }
    return device;
}

} // namespace tavelo
