#include "core/board/board_info.h"

#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"

#include <QRegularExpression>

namespace tavelo {

QString micropython_version_program()
{
    // sys.implementation.version is (major, minor, micro[, release level]) on every port since the
    // first releases, unlike os.uname(), which some ports lack.
    return QStringLiteral("import sys\nprint('.'.join(map(str,sys.implementation.version[:3])))\n");
}

QString micropython_version(MicroPythonTransport& transport)
{
    QByteArray output;
    try {
        output = transport.exec(micropython_version_program());
    } catch (const MicroPythonError&) {
        return {};
    }
    static const QRegularExpression VERSION(QStringLiteral(R"(^\d+\.\d+\.\d+$)"));
    const QString text = QString::fromUtf8(output).trimmed();
    return VERSION.match(text).hasMatch() ? text : QString();
}

} // namespace tavelo
