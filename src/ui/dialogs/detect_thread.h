#pragma once

#include <QString>
#include <QThread>

namespace tavelo {

// Asks the flashing tool which chip is on the port.
class DetectThread : public QThread
{
    Q_OBJECT

public:
    DetectThread(QString port, int baud, QObject* parent = nullptr);

signals:
    // The chip name, or the empty text when none was reported.
    void done(const QString& chip);

protected:
    void run() override;

private:
    QString _port;
    int _baud = 0;
};

} // namespace tavelo
