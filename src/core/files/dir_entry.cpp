/*
 * Parses one trimmed line of the board's directory listing into a DirEntry. A LineReader moves a
 * position forward through the line, and each take step consumes its text only when it matches.
 * from_listing_line chains the steps in a fixed order: "(", the name, a separator, the bool, a
 * separator, the integer, ")" and then the end. It rejects the line at the first step that fails.
 */
#include "core/files/dir_entry.h"

#include "core/files/py_literal.h"

namespace tavelo {

namespace {

// A tiny cursor over one listing line; every step answers whether the expected text was there.
class LineReader
{
public:
    explicit LineReader(QStringView line) : _line(line) {}

    bool at_end() const { return _pos == _line.size(); }

    bool take(QStringView text)
    {
        // On a mismatch _pos stays where it was, so a failed take consumes nothing.
        if (!_line.sliced(_pos).startsWith(text)) {
            return false;
        }
        _pos += text.size();
        return true;
    }

    // A comma followed by any number of spaces.
    bool take_separator()
    {
        if (!take(u",")) {
            return false;
        }
        while (_pos < _line.size() && _line[_pos] == u' ') {
            ++_pos;
        }
        return true;
    }

    std::optional<QString> take_string() { return read_python_string_literal(_line, _pos); }

    std::optional<bool> take_bool()
    {
        if (take(u"True")) {
            return true;
        }
        if (take(u"False")) {
            return false;
        }
        return std::nullopt;
    }

    std::optional<qint64> take_integer()
    {
        const qsizetype start = _pos;
        // Only digits are taken, so a negative size fails. No digits gives an empty slice, and too
        // many digits for qint64 overflow; in both cases toLongLong leaves ok false and the line
        // is rejected.
        while (_pos < _line.size() && _line[_pos] >= u'0' && _line[_pos] <= u'9') {
            ++_pos;
        }
        bool ok = false;
        const qint64 value = _line.sliced(start, _pos - start).toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }

private:
    QStringView _line;
    qsizetype _pos = 0;
};

} // namespace

std::optional<DirEntry> DirEntry::from_listing_line(QStringView line)
{
    LineReader reader(line);
    if (!reader.take(u"(")) {
        return std::nullopt;
    }
    const std::optional<QString> name = reader.take_string();
    if (!name || !reader.take_separator()) {
        return std::nullopt;
    }
    const std::optional<bool> is_dir = reader.take_bool();
    if (!is_dir || !reader.take_separator()) {
        return std::nullopt;
    }
    const std::optional<qint64> size = reader.take_integer();
    // at_end rejects anything after the closing parenthesis, such as a second tuple on the same
    // line.
    if (!size || !reader.take(u")") || !reader.at_end()) {
        return std::nullopt;
    }
    return DirEntry(*name, *is_dir, *size);
}

QString DirEntry::kind() const
{
    return _is_dir ? QStringLiteral("dir") : QStringLiteral("file");
}

} // namespace tavelo
