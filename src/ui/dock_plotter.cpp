/*
 * Builds the dock's chart tab: the canvas fills the left, and a fixed-width column on the right
 * stacks the controls, the legend and two value cards. The widget holds only a reference to the
 * plot buffer and reads nothing from it until refresh runs. refresh pulls the series names and
 * newest values into the legend and cards and tells the canvas to repaint. A language change calls
 * refresh again, because the empty-buffer card shows a translated label.
 */
#include "ui/dock_plotter.h"

#include "base/i18n.h"
#include "core/plot/plot_buffer.h"
#include "ui/legend.h"
#include "ui/plot_canvas.h"
#include "ui/stat_card.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace tavelo {
namespace {

// Shown wherever a series has no value yet, and on the second card when there is no data.
const QString DASH = QStringLiteral("\u2014");

// One decimal, rounded to nearest as printf does: -0.04 shows "-0.0", 24.56 shows "24.6".
QString one_decimal(double value)
{
    // Large enough for any double in fixed notation with one decimal, which can run to over three
    // hundred digits.
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(text, written.ptr - text);
}

} // namespace

DockPlotter::DockPlotter(const PlotBuffer& buffer, QWidget* parent) : PlotterBase(parent), _buffer(buffer)
{
    // A QWidget subclass paints its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(dock_background_style());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(12);
    // The canvas takes the remaining width, since it is the only item added with a stretch factor.
    _canvas = new PlotCanvas(buffer, true, this);
    layout->addWidget(_canvas, 1);

    auto* column = new QWidget(this);
    column->setFixedWidth(COLUMN_WIDTH_PX);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(_make_controls(true));
    _legend = new Legend(column);
    _card_a = new StatCard(true, column);
    _card_b = new StatCard(true, column);
    stack->addWidget(_legend);
    stack->addWidget(_card_a);
    stack->addWidget(_card_b);
    stack->addStretch(1);
    layout->addWidget(column);
    // Re-reading the buffer also re-translates the no-data label.
    on_language_changed(this, [this] { refresh(); });
}

void DockPlotter::refresh()
{
    _canvas->refresh();

    const QStringList names = _buffer.names();
    std::vector<std::pair<QString, QString>> items;
    items.reserve(static_cast<std::size_t>(names.size()));
    for (qsizetype k = 0; k < names.size(); ++k) {
        // Series k takes colour k modulo the palette size, so colours repeat once there are more
        // series than palette entries.
        items.emplace_back(names[k], QString(PLOT_COLORS[static_cast<std::size_t>(k) % PLOT_COLORS.size()]));
    }
    _legend->set_items(items);

    // With no series, the first card carries the no-data label and the second card shows dashes
    // only.
    if (names.isEmpty()) {
        _card_a->set_value(tavelo::tr(QStringLiteral("plot.no_data")), DASH);
        _card_b->set_value(DASH, DASH);
        return;
    }
    StatCard* const cards[] = {_card_a, _card_b};
    // Only the first two series get a card; with a single series the second card keeps whatever it
    // showed before.
    for (qsizetype k = 0; k < std::min<qsizetype>(2, names.size()); ++k) {
        const std::optional<double> newest = _buffer.latest(names[k]);
        // A series with no latest value shows a dash instead of a number.
        cards[k]->set_value(names[k], newest ? one_decimal(*newest) : DASH);
    }
}

} // namespace tavelo
