#include "ui/dialogs/detect_thread.h"

#include "core/firmware/firmware_flasher.h"

namespace tavelo {

DetectThread::DetectThread(QString port, int baud, QObject* parent)
    : QThread(parent), _port(std::move(port)), _baud(baud)
{}

void DetectThread::run()
{
    // detect_chip swallows every failure of the tool itself.
    emit done(FirmwareFlasher(_port, _baud).detect_chip().value_or(QString()));
}

} // namespace tavelo
