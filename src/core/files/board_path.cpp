/*
 * String helpers for board paths. board_absolute normalises first, and board_join, board_parent
 * and board_base_name build on it; is_plain_name checks every part before local_path_inside joins
 * the parts under a local folder.
 */
#include "core/files/board_path.h"

#include <QDir>

namespace tavelo {

bool is_plain_name(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    // Other_Control is the Unicode control category, so a tab or a line feed in a name also
    // rejects it.
    for (const QChar c : name) {
        // A backslash separates folders on Windows; a colon names a drive or a stream there.
        if (c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

QString board_join(const QString& dir, const QString& name)
{
    QString base = board_absolute(dir);
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    return base + name;
}

QString board_absolute(const QString& path)
{
    QString absolute = path.startsWith(u'/') ? path : QStringLiteral("/") + path;
    // Only trailing slashes go and doubled ones inside stay: "/lib//" becomes "/lib", "///"
    // becomes "/".
    while (absolute.size() > 1 && absolute.endsWith(u'/')) {
        absolute.chop(1);
    }
    return absolute;
}

QString board_parent(const QString& path)
{
    const QString absolute = board_absolute(path);
    const qsizetype slash = absolute.lastIndexOf(u'/');
    // A slash at index 0 means the entry sits in the root, so "/a.py" gives "/", and so does "/"
    // itself.
    return slash <= 0 ? QStringLiteral("/") : absolute.left(slash);
}

QString board_base_name(const QString& path)
{
    return board_absolute(path).section(u'/', -1);
}

QString local_path_inside(const QString& local_dir, const QString& relative_path)
{
    // An empty part also fails, so a leading, trailing or doubled slash makes the whole result
    // empty.
    const QStringList parts = relative_path.split(u'/');
    for (const QString& part : parts) {
        if (!is_plain_name(part)) {
            return {};
        }
    }
    return QDir(local_dir).filePath(parts.join(u'/'));
}

} // namespace tavelo
