#include "core/platform/local_file_name.h"

#include <QStringList>

#include <algorithm>

namespace tavelo {

namespace {

constexpr QChar REPLACEMENT = u'_';
// An extension longer than this is no extension worth keeping when a name must be shortened.
constexpr qsizetype MAX_KEPT_EXTENSION = 16;

bool forbidden_on_windows(QChar c)
{
    static const QString FORBIDDEN = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() < 0x20 || FORBIDDEN.contains(c);
}

// The names Windows opens as devices whatever the folder, with or without an extension.
bool is_windows_device_name(const QString& name)
{
    static const QStringList DEVICES = [] {
        QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                          QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
        for (const QString& port : {QStringLiteral("COM"), QStringLiteral("LPT")}) {
            for (const QChar digit : QStringLiteral("0123456789\u00b9\u00b2\u00b3")) {
                names.append(port + digit);
            }
        }
        return names;
    }();
    // Windows ignores what follows the first dot, and spaces before it: "con .txt" is CON too.
    QString stem = name.left(name.indexOf(u'.'));
    while (stem.endsWith(u' ')) {
        stem.chop(1);
    }
    return DEVICES.contains(stem, Qt::CaseInsensitive);
}

QString shortened(const QString& name)
{
    if (name.size() <= MAX_LOCAL_FILE_NAME) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype extension = dot > 0 ? name.size() - dot : 0;
    if (extension == 0 || extension > MAX_KEPT_EXTENSION) {
        return name.left(MAX_LOCAL_FILE_NAME);
    }
    return name.left(MAX_LOCAL_FILE_NAME - extension) + name.right(extension);
}

QString windows_name(QString name)
{
    for (QChar& c : name) {
        if (forbidden_on_windows(c)) {
            c = REPLACEMENT;
        }
    }
    // Windows drops trailing dots and spaces, so "x." would name "x": they are kept as "_".
    for (qsizetype i = name.size() - 1; i >= 0 && (name[i] == u'.' || name[i] == u' '); --i) {
        name[i] = REPLACEMENT;
    }
    if (is_windows_device_name(name)) {
        name.prepend(REPLACEMENT);
    }
    return name;
}

QString posix_name(QString name)
{
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c == u'/') {
            c = REPLACEMENT;
        }
    }
    return name;
}

} // namespace

QString local_file_name(const QString& remote_name, FileNameRules rules)
{
    if (rules == FileNameRules::Native) {
#ifdef Q_OS_WIN
        rules = FileNameRules::Windows;
#else
        rules = FileNameRules::Posix;
#endif
    }
    const qsizetype cut = std::max(remote_name.lastIndexOf(u'/'), remote_name.lastIndexOf(u'\\'));
    const QString base = remote_name.mid(cut + 1);
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
        return QString(REPLACEMENT);
    }
    // Shortened first, so that what the rules then see is the name's real end.
    const QString name = shortened(base);
    return rules == FileNameRules::Windows ? windows_name(name) : posix_name(name);
}

} // namespace tavelo
