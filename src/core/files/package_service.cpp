#include "core/files/package_service.h"

#include "core/board/micropython_transport.h"
#include "core/files/py_literal.h"

namespace tavelo {

PackageService::PackageService(MicroPythonTransport& transport) : _transport(transport) {}

QString PackageService::install_program(const QString& name, const QString& target)
{
    const QString call = target.isEmpty()
                             ? QStringLiteral("mip.install(%1)").arg(python_string_literal(name))
                             : QStringLiteral("mip.install(%1, target=%2)")
                                   .arg(python_string_literal(name), python_string_literal(target));
    return QStringLiteral("import mip\n") + call + u'\n';
}

QString PackageService::install(const QString& name, const QString& target)
{
    return QString::fromUtf8(_transport.exec(install_program(name, target), {}, INSTALL_TIMEOUT_S));
}

} // namespace tavelo
