#pragma once

#include "base/message.h"

#include <QString>
#include <QThread>

#include <atomic>

namespace tavelo {

// One flashing of the flash dialog: an optional full erase, then writing the image, each a run of
// the flashing tool whose lines are passed on as they come. No write follows a failed erase.
class FlashThread : public QThread
{
    Q_OBJECT

public:
    FlashThread(QString port, int baud, QString image_path, QString address, bool erase,
                QObject* parent = nullptr);

    // Ends the run at once: the tool is terminated and waited for, and no further signal comes.
    // Callable from any thread.
    void cancel() { _cancelled.store(true); }

signals:
    void line(const QString& text);
    void finished_ok();
    // Why the run failed, for the dialog to word in the language shown.
    void failed(const tavelo::Message& message);

protected:
    void run() override;

private:
    QString _port;
    int _baud = 0;
    QString _image_path;
    QString _address;
    bool _erase = true;
    std::atomic<bool> _cancelled{false};
};

} // namespace tavelo
