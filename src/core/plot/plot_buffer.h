#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <deque>
#include <optional>
#include <vector>

namespace tavelo {

// A stretch of a series' values drawn as one line: indices [begin, end) into its values.
struct PlotSegment
{
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const PlotSegment&, const PlotSegment&) = default;
};

// One named series, oldest value first. A series exists only once it has a value.
struct PlotSeries
{
    QString name;
    std::deque<double> values;
    // Where the values of a later run begin (ascending indices into values, each above 0): the line
    // is not drawn across them, since two runs of a program are not one measurement.
    std::deque<std::size_t> breaks;
    // The run the newest value came from.
    unsigned run = 0;

    // The values cut at the breaks, oldest first; none when there are no values.
    std::vector<PlotSegment> segments() const;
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
    // Removes every series and discards the incomplete line: the chart starts empty.
    void clear();
    // Starts a new run of a program: every series keeps its points and its place (and so its
    // colour and its legend entry), but its next point begins a new line instead of joining the
    // previous run's. The incomplete line is the previous run's and is discarded.
    void start_run();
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
    unsigned _run = 0;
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
