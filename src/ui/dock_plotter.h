#pragma once

#include "ui/plotter_base.h"

#include <QString>

namespace tavelo {

class PlotBuffer;
class PlotCanvas;
class Legend;
class StatCard;

// The chart tab of the bottom dock: the dark canvas, and at its right the buttons, the legend and
// cards with the newest values of the first two series. Shows the buffer as of the last refresh.
class DockPlotter : public PlotterBase
{
    Q_OBJECT

public:
    static constexpr int COLUMN_WIDTH_PX = 220;

    explicit DockPlotter(const PlotBuffer& buffer, QWidget* parent = nullptr);

    // Re-reads the buffer into the legend and cards and schedules a repaint of the chart.
    void refresh();

private:
    const PlotBuffer& _buffer;
    PlotCanvas* _canvas = nullptr;
    Legend* _legend = nullptr;
    StatCard* _card_a = nullptr;
    StatCard* _card_b = nullptr;
};

} // namespace tavelo
