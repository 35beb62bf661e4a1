#include "core/platform/atomic_file.h"

#include <QSaveFile>

namespace tavelo {

bool write_file_atomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            break;
        }
        written += count;
    }
    if (written != bytes.size()) {
        // The system reports the cause only on the failing call, which Qt does not surface for a
        // short write; say what happened in plain words then.
        if (error) {
            *error = file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QStringLiteral("запись прервана: диск заполнен или недоступен");
        }
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

} // namespace tavelo
