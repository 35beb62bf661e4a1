#pragma once

#include "base/message.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <set>
#include <utility>

namespace tavelo {

// The chip maker's own USB vendor id (native USB of ESP32-S2, ESP32-S3 and ESP32-C3 boards).
inline constexpr quint16 ESPRESSIF_VID = 0x303A;

struct UartBridge
{
    quint16 vid;
    quint16 pid;
    const char* name;
};

// USB-to-UART bridge chips found on ESP32 boards.
inline constexpr UartBridge KNOWN_UART_BRIDGES[] = {
    {0x10C4, 0xEA60, "Silicon Labs CP2102"}, {0x10C4, 0xEA70, "Silicon Labs CP2102N"},
    {0x1A86, 0x7523, "WCH CH340"},           {0x1A86, 0x55D4, "WCH CH9102"},
    {0x0403, 0x6001, "FTDI FT232"},          {0x0403, 0x6010, "FTDI FT2232"},
};

// The vendor ids of KNOWN_UART_BRIDGES, derived from the table.
extern const std::set<quint16> KNOWN_BRIDGE_VIDS;

// Whether a port with these USB ids likely leads to an ESP32-family board, and a short reason (empty
// when there is none).
std::pair<bool, Message> classify(std::optional<quint16> vid, std::optional<quint16> pid);

// One serial port as enumerated. A value: two are equal when every field is.
struct PortInfo
{
    QString device; // the name the port is opened by
    QString description;
    std::optional<quint16> vid;
    std::optional<quint16> pid;
    std::optional<QString> serial_number;
    std::optional<QString> manufacturer;
    bool is_likely_board = false;
    // Why it is taken for a board ("native USB", "CP2102 (UART bridge)"), worded when shown.
    Message board_hint;

    // "10C4:EA60", or "—" when either id is missing.
    QString vid_pid() const;
    // The port list's text in the current language: the device, then "— hint", or "— description"
    // when there is no hint.
    QString label() const;

    bool operator==(const PortInfo&) const = default;
};

} // namespace tavelo
