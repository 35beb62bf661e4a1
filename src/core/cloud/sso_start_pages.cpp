#include "core/cloud/sso_start_pages.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace tavelo {

namespace {

constexpr const char* FOLDER_TEMPLATE = "tavelo-sign-in-XXXXXX";

// Nothing but a redirect: no script, no words to translate, and no address sent on as a referrer.
constexpr const char* PAGE_TEMPLATE =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
    "<meta http-equiv=\"refresh\" content=\"0;url=%1\"><title>Tavelo Studio</title></head>"
    "<body><a href=\"%1\">Tavelo Studio</a></body></html>\n";

} // namespace

SsoStartPages::SsoStartPages() = default;

SsoStartPages::~SsoStartPages()
{
    remove_all();
}

QUrl SsoStartPages::write(const QString& key, const QString& start_address)
{
    std::lock_guard lock(_mutex);
    if (!_folder) {
        // mkdtemp: mode 0700 and a random name, never a folder someone else made.
        auto folder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QLatin1String(FOLDER_TEMPLATE)));
        if (!folder->isValid()) {
            return {};
        }
        QFile::setPermissions(folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _folder = std::move(folder);
    }
    const QString path =
        QDir(_folder->path())
            .filePath(QStringLiteral("sign-in-%1.html").arg(QRandomGenerator::system()->generate64(), 0, 16));
    QFile page(path);
    // NewOnly: nothing that is already there (a link planted by someone) is ever written through.
    if (!page.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return {};
    }
    page.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray html = QString::fromLatin1(PAGE_TEMPLATE).arg(start_address.toHtmlEscaped()).toUtf8();
    if (page.write(html) != html.size() || !page.flush()) {
        page.remove();
        return {};
    }
    page.close();
    _files.insert(key, path);
    return QUrl::fromLocalFile(path);
}

void SsoStartPages::remove(const QString& key)
{
    std::lock_guard lock(_mutex);
    const QString path = _files.take(key);
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

void SsoStartPages::remove_all()
{
    std::lock_guard lock(_mutex);
    _files.clear();
    _folder.reset(); // QTemporaryDir removes the folder with what is left in it
}

} // namespace tavelo
