/*
 * Swaps Qt's own translation for the interface language. The translator installed before is
 * removed and deleted first. A qtbase file for the new language is then tried in each directory in
 * turn, and the first that loads is installed and remembered.
 */
#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace tavelo {

namespace {

const QString QT_SOURCE_LANGUAGE = QStringLiteral("en");

// The one translator in force, owned by the application object.
QPointer<QTranslator>& installed_translator()
{
    // The translator's parent is the application, and QPointer becomes null if that object deletes
    // it, so a destroyed translator is never deleted again.
    static QPointer<QTranslator> translator;
    return translator;
}

} // namespace

QStringList qt_translation_dirs()
{
    const QString app_dir = QCoreApplication::applicationDirPath();
    return {QDir(app_dir).filePath(QStringLiteral("translations")), app_dir,
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool install_qt_translation(const QString& language)
{
    QPointer<QTranslator>& current = installed_translator();
    if (current != nullptr) {
        QCoreApplication::removeTranslator(current);
        delete current;
    }
    // Without an application object nothing can be installed. "en" reports success after only the
    // removal.
    if (language == QT_SOURCE_LANGUAGE || QCoreApplication::instance() == nullptr) {
        return language == QT_SOURCE_LANGUAGE;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString file = QStringLiteral("qtbase_") + language;
    for (const QString& dir : qt_translation_dirs()) {
        if (translator->load(file, dir)) {
            QCoreApplication::installTranslator(translator);
            current = translator;
            return true;
        }
    }
    // No directory held the file: the translator is freed, and the previous translation stays
    // removed.
    delete translator;
    return false;
}

} // namespace tavelo
