/*
 * Builds a mip.install call as a small board program, runs it through the transport with a long
 * silence timeout, and turns mip's printed failure phrases into PackageFailedError.
 * install_program and failure_line are static and need no transport.
 */
#include "core/files/package_service.h"

#include "core/board/micropython_transport.h"
#include "core/files/py_literal.h"

namespace tavelo {

PackageService::PackageService(MicroPythonTransport& transport) : _transport(transport) {}

QString PackageService::install_program(const QString& name, const QString& target)
{
    // An empty target leaves the keyword out, so mip uses its own default. Example: name
    // umqtt.simple with target /lib gives mip.install('umqtt.simple', target='/lib').
    const QString call = target.isEmpty()
                             ? QStringLiteral("mip.install(%1)").arg(python_string_literal(name))
                             : QStringLiteral("mip.install(%1, target=%2)")
                                   .arg(python_string_literal(name), python_string_literal(target));
    return QStringLiteral("import mip\n") + call + u'\n';
}

QString PackageService::failure_line(const QString& output)
{
    // mip returns normally after these; only its words tell.
    static const char* const FAILURES[] = {"Package not found", "Package may be partially installed",
                                           "Unable to find lib dir"};
    const QStringList lines = output.split(u'\n');
    // The outer loop runs over FAILURES, so when several failure lines appear, the first phrase in
    // FAILURES is reported, not the first such line of the output.
    for (const char* failure : FAILURES) {
        for (const QString& line : lines) {
            if (line.trimmed().startsWith(QLatin1String(failure))) {
                return line.trimmed();
            }
        }
    }
    return {};
}

QString PackageService::install(const QString& name, const QString& target)
{
    QString output = QString::fromUtf8(_transport.exec(install_program(name, target), {}, INSTALL_TIMEOUT_S));
    const QString failure = failure_line(output);
    if (!failure.isEmpty()) {
        throw PackageFailedError(name, failure, std::move(output));
    }
    return output;
}

} // namespace tavelo
