#include "ui/window_placement.h"

#include <algorithm>

namespace tavelo {

QRect fit_window(const QRect& available, QSize wanted, const QSize& minimum, const QMargins& frame)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const int width = std::max(minimum.width(), std::min(wanted.width(), room.width()));
    const int height = std::max(minimum.height(), std::min(wanted.height(), room.height()));
    // Centred in the free area; a window larger than it keeps its top left corner (and so its title
    // bar) on the screen.
    const int left = available.left() + frame.left() + std::max(0, (room.width() - width) / 2);
    const int top = available.top() + frame.top() + std::max(0, (room.height() - height) / 2);
    return {left, top, width, height};
}

} // namespace tavelo
