#pragma once

#include "core/board/port_info.h"

#include <QList>

#include <functional>

namespace tavelo {

// Lists the machine's serial ports, likely ESP32 boards first. Never opens a port and caches
// nothing: every call enumerates afresh.
class PortManager
{
public:
    // Raw enumeration: device, description and USB fields filled in as far as known; the
    // classification fields are ignored and set by the manager.
    using EnumerationProvider = std::function<QList<PortInfo>()>;

    // The platform's enumeration.
    PortManager();
    // A replacement enumeration (tests). An empty provider means enumeration is unavailable.
    explicit PortManager(EnumerationProvider provider);

    // The environment variable naming device paths that enumeration cannot see (a board behind a
    // pseudo-terminal, a simulator, a network serial bridge), separated by the platform's path-list
    // separator. Each existing one is listed as a likely board with EXTRA_PORT_HINT.
    static constexpr const char* EXTRA_PORTS_ENV = "TAVELO_EXTRA_PORTS";
    static constexpr const char* EXTRA_PORT_HINT = "extra port";

    // The platform's enumeration followed by the extra ports.
    static QList<PortInfo> system_ports();
    static QList<PortInfo> extra_ports();

    QList<PortInfo> list_ports() const;
    QList<PortInfo> likely_boards() const;
    std::optional<PortInfo> find_by_serial_number(const QString& serial_number) const;

private:
    EnumerationProvider _provider;
};

} // namespace tavelo
