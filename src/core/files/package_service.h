#pragma once

#include "base/message.h"

#include <QString>

namespace tavelo {

class MicroPythonTransport;

// mip ran to its end but said that it failed ("Package not found", "may be partially installed"):
// it does not raise then, so its words are the only sign. The message quotes mip's line.
class PackageFailedError : public MessageError
{
public:
    PackageFailedError(const QString& name, const QString& reason, QString output)
        : MessageError({QStringLiteral("pkg.failed"),
                        {{QStringLiteral("name"), name}, {QStringLiteral("reason"), reason}}}),
          _output(std::move(output))
    {}

    // Everything mip printed.
    const QString& output() const { return _output; }

private:
    QString _output;
};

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
    // Fails with PackageFailedError when mip reports a failure in words, MicroPythonError when mip
    // raised (no network), TransportError when the exchange fails or mip is silent for
    // INSTALL_TIMEOUT_S, SerialPortError when the port fails.
    QString install(const QString& name, const QString& target = {});

    static QString install_program(const QString& name, const QString& target = {});
    // mip's line that reports a failure in its output, or empty when it reports none.
    static QString failure_line(const QString& output);

private:
    MicroPythonTransport& _transport;
};

} // namespace tavelo
