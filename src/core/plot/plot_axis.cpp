#include "core/plot/plot_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace tavelo {
namespace {

// A step is mantissa x 10^exponent, the mantissa in tenths so that 2.5 stays a whole number.
constexpr int MANTISSAS[] = {10, 20, 25, 50};
constexpr int MANTISSA_COUNT = static_cast<int>(std::size(MANTISSAS));
// Tolerance when deciding whether a window edge lies on a grid value, in steps: the window's edges are
// computed, and 14 must not be lost because it came out as 14.000000000000002.
constexpr double EDGE_SLACK = 1e-9;
// Beyond these, fixed notation would print a label wider than the chart can spare.
constexpr double LARGEST_FIXED = 1e9;
constexpr int MOST_FIXED_DECIMALS = 6;
constexpr int MOST_DIGITS = 17; // enough to tell any two doubles apart

struct Step
{
    int mantissa = 10;
    int exponent = 0;

    double at(std::int64_t index) const
    {
        // Dividing by an exact power of ten keeps 0.2 x 3 at 0.6 rather than 0.6000000000000001.
        const double whole = static_cast<double>(index) * mantissa;
        return exponent >= 0 ? whole * std::pow(10.0, exponent) : whole / std::pow(10.0, -exponent);
    }
    double size() const { return at(1); }
    // Decimals that write every multiple exactly: 0.2 needs one, 0.25 two, 20 none.
    int decimals() const { return std::max(0, -exponent - (mantissa % 10 == 0 ? 1 : 0)); }
};

Step next(Step step)
{
    for (int k = 0; k + 1 < MANTISSA_COUNT; ++k) {
        if (MANTISSAS[k] == step.mantissa) {
            return {MANTISSAS[k + 1], step.exponent};
        }
    }
    return {MANTISSAS[0], step.exponent + 1};
}

bool neighbours_distinct(const std::vector<AxisTick>& ticks)
{
    for (std::size_t k = 1; k < ticks.size(); ++k) {
        if (ticks[k].label == ticks[k - 1].label) {
            return false;
        }
    }
    return true;
}

void write_labels(std::vector<AxisTick>& ticks, const Step& step, double magnitude)
{
    if (magnitude < LARGEST_FIXED && step.decimals() <= MOST_FIXED_DECIMALS) {
        for (AxisTick& tick : ticks) {
            tick.label = QString::number(tick.value, 'f', step.decimals());
        }
        return;
    }
    for (int digits = 2; digits <= MOST_DIGITS; ++digits) {
        for (AxisTick& tick : ticks) {
            tick.label = QString::number(tick.value, 'g', digits);
        }
        if (neighbours_distinct(ticks)) {
            return;
        }
    }
}

} // namespace

std::vector<AxisTick> axis_ticks(double low, double high)
{
    const double span = high - low;
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(span) || !(span > 0.0)) {
        return {};
    }
    // Start one decade below the step that would give exactly the most ticks, and walk up.
    Step step{MANTISSAS[0], static_cast<int>(std::floor(std::log10(span / MAX_AXIS_TICKS))) - 2};
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (;;) {
        const double size = step.size();
        first = static_cast<std::int64_t>(std::ceil(low / size - EDGE_SLACK));
        last = static_cast<std::int64_t>(std::floor(high / size + EDGE_SLACK));
        if (last - first + 1 <= MAX_AXIS_TICKS) {
            break;
        }
        step = next(step);
    }
    std::vector<AxisTick> ticks;
    for (std::int64_t i = first; i <= last; ++i) {
        ticks.push_back(AxisTick{step.at(i), {}});
    }
    write_labels(ticks, step, std::max(std::abs(low), std::abs(high)));
    return ticks;
}

} // namespace tavelo
