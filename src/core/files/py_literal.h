#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tavelo {

// The one way a host text (a path, a package name, a Base64 block) is written into a board program:
// a MicroPython string literal that reads back as exactly that text, whatever it holds. Apostrophes
// enclose it, or double quotes when the text has an apostrophe and no double quote; a backslash,
// the enclosing quote, \t, \n and \r are escaped; every other character that is not printable
// (Unicode categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs but the space) becomes \xhh, \uhhhh or
// \Uhhhhhhhh, whichever is shortest; everything else, non-ASCII letters included, stays as it is.
QString python_string_literal(const QString& text);

// Reads one MicroPython string literal starting at text[pos] (the opening quote) and, on success,
// moves pos past its closing quote. Understands both quote characters and the escapes \\, \', \",
// \n, \r, \t, \xhh, \uhhhh and \Uhhhhhhhh; anything else (an unknown escape, a missing closing
// quote, a code point beyond U+10FFFF) makes it return nothing and leaves pos where it was.
std::optional<QString> read_python_string_literal(QStringView text, qsizetype& pos);

} // namespace tavelo
