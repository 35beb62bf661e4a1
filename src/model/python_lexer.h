#pragma once

#include "model/token_kind.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace tavelo {

struct PythonToken
{
    TokenKind kind = TokenKind::Text;
    QString text;
};

// A Python 3 lexer that works one line at a time. The only thing carried between lines is an open
// triple-quoted string, so an editor can re-lex a single edited line.
class PythonLexer
{
public:
    // Where the previous line ended: outside any string, or inside a triple-quoted one.
    struct State
    {
        enum class Open : std::uint8_t { None, TripleSingle, TripleDouble };
        Open open = Open::None;
        bool raw = false;          // backslashes are literal
        bool interpolated = false; // f-string: braces hold expressions
        bool bytes = false;        // \N{...}, \u and \U are not escapes
        bool doc = false;          // the string is a statement of its own

        bool operator==(const State&) const = default;
    };

    // Tokens of one line in order; their texts laid end to end reproduce `line` exactly, including a
    // trailing line feed if the line has one. `state` is read as the previous line's end state and
    // replaced by this line's.
    std::vector<PythonToken> tokenize_line(QStringView line, State& state) const;
    // A line lexed on its own, as if outside any string.
    std::vector<PythonToken> tokenize_line(QStringView line) const;
};

} // namespace tavelo
