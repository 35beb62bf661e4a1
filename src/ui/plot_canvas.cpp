#include "ui/plot_canvas.h"

#include "base/i18n.h"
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

constexpr int GRID_LINES = 5;
constexpr int GRID_ALPHA = 18;
constexpr int LABEL_GAP_PX = 6; // between a label and the plot area
constexpr int LABEL_HEIGHT_PX = 14;
constexpr int HINT_INSET_PX = 10;
constexpr int HINT_FONT_PT = 10;
constexpr int LABEL_FONT_PT = 8;
constexpr double NARROWEST_RANGE = 0.000001; // a narrower label range is widened to 1
constexpr double PAD_FRACTION = 0.12;        // room above and below a series, of its span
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

Look look_for(bool dark)
{
    if (dark) {
        return {QColor(255, 255, 255, GRID_ALPHA), QColor("#6b7588"), QColor("#7c8699")};
    }
    return {QColor(15, 23, 42, GRID_ALPHA), QColor("#9aa6bb"), QColor(INK_3)};
}

QString whole_number(double value)
{
    const double rounded = std::nearbyint(value); // the default rounding mode: nearest, ties to even
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 0);
}

QPolygonF series_points(const std::deque<double>& values, const QRectF& area)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double vmin = *low;
    double span = *high - vmin;
    if (span == 0.0) {
        span = 1.0;
    }
    const double pad = PAD_FRACTION * span;
    const std::size_t n = values.size();
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x =
            n <= 1 ? area.left()
                   : area.left() + static_cast<double>(i) / static_cast<double>(n - 1) * area.width();
        const double y = area.top() + (1.0 - (values[i] - (vmin - pad)) / (span + 2.0 * pad)) * area.height();
        points.append(QPointF(x, y));
    }
    return points;
}

void paint_series(QPainter& p, const QPolygonF& points, const QColor& colour, bool first, const QRectF& area)
{
    const double baseline = area.bottom();
    if (first && points.size() > 1) {
        QPainterPath under;
        under.moveTo(points.first().x(), baseline);
        for (const QPointF& point : points) {
            under.lineTo(point);
        }
        under.lineTo(points.last().x(), baseline);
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
    if (points.size() > 1) {
        QPen line(colour, first ? FIRST_LINE_WIDTH_PX : LINE_WIDTH_PX);
        line.setCapStyle(Qt::RoundCap);
        line.setJoinStyle(Qt::RoundJoin);
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        // The stroker's cost grows faster than the number of vertices, so a long series is drawn as
        // short runs that share their end points; the round caps make the seams invisible. A full
        // chart of 8 series x 2000 points paints about five times faster this way.
        for (qsizetype start = 0; start + 1 < points.size(); start += POLYLINE_RUN_POINTS) {
            const int count =
                static_cast<int>(std::min<qsizetype>(POLYLINE_RUN_POINTS + 1, points.size() - start));
            p.drawPolyline(points.constData() + start, count);
        }
    }
    if (!points.isEmpty()) {
        p.setPen(QPen(QColor("#ffffff"), DOT_OUTLINE_PX));
        p.setBrush(colour);
        p.drawEllipse(points.last(), DOT_RADIUS_PX, DOT_RADIUS_PX);
    }
}

} // namespace

QStringList scale_labels(const std::deque<double>& first_series)
{
    QStringList labels;
    if (first_series.empty()) {
        return labels;
    }
    const auto [low, high] = std::minmax_element(first_series.begin(), first_series.end());
    const double rmin = *low;
    double rmax = *high;
    if (rmax - rmin < NARROWEST_RANGE) {
        rmax = rmin + 1.0;
    }
    for (int g = 0; g < GRID_LINES; ++g) {
        const double fraction = static_cast<double>(g) / (GRID_LINES - 1);
        labels.append(whole_number(rmax - fraction * (rmax - rmin)));
    }
    return labels;
}

PlotCanvas::PlotCanvas(const PlotBuffer& buffer, bool dark, QWidget* parent)
    : QWidget(parent), _buffer(buffer), _dark(dark), _hint(tavelo::tr(QStringLiteral("plot.hint")))
{
    on_language_changed(this, [this] {
        _hint = tavelo::tr(QStringLiteral("plot.hint"));
        update();
    });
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
    const QRectF area(LEFT_PX, TOP_PX, w - LEFT_PX - RIGHT_PX, h - TOP_PX - BOTTOM_PX);
    const QStringList labels = scale_labels(all[drawn.front()].values);
    for (int g = 0; g < GRID_LINES; ++g) {
        const double y = area.top() + static_cast<double>(g) / (GRID_LINES - 1) * area.height();
        p.setPen(QPen(look.grid, 1.0));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(look.label);
        p.drawText(QRectF(0, y - LABEL_HEIGHT_PX / 2.0, LEFT_PX - LABEL_GAP_PX, LABEL_HEIGHT_PX),
                   Qt::AlignRight | Qt::AlignVCenter, labels[g]);
    }

    for (std::size_t k : drawn) {
        const QColor colour(PLOT_COLORS[k % PLOT_COLORS.size()]);
        paint_series(p, series_points(all[k].values, area), colour, k == drawn.front(), area);
    }
}

} // namespace tavelo
