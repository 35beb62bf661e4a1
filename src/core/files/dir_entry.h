#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

namespace tavelo {

// One entry of a board directory, as the board reported it. An immutable value.
class DirEntry
{
public:
    DirEntry() = default;
    DirEntry(QString name, bool is_dir, qint64 size = 0)
        : _name(std::move(name)), _is_dir(is_dir), _size(size)
    {}

    // Reads one line of the board's listing program, already trimmed: the tuple
    // (name, is_dir, size) that MicroPython prints, for example ('data.txt', False, 1240), the name
    // as a string literal in either quote style, optional spaces after the commas. Nothing when the
    // line is anything else.
    static std::optional<DirEntry> from_listing_line(QStringView line);

    // The entry name, without its directory.
    const QString& name() const { return _name; }
    bool is_dir() const { return _is_dir; }
    // Bytes, as the board reports them (directories usually report 0).
    qint64 size() const { return _size; }
    // "dir" or "file".
    QString kind() const;

    friend bool operator==(const DirEntry&, const DirEntry&) = default;

private:
    QString _name;
    bool _is_dir = false;
    qint64 _size = 0;
};

} // namespace tavelo

Q_DECLARE_METATYPE(tavelo::DirEntry)
