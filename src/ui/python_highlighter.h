#pragma once

#include "model/python_lexer.h"

#include <QMap>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
#include <cstdint>

class QTextDocument;

namespace tavelo {

// Colours Python source one line at a time. Each token's kind picks one of eight colour categories;
// a character-level pass over triple quotes then marks multi-line strings, whose open delimiter is the
// only thing carried from line to line (the block state).
class PythonHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    // Block states: the line ends outside a multi-line string, or inside one opened by ''' or """.
    static constexpr int STATE_NONE = 0;
    static constexpr int STATE_SINGLE_TRIPLE = 1;
    static constexpr int STATE_DOUBLE_TRIPLE = 2;

    // Colour categories, in the order of CATEGORY_NAMES (the keys of the colour map).
    enum class Category : std::int8_t {
        None = -1,
        Keyword,
        Builtin,
        Function,
        Class,
        String,
        Comment,
        Number,
        Operator,
    };
    static constexpr int CATEGORY_COUNT = 8;
    static constexpr std::array<const char*, CATEGORY_COUNT> CATEGORY_NAMES{
        "keyword", "builtin", "function", "class", "string", "comment", "number", "operator"};

    PythonHighlighter(QTextDocument* document, const QMap<QString, QString>& colors);

    // Rebuilds the eight formats from `colors` (category -> "#rrggbb") and re-colours the document.
    void set_palette(const QMap<QString, QString>& colors);

protected:
    void highlightBlock(const QString& text) override;

private:
    // The category of a token kind: the nearest of its ancestors (itself included) that has one.
    static Category _category(TokenKind kind);
    void _build_formats(const QMap<QString, QString>& colors);
    void _apply_multiline_strings(const QString& text);

    std::array<QTextCharFormat, CATEGORY_COUNT> _formats;
    PythonLexer _lexer;
};

} // namespace tavelo
