#pragma once

#include "base/message.h"
#include "core/update/update.h"

#include <QString>
#include <QThread>

#include <atomic>

// The two background jobs of self-update. Each reports only through its signals, which reach the GUI
// thread queued; neither touches a widget or the settings.
namespace tavelo {

// Asks the update server (or, without one, the releases feed) once.
class UpdateCheckThread : public QThread
{
    Q_OBJECT

public:
    UpdateCheckThread(QString repo, QString server, QString channel = QStringLiteral("stable"),
                      QObject* parent = nullptr);

signals:
    // A newer version exists.
    void found(const tavelo::Update& update);
    // The check failed.
    void failed(const tavelo::Message& message);

protected:
    // No update, or a failure that is not an update failure, ends the thread without a signal.
    void run() override;

private:
    QString _repo;
    QString _server;
    QString _channel;
};

// Downloads one payload into a new private folder and verifies its digest on the way.
class UpdateDownloadThread : public QThread
{
    Q_OBJECT

public:
    // The private folder each download gets: this prefix and a random suffix.
    static constexpr const char* FOLDER_PREFIX = "tavelo-download-";

    UpdateDownloadThread(QString url, QString asset_name, QString sha256, QObject* parent = nullptr);

    // Makes a running download give up soon; it then reports failed().
    void cancel() { _cancelled.store(true); }

signals:
    // Bytes so far and the total, or -1 when the server did not say.
    void progress(qint64 done, qint64 total);
    // The verified payload's path, in a private folder of its own that the receiver removes when done.
    void done(const QString& path);
    // The download failed; nothing of it is left. The message is the failure's own.
    void failed(const tavelo::Message& message);

protected:
    void run() override;

private:
    QString _url;
    QString _asset_name;
    QString _sha256;
    std::atomic<bool> _cancelled{false};
};

} // namespace tavelo
