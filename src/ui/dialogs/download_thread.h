#pragma once

#include "base/message.h"

#include <QString>
#include <QThread>

namespace tavelo {

// Downloads one image to a local file.
class DownloadThread : public QThread
{
    Q_OBJECT

public:
    DownloadThread(QString url, QString dest, QObject* parent = nullptr);

signals:
    // Bytes so far and the total, or -1 when the site did not say; once per chunk.
    void progress(qint64 downloaded, qint64 total);
    // The destination path, holding the whole image.
    void done(const QString& path);
    // The image could not be had whole; nothing of it was kept.
    void failed(const tavelo::Message& message);

protected:
    void run() override;

private:
    QString _url;
    QString _dest;
};

} // namespace tavelo
