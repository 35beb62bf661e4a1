#include "core/plot/plot_axis.h"
#include "core/plot/plot_buffer.h"
#include "core/plot/plot_parse.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

using namespace tavelo;

// Readable failure messages for names and lines.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct LineCase
{
    QString line;
    LineValues expected;
};

std::vector<double> values_of(const PlotBuffer& buffer, const QString& name)
{
    for (const PlotSeries& s : buffer.series()) {
        if (s.name == name) {
            return {s.values.begin(), s.values.end()};
        }
    }
    return {};
}

QString repeated(QChar c, qsizetype n)
{
    return QString(n, c);
}

} // namespace

TEST(ParseLine, TableOfLines)
{
    const QString huge = repeated(u'9', 400);
    // Seventeen names, then the fourth and the last again: past sixteen names the look-up is an
    // index, which must still give a repeated name its first position and its later value.
    QString many_names;
    LineValues many_values;
    for (int k = 0; k < 17; ++k) {
        many_names += QStringLiteral("n%1: %1 ").arg(k);
        many_values.emplace_back(QStringLiteral("n%1").arg(k), k == 3 ? 99 : k == 16 ? 77 : k);
    }
    many_names += QStringLiteral("n3: 99 n16: 77");
    const std::vector<LineCase> cases = {
        {many_names, many_values},
        {"temp: 24.6", {{"temp", 24.6}}},
        {"x=1, y=-2.5", {{"x", 1}, {"y", -2.5}}},
        {"Temp = 20", {{"Temp", 20}}},
        {"temp: 24.6 61", {{"temp", 24.6}}},
        {"24.6 61", {{"ch1", 24.6}, {"ch2", 61}}},
        {"1,2;3", {{"ch1", 1}, {"ch2", 2}, {"ch3", 3}}},
        {"1-2", {{"ch1", 1}, {"ch2", -2}}},
        {"1.2.3", {{"ch1", 1.2}, {"ch2", 3}}},
        {".5", {{"ch1", 5}}},
        {"+5", {{"ch1", 5}}},
        {"  \t-3 ;  ", {{"ch1", -3}}},
        {"12:30:45", {}},
        {"value 5", {}},
        {"1e5", {}},
        {"t=1e3", {{"t", 1}}},
        {"ab cd: 5", {{"cd", 5}}},
        {"Ёлка: 5", {{"лка", 5}}},
        {"темп1: 7", {{"темп1", 7}}},
        {"a: 1 a: 2", {{"a", 2}}},
        {"a: 1 b: 2 a: 3", {{"a", 3}, {"b", 2}}},
        {"a:1b:2", {{"a", 1}, {"b", 2}}},
        {"a: b: 5", {{"b", 5}}},
        {"a: +5", {}},
        {"v: .5", {}},
        {"Hello world", {}},
        {"", {}},
        {"-", {}},
        {" \t ", {}},
        // Digits of any script count inside a pair, but a bare line must be ASCII.
        {QString::fromUtf8("t: \u0664\u0662.\u0665"), {{"t", 42.5}}},
        {QString::fromUtf8("\u0664\u0662"), {}},
        // Outside the Basic Multilingual Plane: a bold digit five, a bold capital A in a name.
        {QString::fromUtf8("v: \U0001D7D3"), {{"v", 5}}},
        {QString::fromUtf8("a\U0001D400: 1"), {{QString::fromUtf8("a\U0001D400"), 1}}},
        {QString::fromUtf8("x:\u00a01"), {{"x", 1}}},
        // A value beyond a double is left out; the rest of the line still counts, positions stay.
        {"big: " + huge + " small: 2", {{"small", 2}}},
        {"1 " + huge + " 3", {{"ch1", 1}, {"ch3", 3}}},
        {"tiny: 0." + repeated(u'0', 400) + "1", {{"tiny", 0}}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(parse_line(c.line), c.expected) << c.line.left(60).toStdString();
    }
}

TEST(ParseLine, NegativeZeroKeepsItsSign)
{
    const LineValues values = parse_line(u"a: -0");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(std::signbit(values[0].second));
}

// The scanner must mean exactly what the documented patterns mean. Random lines over an alphabet of
// the characters that matter are read both ways; QRegularExpression with Unicode properties is the
// reference (the alphabet avoids the marks and connector punctuation where PCRE versions differ).
TEST(ParseLine, AgreesWithTheDocumentedPatterns)
{
    const QString alphabet = QString::fromUtf8("abZ_яЖЁёx0129\u0663 \t\u00a0:=-+.,;e");
    const QRegularExpression pair_re(QString::fromUtf16(PAIR_PATTERN),
                                     QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression num_re(QString::fromUtf16(NUMBER_PATTERN),
                                    QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpression bare_re(
        QRegularExpression::anchoredPattern(QString::fromUtf16(BARE_NUMBERS_PATTERN)),
        QRegularExpression::UseUnicodePropertiesOption);
    const auto number = [](const QString& text) {
        QString ascii;
        for (QChar c : text) {
            ascii += c.isDigit() ? QChar(u'0' + c.digitValue()) : c;
        }
        return ascii.toDouble();
    };

    QRandomGenerator random(20240611);
    int with_pairs = 0;
    int with_numbers = 0;
    for (int n = 0; n < 20000; ++n) {
        QString line;
        const int length = random.bounded(24);
        for (int i = 0; i < length; ++i) {
            line += alphabet[random.bounded(alphabet.size())];
        }
        LineValues expected;
        for (auto it = pair_re.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            auto known = std::find_if(expected.begin(), expected.end(),
                                      [&](const auto& p) { return p.first == m.captured(1); });
            if (known != expected.end()) {
                known->second = number(m.captured(2));
            } else {
                expected.emplace_back(m.captured(1), number(m.captured(2)));
            }
        }
        if (!expected.empty()) {
            ++with_pairs;
        } else if (bare_re.match(line.trimmed()).hasMatch()) {
            int position = 0;
            for (auto it = num_re.globalMatch(line); it.hasNext();) {
                expected.emplace_back(QStringLiteral("ch%1").arg(++position), number(it.next().captured()));
            }
            with_numbers += expected.empty() ? 0 : 1;
        }
        ASSERT_EQ(parse_line(line), expected) << line.toStdString();
    }
    // The generator must actually reach both kinds of data line.
    EXPECT_GT(with_pairs, 1000);
    EXPECT_GT(with_numbers, 100);
}

TEST(PlotBufferFeed, LineSplitAcrossChunksAndSplitCrLf)
{
    PlotBuffer buffer;
    EXPECT_FALSE(buffer.feed(u"te"));
    EXPECT_TRUE(buffer.feed(u"mp: 1\r"));
    EXPECT_FALSE(buffer.feed(u"\n")); // the second half of a split CR LF is an empty line
    EXPECT_EQ(buffer.names(), QStringList{"temp"});
    EXPECT_EQ(values_of(buffer, "temp"), std::vector<double>{1});
    EXPECT_EQ(buffer.carry_length(), 0);
}

TEST(PlotBufferFeed, CarriageReturnsEndLines)
{
    PlotBuffer buffer;
    EXPECT_TRUE(buffer.feed(u"1\r2\r"));
    EXPECT_EQ(values_of(buffer, "ch1"), (std::vector<double>{1, 2}));

    PlotBuffer crlf;
    EXPECT_TRUE(crlf.feed(u"a: 1\r\nb: 2\r\nhello\r\n3 4\n"));
    EXPECT_EQ(crlf.names(), (QStringList{"a", "b", "ch1", "ch2"}));
    EXPECT_EQ(values_of(crlf, "ch2"), std::vector<double>{4});
}

TEST(PlotBufferFeed, OnlyCompleteLinesCountAndTextChangesNothing)
{
    PlotBuffer buffer;
    EXPECT_FALSE(buffer.feed(u"Hello world\n\n"));
    EXPECT_TRUE(buffer.series().empty());
    EXPECT_FALSE(buffer.feed(u"a: 5")); // incomplete: nothing yet
    EXPECT_FALSE(buffer.latest("a").has_value());
    EXPECT_TRUE(buffer.feed(u"\nnot data\n"));
    EXPECT_EQ(buffer.latest("a"), 5.0);
    EXPECT_FALSE(buffer.latest("b").has_value());
}

TEST(PlotBufferFeed, SeriesKeepFirstSeenOrderAndBareNumbersJoinTheSameMap)
{
    PlotBuffer buffer;
    buffer.feed(u"b: 1 a: 2\n7 8\na: 3\n9\n");
    EXPECT_EQ(buffer.names(), (QStringList{"b", "a", "ch1", "ch2"}));
    EXPECT_EQ(values_of(buffer, "a"), (std::vector<double>{2, 3}));
    EXPECT_EQ(values_of(buffer, "ch1"), (std::vector<double>{7, 9}));
    EXPECT_EQ(buffer.latest("ch2"), 8.0);
}

TEST(PlotBufferFeed, EachSeriesKeepsItsNewestCapacityPoints)
{
    PlotBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 240);
    buffer.feed(u"other: -1\n");
    for (int i = 1; i <= 241; ++i) {
        buffer.feed(QStringLiteral("a: %1\n").arg(i));
    }
    const std::vector<double> a = values_of(buffer, "a");
    ASSERT_EQ(a.size(), 240u);
    EXPECT_EQ(a.front(), 2);
    EXPECT_EQ(a.back(), 241);
    EXPECT_EQ(values_of(buffer, "other"), std::vector<double>{-1});

    PlotBuffer small(3);
    small.feed(u"1\n2\n3\n4\n5\n");
    EXPECT_EQ(values_of(small, "ch1"), (std::vector<double>{3, 4, 5}));
}

TEST(PlotBufferFeed, OverlongLineIsDroppedWholeAndReadingResumes)
{
    // The same over-long line, fed in small pieces or in one chunk, yields nothing, and the carry
    // never grows past the bound.
    const QString noise = repeated(u'x', PlotBuffer::MAX_LINE_CHARS);
    PlotBuffer pieces;
    pieces.feed(u"a: 1 ");
    for (qsizetype at = 0; at < noise.size(); at += 1000) {
        pieces.feed(QStringView(noise).mid(at, 1000));
        ASSERT_LE(pieces.carry_length(), PlotBuffer::MAX_LINE_CHARS);
    }
    pieces.feed(u"more noise without a break");
    EXPECT_EQ(pieces.carry_length(), 0);
    EXPECT_TRUE(pieces.feed(u" a: 2\nb: 3\n"));
    EXPECT_EQ(pieces.names(), QStringList{"b"});

    PlotBuffer whole;
    EXPECT_TRUE(whole.feed(QString("a: 1 ") + noise + "\nb: 3\n"));
    EXPECT_EQ(whole.names(), QStringList{"b"});

    // A line of exactly the bound still counts, however it is split.
    const QString longest = repeated(u' ', PlotBuffer::MAX_LINE_CHARS - 4) + "c: 4";
    PlotBuffer edge;
    edge.feed(QStringView(longest).first(10));
    edge.feed(QStringView(longest).sliced(10));
    EXPECT_EQ(edge.carry_length(), PlotBuffer::MAX_LINE_CHARS);
    EXPECT_TRUE(edge.feed(u"\n"));
    EXPECT_EQ(edge.latest("c"), 4.0);
}

TEST(PlotBufferFeed, ClearForgetsSeriesAndTheIncompleteLine)
{
    PlotBuffer buffer;
    buffer.feed(u"a: 1\nb: 2");
    buffer.clear();
    EXPECT_FALSE(buffer.feed(u"\n"));
    EXPECT_TRUE(buffer.series().empty());
    EXPECT_TRUE(buffer.names().isEmpty());
    EXPECT_FALSE(buffer.latest("a").has_value());
    EXPECT_TRUE(buffer.feed(u"a: 3\n"));
    EXPECT_EQ(values_of(buffer, "a"), std::vector<double>{3});
}

std::vector<PlotSegment> segments_of(const PlotBuffer& buffer, const QString& name)
{
    for (const PlotSeries& s : buffer.series()) {
        if (s.name == name) {
            return s.segments();
        }
    }
    return {};
}

TEST(PlotBufferRuns, ANewRunBreaksEveryLineAndKeepsEverySeries)
{
    PlotBuffer buffer;
    buffer.feed(u"temp: 1\ntemp: 2 hum: 5\n");
    EXPECT_EQ(segments_of(buffer, "temp"), (std::vector<PlotSegment>{{0, 2}}));

    buffer.start_run();
    buffer.feed(u"temp: 3\ntemp: 4\nnew: 7\n");
    EXPECT_EQ(values_of(buffer, "temp"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(segments_of(buffer, "temp"), (std::vector<PlotSegment>{{0, 2}, {2, 4}}));
    // A series the new run does not print stays, unbroken, in its place; one it starts has no break.
    EXPECT_EQ(buffer.names(), (QStringList{"temp", "hum", "new"}));
    EXPECT_EQ(segments_of(buffer, "hum"), (std::vector<PlotSegment>{{0, 1}}));
    EXPECT_EQ(segments_of(buffer, "new"), (std::vector<PlotSegment>{{0, 1}}));

    // Runs that printed nothing leave one break, not several; a series silent for a run breaks
    // from where it stopped.
    buffer.start_run();
    buffer.start_run();
    buffer.feed(u"temp: 5 hum: 6\n");
    EXPECT_EQ(segments_of(buffer, "temp"), (std::vector<PlotSegment>{{0, 2}, {2, 4}, {4, 5}}));
    EXPECT_EQ(segments_of(buffer, "hum"), (std::vector<PlotSegment>{{0, 1}, {1, 2}}));
    // The export still lists every value.
    EXPECT_EQ(buffer.to_csv(), "temp,hum,new\n1,5,7\n2,6,\n3,,\n4,,\n5,,\n");
}

TEST(PlotBufferRuns, ThePreviousRunsUnfinishedLineIsDropped)
{
    PlotBuffer buffer;
    buffer.feed(u"temp: 9");
    buffer.start_run();
    // Joined, this would read "temp: 97".
    EXPECT_TRUE(buffer.feed(u"7\n"));
    EXPECT_EQ(buffer.names(), QStringList{"ch1"});
    EXPECT_EQ(buffer.latest("ch1"), 7.0);
}

TEST(PlotBufferRuns, BreaksMoveWithTheOldestPoints)
{
    PlotBuffer buffer(4);
    buffer.feed(u"1\n2\n");
    buffer.start_run();
    buffer.feed(u"3\n");
    buffer.start_run();
    buffer.feed(u"4\n5\n");
    // 1 is gone: [2 | 3 | 4 5].
    EXPECT_EQ(values_of(buffer, "ch1"), (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(segments_of(buffer, "ch1"), (std::vector<PlotSegment>{{0, 1}, {1, 2}, {2, 4}}));
    buffer.feed(u"6\n");
    EXPECT_EQ(segments_of(buffer, "ch1"), (std::vector<PlotSegment>{{0, 1}, {1, 4}}));
    buffer.feed(u"7\n8\n");
    // Only the last run is left, and with it no break.
    EXPECT_EQ(segments_of(buffer, "ch1"), (std::vector<PlotSegment>{{0, 4}}));
    EXPECT_TRUE(buffer.series().front().breaks.empty());
}

TEST(PlotBufferRuns, ClearAfterRunsStartsFromNothing)
{
    PlotBuffer buffer;
    buffer.feed(u"a: 1\n");
    buffer.start_run();
    buffer.feed(u"a: 2\nb: 3");
    buffer.clear();
    EXPECT_TRUE(buffer.series().empty());
    EXPECT_EQ(buffer.to_csv(), "");
    buffer.feed(u"a: 4\n");
    EXPECT_EQ(segments_of(buffer, "a"), (std::vector<PlotSegment>{{0, 1}}));
}

TEST(PlotAxis, StepsAreNiceAndLabelsDistinctForAnyWindow)
{
    // Windows of every size and place: the ticks are the multiples of one step of 1, 2, 2.5 or
    // 5 x 10^k inside the window, 3 to 6 of them, no two labels alike.
    QRandomGenerator random(20240522);
    for (int trial = 0; trial < 2000; ++trial) {
        const double scale = std::pow(10.0, random.bounded(-8, 13));
        const double low = (random.generateDouble() * 2 - 1) * scale * random.bounded(1, 1000);
        const double high = low + scale * (0.01 + random.generateDouble());
        const std::vector<AxisTick> ticks = axis_ticks(low, high);
        ASSERT_GE(ticks.size(), 3u) << low << ' ' << high;
        ASSERT_LE(ticks.size(), static_cast<std::size_t>(MAX_AXIS_TICKS)) << low << ' ' << high;
        // The step, measured between the first two ticks and snapped to the nice value it must be.
        const double measured = ticks[1].value - ticks[0].value;
        const double decade = std::pow(10.0, std::floor(std::log10(measured)));
        double step = 0;
        for (double mantissa : {1.0, 2.0, 2.5, 5.0, 10.0}) {
            if (std::abs(measured / decade - mantissa) < 1e-6) {
                step = mantissa * decade;
            }
        }
        ASSERT_GT(step, 0) << measured;
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_GE(ticks[k].value, low - step * 1e-6);
            EXPECT_LE(ticks[k].value, high + step * 1e-6);
            const double multiple = ticks[k].value / step;
            EXPECT_NEAR(multiple, std::round(multiple), 1e-9 * std::max(1.0, std::abs(multiple)));
            if (k > 0) {
                EXPECT_NE(ticks[k].label, ticks[k - 1].label) << low << ' ' << high;
                EXPECT_NEAR(ticks[k].value - ticks[k - 1].value, step, step * 1e-6);
            }
        }
    }
    EXPECT_TRUE(axis_ticks(1, 1).empty());
    EXPECT_TRUE(axis_ticks(2, 1).empty());
    EXPECT_TRUE(axis_ticks(-1e308, 1e308).empty());
}

TEST(PlotCsv, NumberFormatting)
{
    const std::vector<std::pair<double, QString>> cases = {
        {24, "24"},
        {-3, "-3"},
        {-0.0, "0"},
        {1e21, "1000000000000000000000"},
        {std::ldexp(1.0, 70), "1180591620717411303424"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {-2.5e-10, "-2.5e-10"},
        {0.0001, "0.0001"},
        {0.000123, "0.000123"},
        {123456.789, "123456.789"},
        {24.6, "24.6"},
        {-2.5, "-2.5"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_csv_number(value), text) << value;
    }
}

TEST(PlotCsv, LayoutAlignsRowsByIndex)
{
    PlotBuffer buffer;
    buffer.feed(u"a: 1 b: 10.5\na: 2\na: 3\n");
    EXPECT_EQ(buffer.to_csv(), "a,b\n1,10.5\n2,\n3,\n");

    PlotBuffer later;
    later.feed(u"a: 1\na: 0.00001 b: -0\n");
    EXPECT_EQ(later.to_csv(), "a,b\n1,0\n1e-05,\n");

    PlotBuffer cyrillic;
    cyrillic.feed(u"темп: 7\n");
    EXPECT_EQ(cyrillic.to_csv(), QString::fromUtf8("темп\n7\n"));
}

TEST(PlotCsv, EmptyBufferExportsNothing)
{
    PlotBuffer buffer;
    EXPECT_EQ(buffer.to_csv(), QString());
    buffer.feed(u"only text\npartial: 1");
    EXPECT_EQ(buffer.to_csv(), QString());
}
