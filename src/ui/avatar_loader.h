#pragma once

#include <QByteArray>
#include <QObject>
#include <QPixmap>
#include <QString>

namespace tavelo {

// Fetches the signed-in user's avatar picture on a thread of its own, so a slow or dead CDN never
// holds up the window. Made for one address; done() carries the bytes, or empty bytes on any failure.
class AvatarLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr int TIMEOUT_MS = 10000;
    // A profile picture is a small image; anything larger or slower is not worth the wait.
    static constexpr int DEADLINE_MS = 30000;
    static constexpr qint64 MAX_PICTURE_BYTES = 2 * 1024 * 1024;
    static constexpr const char* USER_AGENT = "Tavelo Studio";

    explicit AvatarLoader(QString url, QObject* parent = nullptr);

    // Runs on the loader's thread.
    void load();

signals:
    void done(const QByteArray& bytes);

private:
    QString _url;
};

// The picture scaled to cover a size-by-size square (aspect ratio kept, the shorter side becoming
// size), centred, and clipped to the circle that fills the square.
QPixmap round_pixmap(const QPixmap& picture, int size);

} // namespace tavelo
