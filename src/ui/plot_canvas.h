#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>

namespace tavelo {

class PlotBuffer;

// The painted chart of a PlotBuffer: every series scaled to the full plot area on its own, the grid
// at round values of the first series, so that its labels read true for that series. A series' line
// is broken where a new run began. Reads the buffer only while painting; never changes it.
class PlotCanvas : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MIN_HEIGHT_PX = 120;
    // Plot-area margins inside the widget; the left one grows when the scale's labels need more.
    static constexpr int LEFT_PX = 36;
    static constexpr int RIGHT_PX = 10;
    static constexpr int TOP_PX = 10;
    static constexpr int BOTTOM_PX = 18;

    explicit PlotCanvas(const PlotBuffer& buffer, bool dark = false, QWidget* parent = nullptr);

    // Schedules a repaint; bursts of calls cost one paint.
    void refresh() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PlotBuffer& _buffer;
    bool _dark = false;
    // Looked up once: the widgets take their texts when they are built.
    QString _hint;
};

// The values a series is drawn between, bottom to top of the plot area: its extremes with a margin of
// 12 % of its span (a span of 0 counts as 1), so its line never runs along the frame.
struct ValueWindow
{
    double low = 0.0;
    double high = 1.0;
};
ValueWindow value_window(const std::deque<double>& values);

// The grid labels, top to bottom, for the first series' values: the round values inside its window.
QStringList scale_labels(const std::deque<double>& first_series);

} // namespace tavelo
