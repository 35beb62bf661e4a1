#include "ui/editor_origin.h"

#include <QFileInfo>

namespace tavelo {

QString EditorOrigin::file_name() const
{
    switch (kind) {
    case Kind::NONE:
        break;
    case Kind::LOCAL:
        return QFileInfo(path).fileName();
    case Kind::BOARD:
    case Kind::CLOUD: {
        // Board and cloud paths always use "/", whatever this computer uses.
        const QString name = path.section(QLatin1Char('/'), -1);
        if (!name.isEmpty()) {
            return name;
        }
        break;
    }
    }
    return QStringLiteral("main.py");
}

} // namespace tavelo
