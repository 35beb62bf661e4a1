/*
 * Fetches an avatar picture over HTTP under fixed time and size limits, and cuts any picture into
 * a round icon. fetch_avatar turns every thrown failure into empty bytes. round_pixmap only draws
 * and shares no state with it.
 */
#include "ui/avatar_loader.h"

#include "core/net/http_client.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace tavelo {

namespace {
constexpr const char* AVATAR_USER_AGENT = "Tavelo Studio";
}

QByteArray fetch_avatar(const QString& url, std::function<bool()> should_abort)
{
    // Any std::exception from the request becomes empty bytes, the only failure signal callers
    // get.
    try {
        HttpOptions options;
        options.user_agent = AVATAR_USER_AGENT;
        options.connect_timeout_ms = AVATAR_TIMEOUT_MS;
        options.read_timeout_ms = AVATAR_TIMEOUT_MS;
        options.deadline_ms = AVATAR_DEADLINE_MS;
        options.max_body_bytes = AVATAR_MAX_BYTES;
        options.should_abort = std::move(should_abort);
        return HttpClient::get(QUrl(url), options).body;
    } catch (const std::exception&) {
        return {};
    }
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
    // Negative offsets centre the overflow. For example, a 60x40 picture at size 32 scales to
    // 48x32, so x = floor(-16/2) = -8 and y = 0.
    const int x = static_cast<int>(std::floor(-(scaled.width() - size) / 2.0));
    const int y = static_cast<int>(std::floor(-(scaled.height() - size) / 2.0));
    painter.drawPixmap(x, y, scaled);
    return round;
}

} // namespace tavelo
