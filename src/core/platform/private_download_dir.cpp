#include "core/platform/private_download_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tavelo {

QString private_download_dir()
{
    // A function-local static is made once, safely, whichever thread asks first.
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavelo-downloads-XXXXXX"));
    if (!dir.isValid()) {
        return QString();
    }
    // mkdtemp already gives 0700; say so explicitly in case the platform's default differs.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return dir.path();
}

} // namespace tavelo
