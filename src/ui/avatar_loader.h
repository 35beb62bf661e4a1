#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QString>

#include <functional>

namespace tavelo {

inline constexpr int AVATAR_TIMEOUT_MS = 10000;
// A profile picture is a small image; anything larger or slower is not worth the wait.
inline constexpr int AVATAR_DEADLINE_MS = 30000;
inline constexpr qint64 AVATAR_MAX_BYTES = 2 * 1024 * 1024;

// The signed-in user's avatar picture from `url`, fetched without authorisation; empty bytes on any
// failure, which the window does not report (the button keeps its cloud icon). Blocks: run it as a
// background task, so a slow or dead CDN never holds up the window.
QByteArray fetch_avatar(const QString& url, std::function<bool()> should_abort = {});

// The picture scaled to cover a size-by-size square (aspect ratio kept, the shorter side becoming
// size), centred, and clipped to the circle that fills the square.
QPixmap round_pixmap(const QPixmap& picture, int size);

} // namespace tavelo
