#pragma once

#include <QString>

namespace tavelo {

// Paths on the board always use "/" and start at "/"; these helpers build them from names the board
// listed or the learner typed, and keep both from reaching outside the folder they were meant for.

// A single entry name that stays where it is put: not empty, not "." or "..", no "/" or "\" and no
// control character. A name the learner types and a name the board lists for a local copy must be
// such a name.
bool is_plain_name(const QString& name);

// The board path of name inside dir ("/" + name at the root).
QString board_join(const QString& dir, const QString& name);
// The folder that holds path: "/lib/a.py" -> "/lib", "/a.py" -> "/", "a.py" -> "/".
QString board_parent(const QString& path);
// The last part of path: "/lib/a.py" -> "a.py".
QString board_base_name(const QString& path);
// A path made absolute: "a.py" -> "/a.py"; trailing slashes dropped except for the root.
QString board_absolute(const QString& path);

// The local path of a board entry's relative path ("umqtt/simple.py") inside local_dir, or empty
// when any part of it is not a plain name, so that nothing the board names can land outside.
QString local_path_inside(const QString& local_dir, const QString& relative_path);

} // namespace tavelo
