/*
 * Names the compiling platform and the running processor in the words the update sources use, and
 * keeps two process-wide flags: may this build replace itself, and is it a system package. Both
 * flags start from build-time macros and can be changed by the setters; as atomics, they may be
 * read and set from any thread.
 */
#include "core/update/update_platform.h"

#include <QSysInfo>

#include <atomic>

namespace tavelo {

namespace {

#ifdef TAVELO_PACKAGED
constexpr bool PACKAGED_BUILD = true;
#else
constexpr bool PACKAGED_BUILD = false;
#endif

#ifdef TAVELO_SYSTEM_PACKAGE
constexpr bool SYSTEM_PACKAGE_BUILD = true;
#else
constexpr bool SYSTEM_PACKAGE_BUILD = false;
#endif

// Starts out true only in builds compiled with TAVELO_PACKAGED.
std::atomic<bool> declared_supported{PACKAGED_BUILD};
std::atomic<bool> declared_system_package{SYSTEM_PACKAGE_BUILD};

} // namespace

QString _os_key()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("win");
#else
    // Every system other than macOS and Windows falls through to "linux".
    return QStringLiteral("linux");
#endif
}

QString server_os()
{
    const QString key = _os_key();
    if (key == QLatin1String("mac")) {
        return QStringLiteral("macos");
    }
    if (key == QLatin1String("win")) {
        return QStringLiteral("windows");
    }
    return QStringLiteral("linux");
}

QString server_arch_for(const QString& machine)
{
    const QString name = machine.trimmed().toLower();
    // An empty name counts as amd64. " AARCH64 " becomes "arm64", and an unlisted name such as
    // "riscv64" is passed on trimmed and lower-cased.
    if (name.isEmpty() || name == QLatin1String("x64") || name == QLatin1String("amd64") ||
        name == QLatin1String("x86_64")) {
        return QStringLiteral("amd64");
    }
    if (name == QLatin1String("arm64") || name == QLatin1String("aarch64")) {
        return QStringLiteral("arm64");
    }
    return name;
}

QString server_arch()
{
    return server_arch_for(QSysInfo::currentCpuArchitecture());
}

QString payload_suffix(const QString& os_key)
{
    if (os_key == QLatin1String("win")) {
        return QStringLiteral("-windows.zip");
    }
    if (os_key == QLatin1String("mac")) {
        return QStringLiteral("-macos-app.zip");
    }
    // Any key other than "win" or "mac" gets the Linux suffix.
    return QStringLiteral("-linux.tar.gz");
}

bool is_system_package()
{
    return declared_system_package.load();
}

void set_system_package(bool system_package)
{
    declared_system_package.store(system_package);
}

bool is_supported()
{
    return declared_supported.load();
}

void set_self_update_supported(bool supported)
{
    declared_supported.store(supported);
}

} // namespace tavelo
