#pragma once

#include <QString>

namespace tavelo {

class MicroPythonTransport;

// Installs a MicroPython package with the board's own installer, mip, which downloads over the
// board's network connection by itself: the host only builds the call and returns what mip printed.
// Needs the transport in the raw REPL.
class PackageService
{
public:
    // mip may stay silent this long while it downloads; only a longer silence fails the install.
    static constexpr double INSTALL_TIMEOUT_S = 60.0;

    explicit PackageService(MicroPythonTransport& transport);

    // name: a package name (umqtt.simple) or an address in mip's own form (github:org/repo);
    // target: the board directory to install into, or empty for mip's default. Returns mip's output.
    // Fails with MicroPythonError when mip raised (no network, unknown package), TransportError when
    // the exchange fails or mip is silent for INSTALL_TIMEOUT_S, SerialPortError when the port fails.
    QString install(const QString& name, const QString& target = {});

    static QString install_program(const QString& name, const QString& target = {});

private:
    MicroPythonTransport& _transport;
};

} // namespace tavelo
