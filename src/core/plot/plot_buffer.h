#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <optional>
#include <vector>

namespace tavelo {

// One named series, oldest value first. A series exists only once it has a value.
struct PlotSeries
{
    QString name;
    std::deque<double> values;
};

// The chart's data: numeric series parsed from the board's output, the newest `capacity` points of
// each. A plain model for the plot widgets; GUI-thread only, like everything that feeds it.
class PlotBuffer
{
public:
    static constexpr int DEFAULT_CAPACITY = 240;
    // The longest line kept while it is incomplete, in UTF-16 units (64 KiB of the ASCII text a
    // board prints). A longer line is no chart data anyone reads: it is dropped whole, wherever
    // the chunk boundaries fall, and reading resumes after its line break.
    static constexpr qsizetype MAX_LINE_CHARS = 64 * 1024;

    explicit PlotBuffer(int capacity = DEFAULT_CAPACITY);

    // Takes a chunk of board output of any size. True when a line completed by it yielded data.
    bool feed(QStringView text);

    std::optional<double> latest(const QString& name) const;
    QStringList names() const;
    void clear();
    // The whole buffer as CSV: a header of the names, then rows aligned by index. Empty without series.
    QString to_csv() const;

    int capacity() const { return _capacity; }
    // Series in the order their names were first seen.
    const std::vector<PlotSeries>& series() const { return _series; }
    // Length of the incomplete line held back until its line break arrives.
    qsizetype carry_length() const { return _carry.size(); }

private:
    bool _end_line(QStringView tail);
    bool _ingest(QStringView line);

    int _capacity = DEFAULT_CAPACITY;
    std::vector<PlotSeries> _series;
    QHash<QString, std::size_t> _index;
    QString _carry;
    // Set while the rest of an over-long line is being skipped.
    bool _skipping_line = false;
};

// A CSV cell: whole values in full ("24", "-3", "0" for -0.0, every digit of 1e21), others as the
// shortest text that reads back as the same double ("24.6", "0.0001", "1e-05").
QString format_csv_number(double value);

} // namespace tavelo
