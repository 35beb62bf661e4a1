#pragma once

#include <QString>

#include <vector>

namespace tavelo {

// One labelled grid value of a chart's vertical scale.
struct AxisTick
{
    double value = 0.0;
    QString label;
};

// The grid of a value window [low, high]: the multiples of one "nice" step (1, 2, 2.5 or 5 times a
// power of ten) that fall inside the window, the smallest such step that gives at most MAX_AXIS_TICKS
// of them, in ascending order. Labels carry as many decimals as the step needs, so neighbouring labels
// always read differently ("14.0", "14.2", ...). An empty or non-finite window has no grid.
inline constexpr int MAX_AXIS_TICKS = 6;
std::vector<AxisTick> axis_ticks(double low, double high);

} // namespace tavelo
