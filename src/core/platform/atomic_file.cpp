#include "core/platform/atomic_file.h"

#include <QSaveFile>

namespace tavelo {

namespace {

Message system_error(const QFileDevice& file)
{
    return {QStringLiteral("file.system_error"), {{QStringLiteral("error"), file.errorString()}}};
}

} // namespace

bool write_file_atomically(const QString& path, const QByteArray& bytes, Message* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error) {
            *error = system_error(file);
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
            *error = file.error() != QFileDevice::NoError ? system_error(file)
                                                          : Message{QStringLiteral("file.write_cut"), {}};
        }
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        if (error) {
            *error = system_error(file);
        }
        return false;
    }
    return true;
}

} // namespace tavelo
