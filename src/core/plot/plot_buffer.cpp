/*
 * Collects numeric series from board output for the chart. feed splits chunks at CR, LF or CR LF
 * and holds an unfinished line in _carry. Each complete line passes through _end_line to _ingest,
 * which runs parse_line and appends each value to the series of its name, trimmed to the capacity.
 * start_run bumps a run counter, so each series' next value records a break, and segments cuts the
 * values at those breaks.
 */
#include "core/plot/plot_buffer.h"

#include "core/plot/plot_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace tavelo {
namespace {

// Below this decimal exponent a fractional value is written in exponent form ("1e-05").
constexpr int LOWEST_PLAIN_EXPONENT = -4;
// Enough for every digit of the largest whole double (309) and a sign.
constexpr std::size_t NUMBER_TEXT_MAX = 512;

// Whole finite values print in fixed notation with no decimals. Other values are first written in
// shortest scientific form, then rewritten in shortest fixed form when the exponent is at least
// LOWEST_PLAIN_EXPONENT. For example, 0.0001 gives "1e-04", exponent -4, so it becomes "0.0001";
// 0.00001 has exponent -5 and stays "1e-05".
void append_number(std::string& out, double value)
{
    char text[NUMBER_TEXT_MAX];
    char* const end = text + sizeof text;
    std::to_chars_result written{};
    if (std::isfinite(value) && value == std::trunc(value)) {
        if (value == 0.0) {
            out.push_back('0'); // also for -0.0
            return;
        }
        // Precision 0 prints the exact decimal value, digit by digit, however large.
        written = std::to_chars(text, end, value, std::chars_format::fixed, 0);
    } else {
        written = std::to_chars(text, end, value, std::chars_format::scientific);
        const std::string_view scientific(text, static_cast<std::size_t>(written.ptr - text));
        const std::size_t e = scientific.find('e');
        if (e != std::string_view::npos) {
            int exponent = 0;
            // The exponent's '+' is stepped over, since from_chars does not accept a leading plus.
            std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                            scientific.data() + scientific.size(), exponent);
            if (exponent >= LOWEST_PLAIN_EXPONENT) {
                written = std::to_chars(text, end, value, std::chars_format::fixed);
            }
        }
    }
    out.append(text, written.ptr);
}

} // namespace

// A capacity below 1 becomes 1, so trimming in _ingest always leaves the newest value.
PlotBuffer::PlotBuffer(int capacity) : _capacity(std::max(1, capacity)) {}

bool PlotBuffer::feed(QStringView text)
{
    bool yielded = false;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\n' && c != u'\r') {
            continue;
        }
        // _end_line is called before the ||, so every completed line is ingested even after an
        // earlier one yielded.
        yielded = _end_line(text.sliced(start, i - start)) || yielded;
        // A CR LF pair inside the chunk is one break; one split across chunks leaves an empty line.
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    const QStringView rest = text.sliced(start);
    // The unfinished remainder waits in _carry; once carry and remainder together pass
    // MAX_LINE_CHARS, both are dropped and the rest of that line is skipped until its break.
    if (!_skipping_line && !rest.isEmpty()) {
        if (_carry.size() + rest.size() > MAX_LINE_CHARS) {
            _carry.clear();
            _skipping_line = true;
        } else {
            _carry.append(rest);
        }
    }
    return yielded;
}

bool PlotBuffer::_end_line(QStringView tail)
{
    // This break ends the over-long line being skipped; it yields nothing, and the next line is
    // read normally.
    if (_skipping_line) {
        _skipping_line = false;
        return false;
    }
    if (_carry.isEmpty()) {
        return tail.size() <= MAX_LINE_CHARS && _ingest(tail);
    }
    if (_carry.size() + tail.size() > MAX_LINE_CHARS) {
        _carry.clear();
        return false;
    }
    _carry.append(tail);
    const bool yielded = _ingest(_carry);
    _carry.clear();
    return yielded;
}

bool PlotBuffer::_ingest(QStringView line)
{
    LineValues values = parse_line(line);
    for (auto& [name, value] : values) {
        std::size_t slot = _series.size();
        if (const auto it = _index.constFind(name); it != _index.cend()) {
            slot = *it;
        } else {
            _index.insert(name, slot);
            _series.push_back(PlotSeries{std::move(name), {}, {}, _run});
        }
        PlotSeries& series = _series[slot];
        // The first value of a new run records a break at the index it is about to take: with 4
        // older values, the break is 4.
        if (series.run != _run) {
            series.breaks.push_back(series.values.size());
            series.run = _run;
        }
        series.values.push_back(value);
        if (series.values.size() > static_cast<std::size_t>(_capacity)) {
            // Dropping the oldest value shifts every break down by one; a break that reaches 0 no
            // longer separates two runs and is removed.
            series.values.pop_front();
            for (std::size_t& at : series.breaks) {
                --at;
            }
            if (!series.breaks.empty() && series.breaks.front() == 0) {
                series.breaks.pop_front();
            }
        }
    }
    return !values.empty();
}

std::optional<double> PlotBuffer::latest(const QString& name) const
{
    const auto it = _index.constFind(name);
    if (it == _index.cend()) {
        return std::nullopt;
    }
    // Series enter the index only with a value, and trimming keeps at least one, so back() has an
    // element.
    return _series[*it].values.back();
}

QStringList PlotBuffer::names() const
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(_series.size()));
    for (const PlotSeries& s : _series) {
        out.append(s.name);
    }
    return out;
}

void PlotBuffer::clear()
{
    _series.clear();
    _index.clear();
    _carry.clear();
    _skipping_line = false;
}

void PlotBuffer::start_run()
{
    // A series with no value yet cannot exist, so every series has a line to break from.
    ++_run;
    _carry.clear();
    _skipping_line = false;
}

std::vector<PlotSegment> PlotSeries::segments() const
{
    std::vector<PlotSegment> out;
    std::size_t begin = 0;
    // Each break closes a segment: breaks 3 and 5 over 7 values give [0,3), [3,5) and [5,7).
    for (const std::size_t at : breaks) {
        out.push_back(PlotSegment{begin, at});
        begin = at;
    }
    if (begin < values.size()) {
        out.push_back(PlotSegment{begin, values.size()});
    }
    return out;
}

QString PlotBuffer::to_csv() const
{
    if (_series.empty()) {
        return {};
    }
    std::string out;
    std::size_t rows = 0;
    for (std::size_t k = 0; k < _series.size(); ++k) {
        if (k > 0) {
            out.push_back(',');
        }
        out += _series[k].name.toStdString();
        rows = std::max(rows, _series[k].values.size());
    }
    out.push_back('\n');
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t k = 0; k < _series.size(); ++k) {
            if (k > 0) {
                out.push_back(',');
            }
            const std::deque<double>& values = _series[k].values;
            // Cells past the end of a shorter series stay empty.
            if (row < values.size()) {
                append_number(out, values[row]);
            }
        }
        out.push_back('\n');
    }
    return QString::fromStdString(out);
}

QString format_csv_number(double value)
{
    std::string out;
    append_number(out, value);
    return QString::fromStdString(out);
}

} // namespace tavelo
