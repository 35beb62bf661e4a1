#include "core/board/port_info.h"

namespace tavelo {

namespace {

const char* const NATIVE_USB_HINT = "ESP32-S2/S3/C3 (нативный USB)";
const char* const BRIDGE_SUFFIX = " (мост UART)";
const char* const UNKNOWN_BRIDGE_HINT = "USB-UART мост";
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
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

const std::set<quint16> KNOWN_BRIDGE_VIDS = bridge_vids();

std::pair<bool, QString> classify(std::optional<quint16> vid, std::optional<quint16> pid)
{
    if (!vid) {
        return {false, {}};
    }
    if (*vid == ESPRESSIF_VID) {
        return {true, QString::fromUtf8(NATIVE_USB_HINT)};
    }
    if (pid) {
        for (const UartBridge& bridge : KNOWN_UART_BRIDGES) {
            if (bridge.vid == *vid && bridge.pid == *pid) {
                return {true, QString::fromUtf8(bridge.name) + QString::fromUtf8(BRIDGE_SUFFIX)};
            }
        }
    }
    if (KNOWN_BRIDGE_VIDS.count(*vid) != 0) {
        return {true, QString::fromUtf8(UNKNOWN_BRIDGE_HINT)};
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
    if (!board_hint.isEmpty()) {
        return device + dash + board_hint;
    }
    if (!description.isEmpty() && description != QLatin1String(NO_DESCRIPTION_TEXT)) {
        return device + dash + description;
    }
    return device;
}

} // namespace tavelo
