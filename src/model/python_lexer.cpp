/*
 * Splits one line of Python source into typed tokens for highlighting, carrying only an open
 * triple-quoted string from line to line through PythonLexer::State. tokenize_line strips the line
 * break and hands the body to a LineScanner, whose code_token dispatches each position to the
 * identifier, number, string or operator reader; the break is then appended as a Text token.
 * string_body reads string text, and for f-strings it recurses through replacement_field and
 * format_spec back into code_token with a rising nesting count. Once the line is read,
 * apply_soft_keywords revisits its tokens to turn match, case, _ and type into keywords where they
 * open a statement.
 */
#include "model/python_lexer.h"

#include <QHash>

#include <array>
#include <string_view>

namespace tavelo {

namespace {

using K = TokenKind;

// How a bare word reads when it is not an attribute and not a name being defined.
enum class Word : std::uint8_t { Keyword, Def, Class, Constant, Namespace, OperatorWord, Builtin, Pseudo };

// Word lists, separated by single spaces.
constexpr std::u16string_view KEYWORDS =
    u"as assert async await break continue del elif else except finally for from "
    u"global if lambda nonlocal pass raise return try while with yield";
constexpr std::u16string_view CONSTANTS = u"True False None";
constexpr std::u16string_view OPERATOR_WORDS = u"and or not in is";
constexpr std::u16string_view PSEUDO_BUILTINS = u"self cls Ellipsis NotImplemented";
constexpr std::u16string_view BUILTINS =
    u"__import__ abs aiter all anext any ascii bin bool breakpoint bytearray bytes callable chr classmethod "
    u"compile complex delattr dict dir divmod enumerate eval exec filter float format frozenset getattr "
    u"globals hasattr hash help hex id input int isinstance issubclass iter len list locals map max "
    u"memoryview min next object oct open ord pow print property range repr reversed round set setattr "
    u"slice sorted staticmethod str sum super tuple type vars zip "
    // Built-in exceptions and warnings.
    u"ArithmeticError AssertionError AttributeError BaseException BaseExceptionGroup BlockingIOError "
    u"BrokenPipeError BufferError BytesWarning ChildProcessError ConnectionAbortedError ConnectionError "
    u"ConnectionRefusedError ConnectionResetError DeprecationWarning EOFError EncodingWarning "
    u"EnvironmentError Exception ExceptionGroup FileExistsError FileNotFoundError FloatingPointError "
    u"FutureWarning GeneratorExit IOError ImportError ImportWarning IndentationError IndexError "
    u"InterruptedError IsADirectoryError KeyError KeyboardInterrupt LookupError MemoryError "
    u"ModuleNotFoundError NameError NotADirectoryError NotImplementedError OSError OverflowError "
    u"PendingDeprecationWarning PermissionError ProcessLookupError RecursionError ReferenceError "
    u"ResourceWarning RuntimeError RuntimeWarning StopAsyncIteration StopIteration SyntaxError "
    u"SyntaxWarning SystemError SystemExit TabError TimeoutError TypeError UnboundLocalError "
    u"UnicodeDecodeError UnicodeEncodeError UnicodeError UnicodeTranslateError UnicodeWarning UserWarning "
    u"ValueError Warning ZeroDivisionError";

// QHash::insert replaces the value of a word already present, so a later list would win over an
// earlier one for the same word.
const QHash<QStringView, Word>& word_table()
{
    // Keys view the static lists above, so they live as long as the table.
    static const QHash<QStringView, Word> table = [] {
        QHash<QStringView, Word> t;
        auto add = [&t](std::u16string_view list, Word word) {
            // Adjacent literals join with nothing between them, so each piece of a list ends in a
            // space; splitting on the single space then gives one view per word.
            for (QStringView w : QStringView(list).tokenize(u' ')) {
                t.insert(w, word);
            }
        };
        add(KEYWORDS, Word::Keyword);
        add(CONSTANTS, Word::Constant);
        add(OPERATOR_WORDS, Word::OperatorWord);
        add(PSEUDO_BUILTINS, Word::Pseudo);
        add(BUILTINS, Word::Builtin);
        t.insert(u"def", Word::Def);
        t.insert(u"class", Word::Class);
        t.insert(u"import", Word::Namespace);
        return t;
    }();
    return table;
}

// Nested f-strings beyond this depth are read as plain string text, which keeps a hostile line from
// exhausting the stack.
constexpr int MAX_INTERPOLATION_DEPTH = 16;

// ASCII is tested directly; beyond it letters, letter numbers and either surrogate half are
// accepted, so a character outside the Basic Multilingual Plane is taken into a name whole,
// without checking what it is.
bool is_ident_start(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) {
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
    }
    return c.isLetter() || c.isSurrogate() || c.category() == QChar::Number_Letter;
}

// Continuation characters add digits, combining marks and connector punctuation to what may start
// a name.
bool is_ident_char(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80) {
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    }
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() ||
           c.category() == QChar::Punctuation_Connector;
}

bool is_digit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool is_hex_digit(QChar c)
{
    const char16_t u = c.unicode();
    return is_digit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// ASCII white space is listed by hand, and only characters from 0x80 up are asked of
// QChar::isSpace.
bool is_space(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\f' || (u >= 0x80 && c.isSpace()) || u == '\n' || u == '\r' ||
           u == '\v';
}

// Requires more than four characters, so "__" and "____" are not dunders but "__a__" is.
bool is_dunder(QStringView w)
{
    return w.size() > 4 && w.startsWith(u"__") && w.endsWith(u"__");
}

// String prefixes: r, b, u, f and the two-letter mixes of r with b or f, in any case.
struct Prefix
{
    bool valid = false;
    bool raw = false;
    bool bytes = false;
    bool interpolated = false;
};

Prefix read_prefix(QStringView word)
{
    Prefix p;
    if (word.isEmpty() || word.size() > 2) {
        return p;
    }
    int r = 0, b = 0, u = 0, f = 0;
    for (QChar c : word) {
        switch (c.toLower().unicode()) {
        case 'r':
            ++r;
            break;
        case 'b':
            ++b;
            break;
        case 'u':
            ++u;
            break;
        case 'f':
            ++f;
            break;
        default:
            return p;
        }
    }
    const bool one = word.size() == 1;
    // One letter is always valid; two need exactly one r with one b or f. "rb" and "Fr" are valid,
    // while "rr", "bu" and "fb" are not and stay names.
    p.valid = one || (r == 1 && (b == 1 || f == 1));
    p.raw = r == 1;
    p.bytes = b == 1;
    p.interpolated = f == 1;
    return p;
}

// Keeps a read position _i over one line without its break and appends tokens to the caller's
// vector; _expect, _after_dot and _line_start carry context from one token to the next. One
// scanner serves one line.
class LineScanner
{
public:
    LineScanner(QStringView line, std::vector<PythonToken>& out) : _s(line), _n(line.size()), _out(out) {}

    void run(PythonLexer::State& state)
    {
        // A triple-quoted string left open by the previous line is read first, from position 0,
        // with the quote kind taken from the state.
        if (state.open != PythonLexer::State::Open::None) {
            const QChar quote = state.open == PythonLexer::State::Open::TripleSingle ? u'\'' : u'"';
            // Cleared so that a string or @ after the closing quotes is not taken as a docstring
            // or decorator.
            _line_start = false;
            if (!string_body(state, quote, true, _i, 0)) {
                return; // still inside; the caller's state stays as it was
            }
            // Reset before the rest of the line, which may open another triple-quoted string and
            // set the state again.
            state = {};
        }
        while (_i < _n) {
            code_token(state, 0);
        }
        // Runs after the whole line because the decision depends on the line's last significant
        // token.
        apply_soft_keywords();
    }

private:
    QStringView _s;
    qsizetype _n = 0;
    qsizetype _i = 0;
    std::vector<PythonToken>& _out;

    enum class Expect : std::uint8_t { Nothing, FunctionName, ClassName };
    // Set by def or class and consumed by the next token that is not space, comment or backslash,
    // so `def 1` cancels it.
    Expect _expect = Expect::Nothing;
    // True only right after a lone "." token, so attribute names are not looked up as keywords or
    // builtins.
    bool _after_dot = false;
    // True until the first significant token; it decides docstrings, decorators and the namespace
    // form of from.
    bool _line_start = true;
    // Index of the line's first token other than white space and comment, for the soft keywords.
    std::size_t _first_significant = SIZE_MAX;

    void push(TokenKind kind, qsizetype from, qsizetype to)
    {
        // Empty spans push nothing, so a flush with no pending text adds no token.
        if (to > from) {
            _out.push_back({kind, _s.sliced(from, to - from).toString()});
        }
    }

    void significant(TokenKind kind, qsizetype from, qsizetype to, int nesting)
    {
        // Counted only at nesting 0, so tokens inside an f-string field never become the line's
        // first significant token.
        if (nesting == 0 && _first_significant == SIZE_MAX) {
            _first_significant = _out.size();
        }
        push(kind, from, to);
        _line_start = false;
        // Space tokens bypass this method, so in `obj . name` the flag survives the spaces and
        // name stays an attribute.
        _after_dot = to - from == 1 && _s[from] == u'.';
    }

    // Past the end this returns a null QChar, so lookaheads simply compare unequal without
    // separate bounds checks.
    QChar at(qsizetype i) const { return i < _n ? _s[i] : QChar(); }

    // One token of code at _i; in an f-string replacement field `nesting` is above 0.
    void code_token(PythonLexer::State& state, int nesting)
    {
        const qsizetype start = _i;
        const QChar c = _s[_i];
        if (is_space(c)) {
            while (_i < _n && is_space(_s[_i])) {
                ++_i;
            }
            push(K::Text, start, _i);
            return;
        }
        if (c == u'#') {
            _i = _n;
            push(K::CommentSingle, start, _i);
            return;
        }
        if (c == u'\\') {
            ++_i; // line continuation
            push(K::Text, start, _i);
            return;
        }
        // Space, comment and backslash have already returned above, so `def   foo` still marks foo
        // as a function name.
        const Expect expect = std::exchange(_expect, Expect::Nothing);
        if (is_ident_start(c)) {
            identifier(state, nesting, expect);
            return;
        }
        // ".5" starts a number; a "." without a digit after it goes on to the operator reader.
        if (is_digit(c) || (c == u'.' && is_digit(at(_i + 1)))) {
            number(nesting);
            return;
        }
        if (c == u'\'' || c == u'"') {
            // A bare quote is a string with a valid, empty prefix.
            string(state, start, {true, false, false, false}, nesting);
            return;
        }
        // Only at the line's start and outside f-string fields is @ a decorator, read with its
        // dotted name as one token, as in "@app.route"; elsewhere it is an operator.
        if (c == u'@' && _line_start && nesting == 0) {
            ++_i;
            while (_i < _n && (is_ident_char(_s[_i]) || _s[_i] == u'.')) {
                ++_i;
            }
            significant(K::NameDecorator, start, _i, nesting);
            return;
        }
        operator_or_punctuation(nesting);
    }

    void identifier(PythonLexer::State& state, int nesting, Expect expect)
    {
        const qsizetype start = _i;
        while (_i < _n && is_ident_char(_s[_i])) {
            ++_i;
        }
        const QStringView word = _s.sliced(start, _i - start);
        // A word right before a quote may be a string prefix; with an invalid one, as in `x'a'`,
        // the word stays a name and the quote starts a plain string on the next call.
        if (_i < _n && (_s[_i] == u'\'' || _s[_i] == u'"')) {
            const Prefix prefix = read_prefix(word);
            if (prefix.valid) {
                string(state, start, prefix, nesting);
                return;
            }
        }
        TokenKind kind = K::Name;
        if (expect == Expect::FunctionName) {
            // After def, a dunder such as __init__ gets the magic function kind.
            kind = is_dunder(word) ? K::NameFunctionMagic : K::NameFunction;
        } else if (expect == Expect::ClassName) {
            kind = K::NameClass;
        } else if (!_after_dot) {
            const auto it = word_table().constFind(word);
            if (it != word_table().cend()) {
                switch (*it) {
                case Word::Keyword:
                    // Only a from that opens the line is the import form; `yield from` and `raise
                    // ... from` keep Keyword.
                    kind = word == u"from" && _line_start ? K::KeywordNamespace : K::Keyword;
                    break;
                case Word::Def:
                    kind = K::Keyword;
                    _expect = Expect::FunctionName;
                    break;
                case Word::Class:
                    kind = K::Keyword;
                    _expect = Expect::ClassName;
                    break;
                case Word::Constant:
                    kind = K::KeywordConstant;
                    break;
                case Word::Namespace:
                    kind = K::KeywordNamespace;
                    break;
                case Word::OperatorWord:
                    kind = K::OperatorWord;
                    break;
                case Word::Builtin:
                    kind = K::NameBuiltin;
                    break;
                case Word::Pseudo:
                    kind = K::NameBuiltinPseudo;
                    break;
                }
            } else if (is_dunder(word)) {
                kind = K::NameVariableMagic;
            }
        }
        significant(kind, start, _i, nesting);
    }

    // An underscore counts only with a digit after it, so "1__2" stops at the first underscore and
    // "1_" leaves its underscore out.
    qsizetype digit_part(qsizetype j) const
    {
        // Digits with single underscores between them; `j` is at a digit.
        while (j < _n) {
            if (is_digit(_s[j])) {
                ++j;
            } else if (_s[j] == u'_' && is_digit(at(j + 1))) {
                j += 2;
            } else {
                break;
            }
        }
        return j;
    }

    void number(int nesting)
    {
        const qsizetype start = _i;
        if (_s[_i] == u'0' && _i + 1 < _n) {
            const char16_t base = _s[_i + 1].toLower().unicode();
            // With no valid digit after the base letter, "0x" falls through to the decimal reader
            // and gives the integer 0 followed by the name x.
            if (base == u'x' || base == u'o' || base == u'b') {
                auto ok = [base](QChar d) {
                    const char16_t u = d.unicode();
                    return base == u'x'   ? is_hex_digit(d)
                           : base == u'o' ? (u >= '0' && u <= '7')
                                          : (u == '0' || u == '1');
                };
                qsizetype j = _i + 2;
                while (j < _n) {
                    if (ok(_s[j])) {
                        ++j;
                    } else if (_s[j] == u'_' && j + 1 < _n && ok(_s[j + 1])) {
                        j += 2;
                    } else {
                        break;
                    }
                }
                if (j > _i + 2 && _s[j - 1] != u'_') {
                    _i = j;
                    significant(base == u'x'   ? K::NumberHex
                                : base == u'o' ? K::NumberOct
                                               : K::NumberBin,
                                start, _i, nesting);
                    return;
                }
            }
        }
        bool is_float = false;
        qsizetype j = _i;
        if (is_digit(_s[j])) {
            j = digit_part(j);
        }
        // A trailing dot makes a float even with no digits after it: "1." reads as one float.
        if (at(j) == u'.') {
            ++j;
            is_float = true;
            if (is_digit(at(j))) {
                j = digit_part(j);
            }
        }
        // The exponent counts only with a digit after e and its optional sign, so "1e" is the
        // integer 1 followed by the name e.
        if (at(j).toLower() == u'e') {
            qsizetype k = j + 1;
            if (at(k) == u'+' || at(k) == u'-') {
                ++k;
            }
            if (is_digit(at(k))) {
                j = digit_part(k);
                is_float = true;
            }
        }
        // "3j" and "1.5J" both read as one NumberFloat token.
        if (at(j).toLower() == u'j') {
            ++j; // imaginary literals are floats in the complex plane
            is_float = true;
        }
        _i = j;
        significant(is_float ? K::NumberFloat : K::NumberInteger, start, _i, nesting);
    }

    // Three-character operators are tried before two-character ones and those before single
    // characters, so "**=" is one token, not "**" and "=".
    void operator_or_punctuation(int nesting)
    {
        static constexpr std::array<std::u16string_view, 4> THREE{u"**=", u"//=", u">>=", u"<<="};
        static constexpr std::array<std::u16string_view, 19> TWO{
            u"**", u"//", u"<<", u">>", u"<=", u">=", u"==", u"!=", u"->", u":=",
            u"+=", u"-=", u"*=", u"/=", u"%=", u"&=", u"|=", u"^=", u"@="};
        const qsizetype start = _i;
        const QStringView rest = _s.sliced(_i);
        for (std::u16string_view op : THREE) {
            if (rest.startsWith(QStringView(op))) {
                _i += 3;
                significant(K::Operator, start, _i, nesting);
                return;
            }
        }
        for (std::u16string_view op : TWO) {
            if (rest.startsWith(QStringView(op))) {
                _i += 2;
                significant(K::Operator, start, _i, nesting);
                return;
            }
        }
        const char16_t c = _s[_i].unicode();
        ++_i;
        // "." is an operator here, and significant then sets _after_dot for the word after it.
        if (std::u16string_view(u"+-*/%@&|^~<>=.").find(c) != std::u16string_view::npos) {
            significant(K::Operator, start, _i, nesting);
        } else if (std::u16string_view(u"()[]{},:;").find(c) != std::u16string_view::npos) {
            significant(K::Punctuation, start, _i, nesting);
        } else {
            // Any other character, such as "$", "?" or a "!" that is not part of "!=", becomes a
            // one-character Error token.
            significant(K::Error, start, _i, nesting);
        }
    }

    // A string literal whose prefix starts at `start` and whose opening quote is at _i.
    void string(PythonLexer::State& state, qsizetype start, Prefix prefix, int nesting)
    {
        // Worked out before the prefix token is pushed, since significant clears _line_start; only
        // a triple-quoted string also gets the docstring kind.
        const bool doc = _line_start && nesting == 0 && !prefix.interpolated;
        if (_i > start) {
            significant(K::StringAffix, start, _i, nesting);
        } else if (nesting == 0 && _first_significant == SIZE_MAX) {
            _first_significant = _out.size();
        }
        _line_start = false;
        _after_dot = false;
        const QChar quote = _s[_i];
        // `''` is not triple because its third character differs, so it reads as an empty
        // single-quoted string.
        const bool triple = at(_i + 1) == quote && at(_i + 2) == quote;
        PythonLexer::State inner;
        inner.open = !triple          ? PythonLexer::State::Open::None
                     : quote == u'\'' ? PythonLexer::State::Open::TripleSingle
                                      : PythonLexer::State::Open::TripleDouble;
        inner.raw = prefix.raw;
        inner.bytes = prefix.bytes;
        inner.interpolated = prefix.interpolated;
        inner.doc = triple && doc;
        // The body span starts at the opening quote, so the quotes belong to the body token.
        const qsizetype body_start = _i;
        _i += triple ? 3 : 1;
        const bool closed = string_body(inner, quote, triple, body_start, nesting);
        // Only an unclosed triple-quoted string at nesting 0 is carried to the next line; an
        // unclosed single-quoted string ends with the line.
        if (!closed && triple && nesting == 0) {
            state = inner;
        }
    }

    static TokenKind body_kind(const PythonLexer::State& st, QChar quote)
    {
        // A docstring keeps its own kind whatever its quote.
        if (st.doc) {
            return K::StringDoc;
        }
        return quote == u'\'' ? K::StringSingle : K::StringDouble;
    }

    // Length of the escape sequence at _i (a backslash), or 0 when the backslash stands for itself.
    qsizetype escape_length(const PythonLexer::State& st) const
    {
        const qsizetype i = _i;
        // A backslash as the last character is one escape token of length 1.
        if (i + 1 >= _n) {
            return 1; // the string goes on past the line break
        }
        const char16_t c = _s[i + 1].unicode();
        if (std::u16string_view(u"\\'\"abfnrtv\n").find(c) != std::u16string_view::npos) {
            return 2;
        }
        // Takes at most three octal digits: "\101" is four characters long, and in "\1019" the 9
        // is left as text.
        if (c >= '0' && c <= '7') {
            qsizetype j = i + 2;
            while (j < _n && j < i + 4 && _s[j].unicode() >= '0' && _s[j].unicode() <= '7') {
                ++j;
            }
            return j - i;
        }
        // Needs exactly count hex digits after the letter, else 0; "\x4" leaves the backslash as
        // text.
        auto hex_run = [&](qsizetype count) -> qsizetype {
            for (qsizetype k = 0; k < count; ++k) {
                if (!is_hex_digit(at(i + 2 + k))) {
                    return 0;
                }
            }
            return 2 + count;
        };
        if (c == 'x') {
            return hex_run(2);
        }
        if (st.bytes) {
            return 0;
        }
        if (c == 'u') {
            return hex_run(4);
        }
        if (c == 'U') {
            return hex_run(8);
        }
        if (c == 'N' && at(i + 2) == u'{') {
            // \N{LATIN SMALL LETTER A}: a character name of letters, digits, spaces and hyphens.
            qsizetype j = i + 3;
            while (j < _n && (_s[j].isLetterOrNumber() || _s[j] == u' ' || _s[j] == u'-')) {
                ++j;
            }
            // At least one name character and a closing brace are needed, otherwise the backslash
            // is plain text.
            return j > i + 3 && at(j) == u'}' ? j + 1 - i : 0;
        }
        return 0;
    }

    // Reads string text from _i up to and including the closing quote. Text from `run_start` (the opening
    // quote, or the line start for a continued string) to _i is already part of the string. Returns
    // whether the string closed on this line.
    bool string_body(const PythonLexer::State& st, QChar quote, bool triple, qsizetype run_start, int nesting)
    {
        const TokenKind kind = body_kind(st, quote);
        // Pushes the pending text up to `to` as one body token and starts the next run there.
        auto flush = [&](qsizetype to) {
            push(kind, run_start, to);
            run_start = to;
        };
        while (_i < _n) {
            const QChar c = _s[_i];
            if (c == u'\\') {
                // In r"a\"b" the backslash and quote are skipped together, so the string stays
                // open and no escape tokens are made.
                if (st.raw) {
                    // A raw string keeps its backslashes, yet a quote or backslash after one is taken with
                    // it: that quote does not end the string.
                    const QChar next = at(_i + 1);
                    _i += next == quote || next == u'\\' ? 2 : 1;
                    continue;
                }
                const qsizetype len = escape_length(st);
                // An unknown escape leaves the backslash inside the current text run.
                if (len == 0) {
                    ++_i;
                    continue;
                }
                flush(_i);
                push(K::StringEscape, _i, _i + len);
                _i += len;
                run_start = _i;
                continue;
            }
            if (st.interpolated && (c == u'{' || c == u'}')) {
                // Doubled braces "{{" and "}}" are escapes for a literal brace.
                if (at(_i + 1) == c) {
                    flush(_i);
                    push(K::StringEscape, _i, _i + 2);
                    _i += 2;
                    run_start = _i;
                    continue;
                }
                // From the depth limit on, "{" falls through and is read as text.
                if (c == u'{' && nesting < MAX_INTERPOLATION_DEPTH) {
                    flush(_i);
                    replacement_field(quote, triple, nesting + 1);
                    run_start = _i;
                    continue;
                }
                ++_i;
                continue;
            }
            if (c == quote) {
                if (!triple) {
                    ++_i;
                    flush(_i);
                    return true;
                }
                // Inside a triple-quoted string a lone quote of the same kind does not end it.
                if (at(_i + 1) == quote && at(_i + 2) == quote) {
                    _i += 3;
                    flush(_i);
                    return true;
                }
            }
            ++_i;
        }
        // A string running past the line's end pushes what was read and reports that it is still
        // open.
        flush(_i);
        return false;
    }

    // An f-string's {expression!conversion:format} at _i (the opening brace).
    void replacement_field(QChar quote, bool triple, int nesting)
    {
        // The opening brace is its own token; the expression after it goes through code_token with
        // this nesting.
        push(K::StringInterpol, _i, _i + 1);
        ++_i;
        // Counts brackets opened in the expression, so in {x[1:2]} the colon at depth 1 does not
        // start a format spec.
        int depth = 0;
        PythonLexer::State ignored;
        while (_i < _n) {
            const QChar c = _s[_i];
            if (depth == 0) {
                if (c == u'}') {
                    push(K::StringInterpol, _i, _i + 1);
                    ++_i;
                    return;
                }
                // "!r" is a conversion and taken with its letters as one token, while "!=" is left
                // to the operator reader.
                if (c == u'!' && at(_i + 1) != u'=') {
                    const qsizetype start = _i++;
                    while (_i < _n && is_ident_char(_s[_i])) {
                        ++_i;
                    }
                    push(K::StringInterpol, start, _i);
                    continue;
                }
                // ":=" is the walrus operator, not the start of a format spec.
                if (c == u':' && at(_i + 1) != u'=') {
                    format_spec(quote, triple, nesting);
                    return;
                }
            }
            const char16_t u = c.unicode();
            if (u == '(' || u == '[' || u == '{') {
                ++depth;
            } else if ((u == ')' || u == ']' || u == '}') && depth > 0) {
                --depth;
            }
            // Strings opened inside the field get a throwaway state, so an unclosed triple-quoted
            // string here is not carried to the next line. If the line ends first, the field ends
            // with it and string_body finds nothing left to read.
            code_token(ignored, nesting);
        }
    }

    // The format part of a replacement field, from its colon to the closing brace; it may hold fields.
    void format_spec(QChar quote, bool triple, int nesting)
    {
        // Everything from the colon to the closing brace is one StringInterpol run, split only
        // around nested fields as in {x:{width}}.
        qsizetype run_start = _i;
        while (_i < _n) {
            const QChar c = _s[_i];
            if (c == u'}') {
                ++_i;
                push(K::StringInterpol, run_start, _i);
                return;
            }
            // Stops at the enclosing string's closing quote, leaving _i on it so string_body
            // closes the string there.
            if (c == quote && (!triple || (at(_i + 1) == quote && at(_i + 2) == quote))) {
                break; // the string ends before the field does
            }
            if (c == u'{' && nesting < MAX_INTERPOLATION_DEPTH) {
                push(K::StringInterpol, run_start, _i);
                replacement_field(quote, triple, nesting + 1);
                run_start = _i;
                continue;
            }
            ++_i;
        }
        push(K::StringInterpol, run_start, _i);
    }

    // Skips Text tokens and any kind that is_a reports as a Comment.
    std::optional<std::size_t> next_significant(std::size_t from) const
    {
        for (std::size_t k = from; k < _out.size(); ++k) {
            if (_out[k].kind != K::Text && !is_a(_out[k].kind, K::Comment)) {
                return k;
            }
        }
        return std::nullopt;
    }

    // match, case, _ and type are names except where they open a statement of their own.
    void apply_soft_keywords()
    {
        // Nothing significant on this line, so no soft keyword to check.
        if (_first_significant >= _out.size()) {
            return;
        }
        PythonToken& first = _out[_first_significant];
        const bool is_match = first.kind == K::Name && (first.text == u"match" || first.text == u"case");
        // type comes in as NameBuiltin because it sits in the builtin list.
        const bool is_type = first.kind == K::NameBuiltin && first.text == u"type";
        if (!is_match && !is_type) {
            return;
        }
        const auto second = next_significant(_first_significant + 1);
        if (!second) {
            return;
        }
        const PythonToken& next = _out[*second];
        if (is_type) {
            const auto third = next_significant(*second + 1);
            // `type Alias = int` and `type Alias[T] = ...` make type a keyword; `type(x)` stays a
            // builtin.
            if (is_a(next.kind, K::Name) && third &&
                ((_out[*third].kind == K::Operator && _out[*third].text == u"=") ||
                 (_out[*third].kind == K::Punctuation && _out[*third].text == u"["))) {
                first.kind = K::Keyword;
            }
            return;
        }
        // `match = 1`, `match.group()`, `case, x = ...`: the word is used as a name.
        const QString& t = next.text;
        // Any operator ending in "=" except the four comparisons counts as assignment, which also
        // covers "+=" and ":=".
        if (next.kind == K::Operator &&
            (t == u"." || (t.endsWith(u'=') && t != u"==" && t != u"!=" && t != u"<=" && t != u">="))) {
            return;
        }
        // Opening brackets are let through, since `match (x):` or `case [a, b]:` opens a
        // statement.
        if (next.kind == K::Punctuation && t != u"(" && t != u"[" && t != u"{") {
            return;
        }
        // A match or case statement ends its line with a colon.
        std::optional<std::size_t> last;
        // Scans backwards from the line's end for its last token that is neither space nor
        // comment.
        for (std::size_t k = _out.size(); k-- > *second;) {
            if (_out[k].kind != K::Text && !is_a(_out[k].kind, K::Comment)) {
                last = k;
                break;
            }
        }
        // Without a closing colon the word stays a name, so a call such as `match(x)` is not
        // highlighted.
        if (!last || _out[*last].kind != K::Punctuation || _out[*last].text != u":") {
            return;
        }
        first.kind = K::Keyword;
        if (first.text == u"case") {
            // Every `_` on a case line becomes a keyword, e.g. both wildcards in `case [_, _]:`.
            for (std::size_t k = *second; k < _out.size(); ++k) {
                if (_out[k].kind == K::Name && _out[k].text == u"_") {
                    _out[k].kind = K::Keyword;
                }
            }
        }
    }
};

// "\r\n" counts as one break of two characters; a lone "\n" or "\r" counts as one.
qsizetype line_end_length(QStringView line)
{
    if (line.endsWith(u"\r\n")) {
        return 2;
    }
    if (line.endsWith(u'\n') || line.endsWith(u'\r')) {
        return 1;
    }
    return 0;
}

} // namespace

std::vector<PythonToken> PythonLexer::tokenize_line(QStringView line, State& state) const
{
    std::vector<PythonToken> out;
    const qsizetype eol = line_end_length(line);
    // The scanner sees the line without its break, so a backslash before the break is the body's
    // last character.
    const QStringView body = line.first(line.size() - eol);
    LineScanner(body, out).run(state);
    if (eol > 0) {
        // The break becomes the last token, after all the others.
        out.push_back({K::Text, line.last(eol).toString()});
    }
    return out;
}

// Reads the line as if no string were open before it, and drops the resulting state.
std::vector<PythonToken> PythonLexer::tokenize_line(QStringView line) const
{
    State state;
    return tokenize_line(line, state);
}

} // namespace tavelo
