#pragma once

#include <QStringList>

#include <algorithm>
#include <vector>

// Small helpers the benchmark programs share.
namespace tavelo::test {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The whole number after `name` on the command line, or `fallback`.
inline int option(const QStringList& args, const QString& name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

} // namespace tavelo::test
