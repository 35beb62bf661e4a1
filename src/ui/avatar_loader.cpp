#include "ui/avatar_loader.h"

#include "core/net/http_client.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace tavelo {

AvatarLoader::AvatarLoader(QString url, QObject* parent) : QObject(parent), _url(std::move(url)) {}

void AvatarLoader::load()
{
    QByteArray bytes;
    try {
        HttpOptions options;
        options.user_agent = USER_AGENT;
        options.connect_timeout_ms = TIMEOUT_MS;
        options.read_timeout_ms = TIMEOUT_MS;
        options.deadline_ms = DEADLINE_MS;
        options.max_body_bytes = MAX_PICTURE_BYTES;
        bytes = HttpClient::get(QUrl(_url), options).body;
    } catch (const std::exception&) {
        // No picture: the button keeps its cloud icon and nothing is shown.
        bytes.clear();
    }
    emit done(bytes);
}

QPixmap round_pixmap(const QPixmap& picture, int size)
{
    const QPixmap scaled =
        picture.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap round(size, size);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(0, 0, size, size);
    painter.setClipPath(circle);
    const int x = static_cast<int>(std::floor(-(scaled.width() - size) / 2.0));
    const int y = static_cast<int>(std::floor(-(scaled.height() - size) / 2.0));
    painter.drawPixmap(x, y, scaled);
    return round;
}

} // namespace tavelo
