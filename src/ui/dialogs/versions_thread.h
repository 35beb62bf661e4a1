#pragma once

#include "core/firmware/firmware.h"

#include <QList>
#include <QString>
#include <QThread>

namespace tavelo {

// Fetches the list of official images of one board.
class VersionsThread : public QThread
{
    Q_OBJECT

public:
    VersionsThread(QString board_id, QString site, QObject* parent = nullptr);

signals:
    void done(const QList<tavelo::Firmware>& images);
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString _board_id;
    QString _site;
};

} // namespace tavelo
