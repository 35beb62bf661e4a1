#include "core/plot/plot_parse.h"

#include <QChar>
#include <QHash>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace tavelo {
namespace {

// One code point of the line and the number of UTF-16 units it takes. A lone surrogate stands for
// itself; it is neither a letter, a digit nor white space, so it simply never matches.
struct CodePoint
{
    char32_t value = 0;
    qsizetype units = 1;
};

CodePoint code_point_at(QStringView s, qsizetype i)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, s[i + 1]), 2};
    }
    return {c.unicode(), 1};
}

// \w: a letter or a number of any script, or the underscore.
bool is_word(char32_t c)
{
    return c == u'_' || QChar::isLetterOrNumber(c);
}

// \d: a decimal digit of any script.
bool is_digit(char32_t c)
{
    return QChar::isDigit(c);
}

// \s: Unicode white space. The information separators U+001C..U+001F count as white space for the
// pattern language this grammar is written in, though Qt does not list them.
bool is_space(char32_t c)
{
    return QChar::isSpace(c) || (c >= 0x1c && c <= 0x1f);
}

// The first character of a name: ASCII letter, Cyrillic U+0410..U+044F (no Ё/ё), underscore.
bool is_name_start(char32_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x0410 && c <= 0x044f) || c == u'_';
}

qsizetype skip_spaces(QStringView s, qsizetype i)
{
    while (i < s.size()) {
        const CodePoint cp = code_point_at(s, i);
        if (!is_space(cp.value)) {
            break;
        }
        i += cp.units;
    }
    return i;
}

// Length in UTF-16 units of the run of decimal digits at i (0 when there is none); appends the
// digits' ASCII values to `ascii`.
qsizetype take_digits(QStringView s, qsizetype i, std::string& ascii)
{
    const qsizetype start = i;
    while (i < s.size()) {
        const CodePoint cp = code_point_at(s, i);
        if (!is_digit(cp.value)) {
            break;
        }
        ascii.push_back(static_cast<char>('0' + QChar::digitValue(cp.value)));
        i += cp.units;
    }
    return i - start;
}

// Matches "-?\d+(?:\.\d+)?" at i. On success returns the end of the match and leaves the number in
// `ascii` as plain ASCII text; otherwise returns nothing.
std::optional<qsizetype> match_number(QStringView s, qsizetype i, std::string& ascii)
{
    ascii.clear();
    qsizetype j = i;
    if (j < s.size() && s[j] == u'-') {
        ascii.push_back('-');
        ++j;
    }
    const qsizetype whole = take_digits(s, j, ascii);
    if (whole == 0) {
        return std::nullopt;
    }
    j += whole;
    if (j + 1 < s.size() && s[j] == u'.') {
        const std::size_t mark = ascii.size();
        ascii.push_back('.');
        const qsizetype fraction = take_digits(s, j + 1, ascii);
        if (fraction > 0) {
            j += 1 + fraction;
        } else {
            ascii.resize(mark);
        }
    }
    return j;
}

// Converts a matched number. A value beyond the range of a double has no place on a chart (it would
// be infinite), so it yields nothing; one too small to represent reads as zero.
std::optional<double> to_double(const std::string& ascii)
{
    double value = 0.0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec == std::errc()) {
        return value;
    }
    if (ec == std::errc::result_out_of_range) {
        const bool negative = ascii.front() == '-';
        const std::size_t point = ascii.find('.');
        const std::size_t whole_end = point == std::string::npos ? ascii.size() : point;
        const bool whole_is_zero =
            ascii.find_first_not_of('0', negative ? 1 : 0) >= whole_end; // underflow, not overflow
        if (whole_is_zero) {
            return negative ? -0.0 : 0.0;
        }
    }
    return std::nullopt;
}

// Collects a line's values: a name seen before keeps its first position and takes the later value.
// Lines carry a handful of names, so a linear look-up wins; an index takes over for lines with very
// many names, so that a pathological line stays linear.
class Collector
{
public:
    explicit Collector(LineValues& out) : _out(out) {}

    void put(QString name, double value)
    {
        if (_out.size() < INDEX_FROM_NAMES) {
            for (auto& [known, old] : _out) {
                if (known == name) {
                    old = value;
                    return;
                }
            }
        } else {
            if (_index.isEmpty()) {
                for (std::size_t k = 0; k < _out.size(); ++k) {
                    _index.insert(_out[k].first, k);
                }
            }
            if (const auto it = _index.constFind(name); it != _index.cend()) {
                _out[*it].second = value;
                return;
            }
            _index.insert(name, _out.size());
        }
        _out.emplace_back(std::move(name), value);
    }

private:
    static constexpr std::size_t INDEX_FROM_NAMES = 16;
    LineValues& _out;
    QHash<QString, std::size_t> _index;
};

// All leftmost, non-overlapping matches of the pair pattern. A failed attempt from a name start
// fails for every later start inside the same word too (the name always runs to the word's end and
// what follows is the same), so scanning resumes after the word: the whole pass is linear.
bool find_pairs(QStringView s, LineValues& out, std::string& ascii)
{
    Collector values(out);
    bool matched = false;
    qsizetype i = 0;
    while (i < s.size()) {
        const CodePoint first = code_point_at(s, i);
        if (!is_name_start(first.value)) {
            i += first.units;
            continue;
        }
        qsizetype name_end = i + first.units;
        while (name_end < s.size()) {
            const CodePoint cp = code_point_at(s, name_end);
            if (!is_word(cp.value)) {
                break;
            }
            name_end += cp.units;
        }
        qsizetype j = skip_spaces(s, name_end);
        if (j < s.size() && (s[j] == u':' || s[j] == u'=')) {
            j = skip_spaces(s, j + 1);
            if (const auto end = match_number(s, j, ascii)) {
                matched = true;
                if (const auto value = to_double(ascii)) {
                    values.put(s.sliced(i, name_end - i).toString(), *value);
                }
                i = *end;
                continue;
            }
        }
        i = name_end;
    }
    return matched;
}

// The trimmed line is made only of ASCII digits, "-+.,;" and white space, and is not empty.
bool is_bare_numbers(QStringView s)
{
    bool any = false;
    for (qsizetype i = 0; i < s.size();) {
        const CodePoint cp = code_point_at(s, i);
        const char32_t c = cp.value;
        const bool allowed = (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u',' ||
                             c == u';' || is_space(c);
        if (!allowed) {
            return false;
        }
        any = any || !is_space(c);
        i += cp.units;
    }
    return any;
}

void find_numbers(QStringView s, LineValues& out, std::string& ascii)
{
    int position = 0;
    qsizetype i = 0;
    while (i < s.size()) {
        if (const auto end = match_number(s, i, ascii)) {
            ++position;
            if (const auto value = to_double(ascii)) {
                out.emplace_back(QStringLiteral("ch%1").arg(position), *value);
            }
            i = *end;
        } else {
            i += code_point_at(s, i).units;
        }
    }
}

} // namespace

LineValues parse_line(QStringView line)
{
    LineValues out;
    std::string ascii;
    if (find_pairs(line, out, ascii)) {
        return out;
    }
    // The character test is cheaper than the scan and rules out most ordinary text at once.
    if (is_bare_numbers(line)) {
        find_numbers(line, out, ascii);
    }
    return out;
}

} // namespace tavelo
