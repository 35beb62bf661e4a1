/*
 * Classifies one line of flashing-tool output. Write progress is tried first, then erase progress,
 * then each STEPS row in table order, all against the trimmed line. The first match yields a
 * ToolLine with a message key and its captures under the row's placeholder names. A line that
 * matches nothing comes back as Kind::OTHER, with an empty message and percent -1. Every pattern
 * is compiled once, in a function-local static.
 */
#include "core/firmware/tool_line.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace tavelo {

namespace {

// One row of STEPS: a regular expression, the message key it yields, and the placeholder names
// given to capture groups 1, 2, … in order.
struct Pattern
{
    const char* expression;
    const char* key;
    // The names of the captures, in order, as the message's placeholders; the rest are null.
    std::array<const char*, 4> names;
};

// The steps of a run, as tavelo-flash and the chip maker's tool print them. Anchored at both ends:
// a line that only looks like one of them stays the tool's own.
const Pattern STEPS[] = {
    {R"(^(tavelo-flash|esptool(?:\.py)?) v(\S+)$)", "flash.line_tool", {"tool", "version"}},
    {R"(^Serial port (\S+)$)", "flash.line_port", {"port"}},
    {R"(^Connecting\.*$)", "flash.line_connecting", {}},
    {R"(^Detecting chip type\.\.\.\s*(\S+)$)", "flash.line_detecting", {"chip"}},
    {R"(^Chip is (\S.*)$)", "flash.line_chip", {"chip"}},
    {R"(^Features: (.+)$)", "flash.line_features", {"value"}},
    {R"(^Crystal is (\S+)$)", "flash.line_crystal", {"value"}},
    {R"(^MAC: ([0-9a-fA-F:]+)$)", "flash.line_mac", {"value"}},
    {R"(^Uploading stub\.\.\.$)", "flash.line_stub", {}},
    {R"(^Running stub\.\.\.$)", "flash.line_stub_start", {}},
    {R"(^Stub running\.\.\.$)", "flash.line_stub_running", {}},
    {R"(^Changing baud rate to (\d+)$)", "flash.line_baud", {"rate"}},
    {R"(^Changed\.$)", "flash.line_baud_changed", {}},
    {R"(^Configuring flash size\.\.\.$)", "flash.line_flash_size", {}},
    {R"(^(?:Auto-)?[Dd]etected flash size: (\S+)$)", "flash.line_detected_size", {"size"}},
    {R"(^Manufacturer: (\S+)$)", "flash.line_manufacturer", {"value"}},
    {R"(^Device: (\S+)$)", "flash.line_device", {"value"}},
    {R"(^Erasing flash \(this may take a while\)\.\.\.$)", "flash.line_erasing", {}},
    {R"(^Chip erase completed successfully in ([\d.]+) ?s$)", "flash.line_erased", {"seconds"}},
    {R"(^Compressed (\d+) bytes to (\d+)\.\.\.$)", "flash.line_compressed", {"size", "compressed"}},
    {R"(^Wrote (\d+) bytes \((\d+) compressed\) at (0x[0-9a-fA-F]+) in ([\d.]+) seconds.*$)",
     "flash.line_wrote",
     {"size", "compressed", "address", "seconds"}},
    {R"(^Hash of data verified\.$)", "flash.line_verified", {}},
    {R"(^Leaving\.\.\.$)", "flash.line_leaving", {}},
    {R"(^Hard resetting via RTS pin\.\.\.$)", "flash.line_reset", {}},
};

// "Writing at 0x00010000... (25 %)" and the newer bar form "Writing at 0x00010000 [==>   ] 25.0% ...".
const QRegularExpression& write_progress()
{
    // Group 1 is the address and group 2 the percentage. The bracketed bar and the opening
    // parenthesis are both optional, so both forms above match. The pattern is not anchored at the
    // end, so text after '%' is allowed.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^Writing at (0x[0-9a-fA-F]+)\.*\s*(?:\[[^\]]*\]\s*)?\(?(\d+(?:\.\d+)?)\s?%)"));
    return pattern;
}

const QRegularExpression& erase_progress()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^Erasing\.*\s*\(?(\d+(?:\.\d+)?)\s?%)"));
    return pattern;
}

// The value is floored, then clamped into 0..100, so "99.9" gives 99 rather than 100. A text that
// is no number reads as 0.
int whole_percent(const QString& text)
{
    return qBound(0, int(std::floor(text.toDouble())), 100);
}

} // namespace

ToolLine read_tool_line(const QString& line)
{
    const QString text = line.trimmed();
    ToolLine result;
    if (const QRegularExpressionMatch match = write_progress().match(text); match.hasMatch()) {
        result.kind = ToolLine::Kind::WRITE_PROGRESS;
        result.percent = whole_percent(match.captured(2));
        result.message = {
            QStringLiteral("flash.line_writing"),
            {{QStringLiteral("address"), match.captured(1)}, {QStringLiteral("percent"), result.percent}}};
        return result;
    }
    if (const QRegularExpressionMatch match = erase_progress().match(text); match.hasMatch()) {
        result.kind = ToolLine::Kind::ERASE_PROGRESS;
        result.percent = whole_percent(match.captured(1));
        result.message = {QStringLiteral("flash.line_erase_progress"),
                          {{QStringLiteral("percent"), result.percent}}};
        return result;
    }
    // These are compiled in STEPS order, so entry i here is row i of STEPS; the loop below relies
    // on that.
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> compiled;
        for (const Pattern& step : STEPS) {
            compiled.append(QRegularExpression(QString::fromLatin1(step.expression)));
        }
        return compiled;
    }();
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch match = patterns[i].match(text);
        if (!match.hasMatch()) {
            continue;
        }
        result.kind = ToolLine::Kind::STEP;
        result.message.key = QString::fromLatin1(STEPS[i].key);
        // Captures are numbered from 1, and only non-null names consume one. For example {"size",
        // "compressed", "address", "seconds"} takes groups 1 to 4 in that order.
        int capture = 1;
        for (const char* name : STEPS[i].names) {
            if (name) {
                result.message.args.insert(QString::fromLatin1(name), match.captured(capture++));
            }
        }
        return result;
    }
    return result;
}

} // namespace tavelo
