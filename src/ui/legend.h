#pragma once

#include <QLabel>
#include <QString>

#include <utility>
#include <vector>

namespace tavelo {

// The chart's legend: one coloured square and name per series, as rich text; "—" with no series.
class Legend : public QLabel
{
    Q_OBJECT

public:
    explicit Legend(QWidget* parent = nullptr);

    // (series name, colour text) pairs, in the chart's order.
    void set_items(const std::vector<std::pair<QString, QString>>& items);
};

} // namespace tavelo
