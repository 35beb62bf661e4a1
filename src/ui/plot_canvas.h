#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>

namespace tavelo {

class PlotBuffer;

// The painted chart of a PlotBuffer: every series scaled to the full plot area on its own, the grid
// labelled from the first series. Reads the buffer only while painting; never changes it.
class PlotCanvas : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MIN_HEIGHT_PX = 120;
    // Plot-area margins inside the widget.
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
    // Looked up again on a language change, not at every paint.
    QString _hint;
};

// The five grid labels, top to bottom, for the first series' values: its maximum down to its minimum
// in quarters (a range narrower than 1e-6 is widened to 1), each rounded to a whole number, ties to
// even.
QStringList scale_labels(const std::deque<double>& first_series);

} // namespace tavelo
