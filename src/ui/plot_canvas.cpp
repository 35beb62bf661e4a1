/*
 * Paints the live chart of a PlotBuffer. paintEvent collects the series that hold values, takes
 * the value window of the first one for the grid and its labels, and widens the left margin to the
 * widest label. It then hands each series to paint_series, which fills under the first series,
 * strokes each segment separately and marks the final point. Every series is scaled by its own
 * value window, so only the first series matches the labels. value_window and scale_labels are
 * declared in the header, so callers get the same window and labels that are painted.
 */
#include "ui/plot_canvas.h"

#include "base/i18n.h"
#include "core/plot/plot_axis.h"
#include "core/plot/plot_buffer.h"
#include "ui/theme.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavelo {
namespace {

// Vertices per stroked run of a series line (see paint_series).
constexpr qsizetype POLYLINE_RUN_POINTS = 24;

// Grid lines use this low alpha over a theme colour, so they stay faint in both themes.
constexpr int GRID_ALPHA = 18;
constexpr int LABEL_GAP_PX = 6; // between a label and the plot area
constexpr int LABEL_HEIGHT_PX = 14;
constexpr int HINT_INSET_PX = 10;
constexpr int HINT_FONT_PT = 10;
constexpr int LABEL_FONT_PT = 8;
constexpr double PAD_FRACTION = 0.12; // room above and below a series, of its span
constexpr int FILL_TOP_ALPHA = 55;
constexpr double FIRST_LINE_WIDTH_PX = 2.2;
constexpr double LINE_WIDTH_PX = 2.0;
constexpr double DOT_RADIUS_PX = 3.4;
constexpr double DOT_OUTLINE_PX = 1.6;

struct Look
{
    QColor grid;
    QColor label;
    QColor hint;
};

// The dark theme puts the grid in translucent white and the light theme in translucent dark ink;
// both use GRID_ALPHA.
Look look_for(bool dark)
{
    if (dark) {
        return {QColor(255, 255, 255, GRID_ALPHA), QColor("#6b7588"), QColor("#7c8699")};
    }
    return {QColor(15, 23, 42, GRID_ALPHA), QColor("#9aa6bb"), QColor(INK_3)};
}

double y_of(double value, const ValueWindow& window, const QRectF& area)
{
    return area.top() + (1.0 - (value - window.low) / (window.high - window.low)) * area.height();
}

// Spreads points evenly over the width by index, not by time: point i sits at left + i / (n - 1) *
// width. So 5 values land at 0, 25, 50, 75 and 100 % of the width, and a single value sits at the
// left edge.
QPolygonF series_points(const std::deque<double>& values, const QRectF& area)
{
    const ValueWindow window = value_window(values);
    const std::size_t n = values.size();
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x =
            n <= 1 ? area.left()
                   : area.left() + static_cast<double>(i) / static_cast<double>(n - 1) * area.width();
        points.append(QPointF(x, y_of(values[i], window, area)));
    }
    return points;
}

// Builds a shape from the baseline under the segment's first point, along its points [begin, end),
// and down to the baseline under its last point. It fills that shape with a gradient from
// FILL_TOP_ALPHA at the area's top to transparent at the bottom. paint_series only calls it for
// segments of two or more points.
void fill_under(QPainter& p, const QPolygonF& points, const PlotSegment& segment, const QColor& colour,
                const QRectF& area)
{
    const double baseline = area.bottom();
    QPainterPath under;
    under.moveTo(points[static_cast<qsizetype>(segment.begin)].x(), baseline);
    for (std::size_t i = segment.begin; i < segment.end; ++i) {
        under.lineTo(points[static_cast<qsizetype>(i)]);
    }
    under.lineTo(points[static_cast<qsizetype>(segment.end - 1)].x(), baseline);
    under.closeSubpath();
    QLinearGradient fade(0.0, area.top(), 0.0, baseline);
    QColor top = colour;
    top.setAlpha(FILL_TOP_ALPHA);
    QColor bottom = colour;
    bottom.setAlpha(0);
    fade.setColorAt(0.0, top);
    fade.setColorAt(1.0, bottom);
    p.fillPath(under, fade);
}

void stroke(QPainter& p, const QPolygonF& points, const PlotSegment& segment)
{
    // The stroker's cost grows faster than the number of vertices, so a long series is drawn as
    // short runs that share their end points; the round caps make the seams invisible. A full
    // chart of 8 series x 2000 points paints about five times faster this way.
    const auto end = static_cast<qsizetype>(segment.end);
    // Each run starts POLYLINE_RUN_POINTS vertices after the previous one and draws one extra, so
    // neighbouring runs share a vertex. With 24, a segment 0..50 draws 0..24, then 24..48, then
    // 48..49.
    for (auto start = static_cast<qsizetype>(segment.begin); start + 1 < end; start += POLYLINE_RUN_POINTS) {
        const int count = static_cast<int>(std::min<qsizetype>(POLYLINE_RUN_POINTS + 1, end - start));
        p.drawPolyline(points.constData() + start, count);
    }
}

// Only the first drawn series gets the gradient fill and the slightly wider pen. Segments are
// stroked one by one, so the line breaks between runs. The white-ringed dot goes on the last point
// of the whole series.
void paint_series(QPainter& p, const QPolygonF& points, const std::vector<PlotSegment>& segments,
                  const QColor& colour, bool first, const QRectF& area)
{
    if (first) {
        for (const PlotSegment& segment : segments) {
            if (segment.end - segment.begin > 1) {
                fill_under(p, points, segment, colour, area);
            }
        }
    }
    QPen line(colour, first ? FIRST_LINE_WIDTH_PX : LINE_WIDTH_PX);
    line.setCapStyle(Qt::RoundCap);
    line.setJoinStyle(Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    for (const PlotSegment& segment : segments) {
        if (segment.end - segment.begin > 1) {
            stroke(p, points, segment);
        } else {
            // A run that printed one value has no line; the pen's round cap still shows the point.
            p.drawPoint(points[static_cast<qsizetype>(segment.begin)]);
        }
    }
    if (!points.isEmpty()) {
        p.setPen(QPen(QColor("#ffffff"), DOT_OUTLINE_PX));
        p.setBrush(colour);
        p.drawEllipse(points.last(), DOT_RADIUS_PX, DOT_RADIUS_PX);
    }
}

} // namespace

// Values 2..7 give span 5, pad 0.6 and a window of 1.4..7.6. A constant 3 counts as span 1, giving
// 2.88..4.12. Empty input returns the default 0..1.
ValueWindow value_window(const std::deque<double>& values)
{
    if (values.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    double span = *high - *low;
    if (span == 0.0) {
        span = 1.0;
    }
    const double pad = PAD_FRACTION * span;
    return {*low - pad, *low + span + pad};
}

// Uses the same value window and axis_ticks as paintEvent, so for the same series these are the
// painted labels. They are walked from the last tick to the first.
QStringList scale_labels(const std::deque<double>& first_series)
{
    QStringList labels;
    if (first_series.empty()) {
        return labels;
    }
    const ValueWindow window = value_window(first_series);
    const std::vector<AxisTick> ticks = axis_ticks(window.low, window.high);
    for (auto tick = ticks.rbegin(); tick != ticks.rend(); ++tick) {
        labels.append(tick->label);
    }
    return labels;
}

PlotCanvas::PlotCanvas(const PlotBuffer& buffer, bool dark, QWidget* parent)
    : QWidget(parent), _buffer(buffer), _dark(dark), _hint(tavelo::tr(QStringLiteral("plot.hint")))
{
    setMinimumHeight(MIN_HEIGHT_PX);
}

void PlotCanvas::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const Look look = look_for(_dark);
    const double w = width();
    const double h = height();

    // Series that have something to draw, with their position in the buffer (which picks the colour).
    std::vector<std::size_t> drawn;
    const std::vector<PlotSeries>& all = _buffer.series();
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (!all[k].values.empty()) {
            drawn.push_back(k);
        }
    }
    // When no series has values, only the hint is drawn, centred and word-wrapped within a
    // horizontal inset.
    if (drawn.empty()) {
        QFont font(QStringLiteral("sans-serif"));
        font.setPointSize(HINT_FONT_PT);
        p.setFont(font);
        p.setPen(look.hint);
        p.drawText(QRectF(HINT_INSET_PX, 0, w - 2 * HINT_INSET_PX, h), Qt::AlignCenter | Qt::TextWordWrap,
                   _hint);
        return;
    }

    QFont font(QStringLiteral("monospace"));
    font.setPointSize(LABEL_FONT_PT);
    p.setFont(font);
    const std::deque<double>& first = all[drawn.front()].values;
    const ValueWindow window = value_window(first);
    const std::vector<AxisTick> ticks = axis_ticks(window.low, window.high);
    // The left margin fits the widest label plus one and a half gaps, and never drops below
    // LEFT_PX. For example, labels 50 px wide give max(36, 50 + 6 + 3) = 59.
    int label_width = 0;
    for (const AxisTick& tick : ticks) {
        label_width = std::max(label_width, p.fontMetrics().horizontalAdvance(tick.label));
    }
    const double left = std::max(LEFT_PX, label_width + LABEL_GAP_PX + LABEL_GAP_PX / 2);
    const QRectF area(left, TOP_PX, w - left - RIGHT_PX, h - TOP_PX - BOTTOM_PX);
    // Each label is right-aligned in the strip left of the area, ends one gap before the area, and
    // is centred on its grid line.
    for (const AxisTick& tick : ticks) {
        const double y = y_of(tick.value, window, area);
        p.setPen(QPen(look.grid, 1.0));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(look.label);
        p.drawText(QRectF(0, y - LABEL_HEIGHT_PX / 2.0, left - LABEL_GAP_PX, LABEL_HEIGHT_PX),
                   Qt::AlignRight | Qt::AlignVCenter, tick.label);
    }

    // Colour follows the series' index in the buffer, not its place among the drawn series, so a
    // series keeps its colour while another is empty. Indices wrap around PLOT_COLORS.
    for (std::size_t k : drawn) {
        const QColor colour(PLOT_COLORS[k % PLOT_COLORS.size()]);
        paint_series(p, series_points(all[k].values, area), all[k].segments(), colour, k == drawn.front(),
                     area);
    }
}

} // namespace tavelo
