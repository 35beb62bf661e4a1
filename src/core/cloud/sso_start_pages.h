#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class QTemporaryDir;

namespace tavelo {

// The small pages the browser is started on for a sign-in: each sends the browser on to one loopback
// start address. A command line is readable by every local user, a page in a folder only this user may
// enter (mode 0700, under a name nobody can predict; the page itself 0600) is not, so the start
// address's one-time key never stands where another user could take it first.
class SsoStartPages
{
public:
    SsoStartPages();
    ~SsoStartPages();
    SsoStartPages(const SsoStartPages&) = delete;
    SsoStartPages& operator=(const SsoStartPages&) = delete;

    // Writes a page that leads to `start_address`, kept under `key`; its file address, or an invalid
    // address when no private page could be written.
    QUrl write(const QString& key, const QString& start_address);
    // The page kept under `key` is of no more use: its file goes.
    void remove(const QString& key);
    // Every page and the folder go.
    void remove_all();

private:
    std::mutex _mutex;
    std::unique_ptr<QTemporaryDir> _folder;
    QHash<QString, QString> _files;
};

} // namespace tavelo
