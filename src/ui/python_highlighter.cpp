/*
 * Paints Python lines with colours chosen by token kind. A kind's category is found by climbing
 * its parent chain to the first kind named in KIND_CATEGORIES; the result is cached once per kind.
 * highlightBlock starts the lexer inside whatever triple-quoted string the previous line left
 * open, and formats runs of equal category as one span. A character pass over triple quotes then
 * repaints multi-line strings and sets the block state the next line starts from. set_palette
 * rebuilds the eight formats and re-colours the whole document.
 */
#include "ui/python_highlighter.h"

#include <QColor>
#include <QFont>
#include <QTextDocument>

namespace tavelo {

namespace {

using Category = PythonHighlighter::Category;

struct KindCategory
{
    std::string_view kind;
    Category category;
};

// The kinds the colours hang on; every other kind takes the category of its nearest listed ancestor.
constexpr std::array<KindCategory, 9> KIND_CATEGORIES{{
    {"Keyword", Category::Keyword},
    {"Name.Builtin", Category::Builtin},
    {"Name.Function", Category::Function},
    {"Name.Class", Category::Class},
    {"Name.Decorator", Category::Function},
    {"String", Category::String},
    {"Comment", Category::Comment},
    {"Number", Category::Number},
    {"Operator", Category::Operator},
}};

// Compares the kind's name with each of the nine listed names. An unlisted kind gives None, which
// makes the caller try its parent next.
Category listed_category(TokenKind kind)
{
    for (const KindCategory& kc : KIND_CATEGORIES) {
        if (token_kind_name(kind) == kc.kind) {
            return kc.category;
        }
    }
    return Category::None;
}

// Three quotes of either kind; block state n belongs to TRIPLE_QUOTES[n - 1].
const std::array<QString, 2> TRIPLE_QUOTES{QStringLiteral("'''"), QStringLiteral("\"\"\"")};
constexpr qsizetype TRIPLE_QUOTE_LENGTH = 3;

} // namespace

PythonHighlighter::PythonHighlighter(QTextDocument* document, const QMap<QString, QString>& colors)
    : QSyntaxHighlighter(document)
{
    _build_formats(colors);
}

void PythonHighlighter::set_palette(const QMap<QString, QString>& colors)
{
    _build_formats(colors);
    rehighlight();
}

void PythonHighlighter::_build_formats(const QMap<QString, QString>& colors)
{
    // Formats are indexed by a Category's value, 0 to 7. None (-1) has no format, and close_span
    // never paints it.
    for (int i = 0; i < CATEGORY_COUNT; ++i) {
        QTextCharFormat format;
        const QString color = colors.value(QString::fromLatin1(CATEGORY_NAMES[i]));
        // A missing or empty colour keeps the default foreground; a keyword is still made bold.
        if (!color.isEmpty()) {
            format.setForeground(QColor(color));
        }
        if (static_cast<Category>(i) == Category::Keyword) {
            format.setFontWeight(QFont::Bold);
        }
        _formats[i] = format;
    }
}

PythonHighlighter::Category PythonHighlighter::_category(TokenKind kind)
{
    // The walk up the tree is done once per kind, not once per token.
    static const std::array<Category, TOKEN_KIND_COUNT> table = [] {
        // The table is built on the first call. Each kind climbs its parents until one is listed
        // or token_kind_parent returns nullopt, which leaves None.
        std::array<Category, TOKEN_KIND_COUNT> t{};
        for (int i = 0; i < TOKEN_KIND_COUNT; ++i) {
            std::optional<TokenKind> k = static_cast<TokenKind>(i);
            Category found = Category::None;
            while (k && found == Category::None) {
                found = listed_category(*k);
                k = token_kind_parent(*k);
            }
            t[i] = found;
        }
        return t;
    }();
    return table[static_cast<std::size_t>(kind)];
}

void PythonHighlighter::highlightBlock(const QString& text)
{
    // The lexer starts inside the string the previous line left open, so the code after a closing
    // delimiter is read as code.
    PythonLexer::State state;
    // Only the two triple-quote states seed the lexer. STATE_NONE and -1 (a block not yet
    // highlighted) start in code.
    switch (previousBlockState()) {
    case STATE_SINGLE_TRIPLE:
        state.open = PythonLexer::State::Open::TripleSingle;
        break;
    case STATE_DOUBLE_TRIPLE:
        state.open = PythonLexer::State::Open::TripleDouble;
        break;
    default:
        break;
    }
    const std::vector<PythonToken> tokens = _lexer.tokenize_line(text, state);

    // Neighbouring tokens of one category are formatted as one span.
    qsizetype position = 0;
    // Offsets are sums of token lengths, so the tokens are taken to cover the line in order with
    // nothing between them.
    qsizetype span_start = 0;
    Category span_category = Category::None;
    auto close_span = [&](qsizetype end) {
        if (span_category != Category::None && end > span_start) {
            setFormat(static_cast<int>(span_start), static_cast<int>(end - span_start),
                      _formats[static_cast<std::size_t>(span_category)]);
        }
    };
    for (const PythonToken& token : tokens) {
        const qsizetype length = token.text.size();
        // An empty token neither moves the position nor breaks the current span.
        if (length == 0) {
            continue;
        }
        const Category category = _category(token.kind);
        // For example, tokens of category String, String, Comment with lengths 3, 2 and 4 give one
        // String span over 0–5. The Comment span over 5–9 is painted by the final close.
        if (category != span_category) {
            close_span(position);
            span_start = position;
            span_category = category;
        }
        position += length;
    }
    close_span(position);

    // This runs last, so inside triple quotes it overrides the token colours. It also decides the
    // block state.
    _apply_multiline_strings(text);
}

void PythonHighlighter::_apply_multiline_strings(const QString& text)
{
    const QTextCharFormat& string_format = _formats[static_cast<std::size_t>(Category::String)];
    auto mark = [&](qsizetype from, qsizetype to) {
        setFormat(static_cast<int>(from), static_cast<int>(to - from), string_format);
    };

    const int previous = previousBlockState();
    // Any previous state other than the two triple-quote ones, -1 included, counts as outside a
    // string.
    const int state =
        previous == STATE_SINGLE_TRIPLE || previous == STATE_DOUBLE_TRIPLE ? previous : STATE_NONE;
    qsizetype position = 0;
    if (state != STATE_NONE) {
        // State 1 looks for ''' and state 2 for """.
        const qsizetype close = text.indexOf(TRIPLE_QUOTES[state - 1]);
        // No closing quote on this line: the whole line is string, and the open state carries on
        // to the next line.
        if (close < 0) {
            mark(0, text.size());
            setCurrentBlockState(state);
            return;
        }
        // For example, after a line left """ open, the line end""" + x closes at 3; 0–6 is marked,
        // and the scan resumes at 6.
        mark(0, close + TRIPLE_QUOTE_LENGTH);
        position = close + TRIPLE_QUOTE_LENGTH;
    }

    while (position < text.size()) {
        const qsizetype single = text.indexOf(TRIPLE_QUOTES[0], position);
        const qsizetype dbl = text.indexOf(TRIPLE_QUOTES[1], position);
        if (single < 0 && dbl < 0) {
            break;
        }
        // Whichever opener comes first wins; ''' is chosen when there is no """ or when ''' comes
        // earlier.
        const bool is_single = dbl < 0 || (single >= 0 && single < dbl);
        const qsizetype open = is_single ? single : dbl;
        const int opened_state = is_single ? STATE_SINGLE_TRIPLE : STATE_DOUBLE_TRIPLE;
        // The search starts after the opener's three quotes so they cannot close it, and only the
        // same kind of quote closes it.
        const qsizetype close = text.indexOf(TRIPLE_QUOTES[opened_state - 1], open + TRIPLE_QUOTE_LENGTH);
        if (close < 0) {
            mark(open, text.size());
            setCurrentBlockState(opened_state);
            return;
        }
        mark(open, close + TRIPLE_QUOTE_LENGTH);
        position = close + TRIPLE_QUOTE_LENGTH;
    }
    // This is reached only when every string opened on this line also closed on it.
    setCurrentBlockState(STATE_NONE);
}

} // namespace tavelo
