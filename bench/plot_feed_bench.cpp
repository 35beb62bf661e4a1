// Throughput of the chart's input path: typical board output fed in serial-sized chunks, a stream of
// one never-ending line (past the carry bound the buffer only skips it), the parser on the longest
// lines it still reads, and the CSV export of a full buffer.
#include "core/plot/plot_buffer.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

using tavelo::PlotBuffer;

namespace {

constexpr qsizetype CHUNK_CHARS = 64; // what one serial read typically hands over
constexpr int ROUNDS = 3;

QString typical_output(qsizetype target_chars, qsizetype* lines)
{
    const QString samples[] = {
        "temp: 24.6 hum: 61.25\r\n", "12.5 13.4 -17\r\n",     "Reading sensor 3 of 8...\r\n",
        "x=1, y=-2.5, z=0.001\r\n",  "Температура: 21.5\r\n",
    };
    QString out;
    *lines = 0;
    while (out.size() < target_chars) {
        out += samples[*lines % 5];
        ++*lines;
    }
    return out;
}

double feed_in_chunks(PlotBuffer& buffer, const QString& text)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < text.size(); at += CHUNK_CHARS) {
        buffer.feed(QStringView(text).mid(at, CHUNK_CHARS));
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main()
{
    qsizetype lines = 0;
    const QString text = typical_output(8 * 1024 * 1024, &lines);
    for (int round = 0; round < ROUNDS; ++round) {
        PlotBuffer buffer;
        const double seconds = feed_in_chunks(buffer, text);
        std::printf(
            "typical output: %.1f MiB chars in %lld-char chunks: %.3f s, %.1f Mchars/s, %.2f Mlines/s\n",
            text.size() / 1048576.0, static_cast<long long>(CHUNK_CHARS), seconds,
            text.size() / seconds / 1e6, lines / seconds / 1e6);
    }

    // One line that never ends: the parser never sees it; past MAX_LINE_CHARS the buffer drops the
    // carry and skips to the next line break. This is the skip path's speed.
    const QString endless(8 * 1024 * 1024, u'w');
    for (int round = 0; round < ROUNDS; ++round) {
        PlotBuffer buffer;
        const double seconds = feed_in_chunks(buffer, endless);
        std::printf("endless line (skip path, no parsing): %.1f Mchars/s, carry held %lld chars at the end\n",
                    endless.size() / seconds / 1e6, static_cast<long long>(buffer.carry_length()));
    }

    // The longest lines still read (MAX_LINE_CHARS before the line break), parsed in one go: one
    // word with no pair in it, and the parser's worst case, pairs with distinct names from end to end
    // (every name goes through the collector's index and every value through the number reader).
    QString pairs;
    for (int k = 0;; ++k) {
        const QString pair = QStringLiteral("n%1: %1 ").arg(k);
        if (pairs.size() + pair.size() > PlotBuffer::MAX_LINE_CHARS) {
            break;
        }
        pairs += pair;
    }
    const struct
    {
        const char* what;
        QString line;
    } longest_lines[] = {
        {"one word", QString(PlotBuffer::MAX_LINE_CHARS, u'a')},
        {"distinct pairs (parser's worst case)", pairs},
    };
    for (const auto& longest : longest_lines) {
        const QString line = longest.line + u'\n';
        PlotBuffer buffer;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100; ++i) {
            buffer.feed(line);
        }
        std::printf("longest line, %s (%lld chars): parsed in %.3f ms each, %zu series\n", longest.what,
                    static_cast<long long>(longest.line.size()), timer.nsecsElapsed() / 100 / 1e6,
                    buffer.series().size());
    }

    PlotBuffer full;
    for (int i = 0; i < PlotBuffer::DEFAULT_CAPACITY; ++i) {
        full.feed(QStringLiteral("a: %1 b: %2 c: %3 d: %4\n").arg(i).arg(i * 0.1).arg(-i).arg(1.0 / (i + 1)));
    }
    QElapsedTimer timer;
    timer.start();
    qsizetype size = 0;
    for (int i = 0; i < 100; ++i) {
        size += full.to_csv().size();
    }
    std::printf("to_csv of 4 full series: %.3f ms each (%lld chars)\n", timer.nsecsElapsed() / 100 / 1e6,
                static_cast<long long>(size / 100));
    return 0;
}
