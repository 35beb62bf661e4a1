#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace tavelo {

// Where a top-level window of size `wanted` (its contents, without the frame) goes on a screen whose
// free area is `available`: no larger than that area once `frame` is added around it, no smaller
// than `minimum` (which wins on a screen too small for it), and centred in the area. The result is
// the contents' rectangle.
QRect fit_window(const QRect& available, QSize wanted, const QSize& minimum, const QMargins& frame);

} // namespace tavelo
