#include "core/platform/thread_parking.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QThread>

namespace tavelo {

namespace {

// Parked threads are touched from the GUI thread and from the finished handler, which runs there too,
// but a count may be asked from anywhere.
QMutex parked_mutex;
QSet<QThread*>& parked()
{
    static QSet<QThread*> threads;
    return threads;
}

void release(QThread* thread)
{
    {
        QMutexLocker lock(&parked_mutex);
        if (!parked().remove(thread)) {
            return;
        }
    }
    thread->deleteLater();
}

} // namespace

void park_thread(QThread* thread)
{
    if (!thread) {
        return;
    }
    thread->setParent(nullptr);
    {
        QMutexLocker lock(&parked_mutex);
        if (parked().contains(thread)) {
            return;
        }
        parked().insert(thread);
    }
    QObject::connect(thread, &QThread::finished, thread, [thread] { release(thread); });
    // It may have finished between the caller's last look and the connection above.
    if (thread->isFinished()) {
        release(thread);
    }
}

int parked_thread_count()
{
    QMutexLocker lock(&parked_mutex);
    return static_cast<int>(parked().size());
}

} // namespace tavelo
