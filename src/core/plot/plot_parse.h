#pragma once

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace tavelo {

// The grammar of a chart line, written as the regular expressions it is. `parse_line` does not run
// them: it is a hand-written single pass with exactly their meaning (search-all, Unicode classes),
// because it sees every line the board prints. Tests hold the scanner to these patterns.
inline constexpr char16_t PAIR_PATTERN[] = u"([A-Za-zА-Яа-я_][\\w]*)\\s*[:=]\\s*(-?\\d+(?:\\.\\d+)?)";
inline constexpr char16_t NUMBER_PATTERN[] = u"-?\\d+(?:\\.\\d+)?";
// What a trimmed line of bare numbers may consist of, as a whole.
inline constexpr char16_t BARE_NUMBERS_PATTERN[] = u"[-+0-9.,;\\s\\t]+";

// The values one line carries, name -> value in the order the names first appeared in the line.
using LineValues = std::vector<std::pair<QString, double>>;

// Reads one line of board output (without its line break). Name-value pairs ("temp: 24.6", "x=1")
// win over bare numbers; a line of bare numbers yields "ch1", "ch2", ... by position; anything else
// yields nothing. A number too large for a double is left out rather than charted as infinity.
LineValues parse_line(QStringView line);

} // namespace tavelo
