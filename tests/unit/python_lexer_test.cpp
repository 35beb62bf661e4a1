/*
 * Tests PythonLexer, a one-line-at-a-time Python tokenizer whose tokens carry kinds from a dotted
 * tree such as Name.Builtin.Pseudo. tokenize_line takes a line and, optionally, a State that
 * carries an open triple-quoted string (its quote and raw, doc and interpolated flags) into the
 * next call, so a file's lines must be fed in order with one State. The helpers enforce two rules:
 * the token texts joined give back the line exactly, and expected tokens appear in order with the
 * right kind names. Table tests cover keywords, soft keywords, numbers and plain and formatted
 * strings; whole-program, random and deeply nested input check state carrying and full coverage.
 */
#include "model/python_lexer.h"
#include "test_paths.h"
#include "support/startup_example.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>

using tavelo::is_a;
using tavelo::PythonLexer;
using tavelo::PythonToken;
using tavelo::TokenKind;

namespace {

// Equal to the input line only if the tokens cover it with no gap, overlap or change.
QString joined(const std::vector<PythonToken>& tokens)
{
    QString s;
    for (const PythonToken& t : tokens) {
        s += t.text;
    }
    return s;
}

// Renders tokens as Kind[text] pairs for failure messages.
std::string dump(const std::vector<PythonToken>& tokens)
{
    std::string s;
    for (const PythonToken& t : tokens) {
        s += std::string(tavelo::token_kind_name(t.kind)) + "[" + t.text.toStdString() + "] ";
    }
    return s;
}

// A token text and the full dotted kind name it must have.
struct Expect
{
    const char* text;
    const char* kind;
};

struct LineCase
{
    const char* line;
    // Tokens that must appear in this order (others may lie between them), each with its exact kind.
    std::vector<Expect> expected;
};

// Searches forward for each expected text in turn, so matches must come in order and a repeated
// text, such as the two nots, matches successive occurrences; tokens between matches are ignored.
void check_line(const LineCase& c)
{
    const QString line = QString::fromUtf8(c.line);
    // A fresh State, so every case is lexed as a line that starts outside any string.
    PythonLexer::State state;
    const auto tokens = PythonLexer().tokenize_line(line, state);
    // Attaches the line and its token dump to every failure below.
    SCOPED_TRACE(std::string("line: ") + c.line + "\ntokens: " + dump(tokens));
    EXPECT_EQ(joined(tokens), line);
    std::size_t pos = 0;
    for (const Expect& e : c.expected) {
        const QString text = QString::fromUtf8(e.text);
        while (pos < tokens.size() && tokens[pos].text != text) {
            ++pos;
        }
        // Stops this case when an expected token is missing, since later ones could not be placed.
        ASSERT_LT(pos, tokens.size()) << "no token [" << e.text << "] in order";
        EXPECT_EQ(tavelo::token_kind_name(tokens[pos].kind), std::string_view(e.kind))
            << "token [" << e.text << "]";
        // Step past the match so the next expected text is looked for after it.
        ++pos;
    }
}

} // namespace

// is_a accepts a kind or a dotted name and holds for the kind itself and its ancestors only: Name
// is not a Name.Builtin, a sibling does not match, and a name that names no kind is false.
TEST(TokenKindTree, NamesParentsAndAncestry)
{
    EXPECT_EQ(tavelo::token_kind_name(TokenKind::NameBuiltinPseudo), "Name.Builtin.Pseudo");
    EXPECT_EQ(tavelo::token_kind_parent(TokenKind::NameBuiltinPseudo), TokenKind::NameBuiltin);
    EXPECT_EQ(tavelo::token_kind_parent(TokenKind::NameBuiltin), TokenKind::Name);
    EXPECT_EQ(tavelo::token_kind_parent(TokenKind::Name), TokenKind::Token);
    EXPECT_FALSE(tavelo::token_kind_parent(TokenKind::Token).has_value());

    EXPECT_TRUE(is_a(TokenKind::StringDoc, "String"));
    EXPECT_TRUE(is_a(TokenKind::KeywordConstant, "Keyword"));
    EXPECT_TRUE(is_a(TokenKind::OperatorWord, "Operator"));
    EXPECT_TRUE(is_a(TokenKind::NumberHex, TokenKind::Number));
    EXPECT_TRUE(is_a(TokenKind::NameBuiltinPseudo, "Name.Builtin"));
    EXPECT_TRUE(is_a(TokenKind::Name, "Name"));
    EXPECT_FALSE(is_a(TokenKind::Name, "Name.Builtin"));
    EXPECT_FALSE(is_a(TokenKind::NameDecorator, "Name.Function"));
    EXPECT_FALSE(is_a(TokenKind::Punctuation, "Operator"));
    EXPECT_FALSE(is_a(TokenKind::String, "No.Such.Kind"));

    // Every kind's name is its parent's name plus one more part, and the chain ends at the root.
    for (int i = 1; i < tavelo::TOKEN_KIND_COUNT; ++i) {
        const auto kind = static_cast<TokenKind>(i);
        const std::string name(tavelo::token_kind_name(kind));
        // Looking a kind up by its name must give back the same kind.
        EXPECT_EQ(tavelo::token_kind_from_name(name), kind) << name;
        // Every kind from index 1 on must have a parent, since the dereference assumes one.
        const TokenKind parent = *tavelo::token_kind_parent(kind);
        if (parent == TokenKind::Token) {
            EXPECT_EQ(name.find('.'), std::string::npos) << name;
        } else {
            // For Name.Builtin.Pseudo the last dot is at index 12, the length of Name.Builtin, so
            // the text before it is exactly the parent's name.
            EXPECT_EQ(name.rfind('.'), tavelo::token_kind_name(parent).size()) << name;
            EXPECT_EQ(name.substr(0, name.rfind('.')), tavelo::token_kind_name(parent)) << name;
        }
        EXPECT_TRUE(is_a(kind, TokenKind::Token));
    }
}

// Kinds depend on context: from is Keyword.Namespace in an import but plain Keyword after yield or
// raise; the word after def or class becomes a function or class name, even print; print and len
// are Name.Builtin only when no dot precedes them; self and cls are pseudo builtins; @ starting a
// line, after any indentation, makes a decorator of the dotted name, elsewhere it is an operator;
// $, ? and the backquote are Error tokens; a trailing backslash is Text.
TEST(PythonLexer, KeywordsNamesAndDefinitions)
{
    const std::vector<LineCase> cases = {
        {"import time", {{"import", "Keyword.Namespace"}, {"time", "Name"}}},
        {"from machine import Pin, ADC",
         {{"from", "Keyword.Namespace"},
          {"machine", "Name"},
          {"import", "Keyword.Namespace"},
          {"Pin", "Name"},
          {",", "Punctuation"}}},
        {"    yield from gen()", {{"yield", "Keyword"}, {"from", "Keyword"}, {"gen", "Name"}}},
        {"while True:", {{"while", "Keyword"}, {"True", "Keyword.Constant"}, {":", "Punctuation"}}},
        {"x = None if False else ...", {{"None", "Keyword.Constant"}, {"False", "Keyword.Constant"}}},
        {"if x is not None and y in z or not w:",
         {{"if", "Keyword"},
          {"is", "Operator.Word"},
          {"not", "Operator.Word"},
          {"and", "Operator.Word"},
          {"in", "Operator.Word"},
          {"or", "Operator.Word"},
          {"not", "Operator.Word"}}},
        {"def __init__(self, x):",
         {{"def", "Keyword"},
          {"__init__", "Name.Function.Magic"},
          {"(", "Punctuation"},
          {"self", "Name.Builtin.Pseudo"},
          {"x", "Name"},
          {":", "Punctuation"}}},
        {"async def fetch(url): pass",
         {{"async", "Keyword"}, {"def", "Keyword"}, {"fetch", "Name.Function"}, {"pass", "Keyword"}}},
        {"def print(): return cls", {{"print", "Name.Function"}, {"cls", "Name.Builtin.Pseudo"}}},
        {"class Sensor(Base, metaclass=Meta):",
         {{"class", "Keyword"}, {"Sensor", "Name.Class"}, {"Base", "Name"}, {"=", "Operator"}}},
        {"@micropython.native", {{"@micropython.native", "Name.Decorator"}}},
        {"    @property", {{"@property", "Name.Decorator"}}},
        {"@retry(times=5)", {{"@retry", "Name.Decorator"}, {"times", "Name"}, {"5", "Number.Integer"}}},
        {"m = a @ b", {{"@", "Operator"}}},
        {"print(len(data), obj.print, self.len)",
         {{"print", "Name.Builtin"},
          {"len", "Name.Builtin"},
          {"obj", "Name"},
          {".", "Operator"},
          {"print", "Name"},
          {"self", "Name.Builtin.Pseudo"},
          {"len", "Name"}}},
        {"raise ValueError('bad') from exc",
         {{"raise", "Keyword"},
          {"ValueError", "Name.Builtin"},
          {"'bad'", "String.Single"},
          {"from", "Keyword"}}},
        {"if __name__ == \"__main__\":",
         {{"__name__", "Name.Variable.Magic"}, {"==", "Operator"}, {"\"__main__\"", "String.Double"}}},
        {"f = lambda x: x ** 2", {{"lambda", "Keyword"}, {":", "Punctuation"}, {"**", "Operator"}}},
        {"температура = датчик.read()  # Цельсий",
         {{"температура", "Name"}, {"датчик", "Name"}, {"read", "Name"}, {"# Цельсий", "Comment.Single"}}},
        {"x: int = 5", {{"x", "Name"}, {":", "Punctuation"}, {"int", "Name.Builtin"}}},
        {"if (n := len(a)) > 10: a **= 2; b //= 3; c >>= 1",
         {{":=", "Operator"},
          {">", "Operator"},
          {"**=", "Operator"},
          {";", "Punctuation"},
          {"//=", "Operator"},
          {">>=", "Operator"}}},
        {"def f(a) -> int: return a != b", {{"->", "Operator"}, {"!=", "Operator"}}},
        {"x = $y ? `z`", {{"$", "Error"}, {"y", "Name"}, {"?", "Error"}, {"`", "Error"}}},
        {"total = 1 + \\", {{"+", "Operator"}, {"\\", "Text"}}},
        {"x = 1  # say \"hi\" or 'bye'",
         {{"1", "Number.Integer"}, {"# say \"hi\" or 'bye'", "Comment.Single"}}},
    };
    for (const LineCase& c : cases) {
        check_line(c);
    }
}

// The same word changes kind with its neighbours: match and case are keywords before a subject or
// pattern but names before =, +=, a dot, a comma or an annotation colon; match(x) is a name while
// match (x, y): is a keyword; _ is a keyword only inside a case pattern; type is a keyword before
// a new name and = or brackets, and otherwise the builtin, even when assigned to.
TEST(PythonLexer, SoftKeywords)
{
    const std::vector<LineCase> cases = {
        {"match command.split():", {{"match", "Keyword"}, {"command", "Name"}, {":", "Punctuation"}}},
        {"match (x, y):  # pair", {{"match", "Keyword"}}},
        {"match -x:", {{"match", "Keyword"}}},
        {"    case [action, obj]:", {{"case", "Keyword"}, {"action", "Name"}}},
        {"    case Point(x=0) if y > 0:", {{"case", "Keyword"}, {"Point", "Name"}, {"if", "Keyword"}}},
        {"    case _:", {{"case", "Keyword"}, {"_", "Keyword"}}},
        {"    case [_, rest]:", {{"case", "Keyword"}, {"_", "Keyword"}, {"rest", "Name"}}},
        {"match = 1", {{"match", "Name"}}},
        {"match += 1", {{"match", "Name"}}},
        {"match.group(1)", {{"match", "Name"}}},
        {"match, rest = pair", {{"match", "Name"}}},
        {"match(x)", {{"match", "Name"}}},
        {"match: int = 0", {{"match", "Name"}}},
        {"result = re.match(p, s)", {{"match", "Name"}}},
        {"case = 'upper'", {{"case", "Name"}}},
        {"_ = compute()", {{"_", "Name"}}},
        {"for _ in range(3):", {{"_", "Name"}}},
        {"type Point = tuple[float, float]", {{"type", "Keyword"}, {"Point", "Name"}}},
        {"type Pair[T] = tuple[T, T]", {{"type", "Keyword"}}},
        {"print(type(x))", {{"type", "Name.Builtin"}}},
        {"type(x)", {{"type", "Name.Builtin"}}},
        {"type = 'sensor'", {{"type", "Name.Builtin"}}},
    };
    for (const LineCase& c : cases) {
        check_line(c);
    }
}

// Prefix letters and digits may be in either case and underscores may follow a prefix; a j suffix
// makes a Number.Float; 0b102 splits into 0b10 and 2, 0x with no digit leaves 0 then the name x,
// and 1e with no exponent digit leaves 1 then the name e.
TEST(PythonLexer, Numbers)
{
    const std::vector<LineCase> cases = {
        {"n = [1_000, 0x_FF, 1e-5j, 0o17, 0b1010, .5, 1., 3.14_15, 2E+10, 10j, 0, 0XdEaD_bEeF, 1.e5]",
         {{"1_000", "Number.Integer"},
          {"0x_FF", "Number.Hex"},
          {"1e-5j", "Number.Float"},
          {"0o17", "Number.Oct"},
          {"0b1010", "Number.Bin"},
          {".5", "Number.Float"},
          {"1.", "Number.Float"},
          {"3.14_15", "Number.Float"},
          {"2E+10", "Number.Float"},
          {"10j", "Number.Float"},
          {"0", "Number.Integer"},
          {"0XdEaD_bEeF", "Number.Hex"},
          {"1.e5", "Number.Float"}}},
        // A number ends where its digits do: `1if` is a number then a keyword, `1_` leaves a name.
        {"y = 1if x else 2", {{"1", "Number.Integer"}, {"if", "Keyword"}, {"2", "Number.Integer"}}},
        {"z = 1_ + 0b102",
         {{"1", "Number.Integer"}, {"_", "Name"}, {"0b10", "Number.Bin"}, {"2", "Number.Integer"}}},
        {"w = 0x + x.5", {{"0", "Number.Integer"}, {"x", "Name"}, {"x", "Name"}, {".5", "Number.Float"}}},
        {"e = 1e + 2", {{"1", "Number.Integer"}, {"e", "Name"}}},
    };
    for (const LineCase& c : cases) {
        check_line(c);
    }
}

TEST(PythonLexer, Strings)
{
    const std::vector<LineCase> cases = {
        {"x = 'it\\'s'", {{"'it", "String.Single"}, {"\\'", "String.Escape"}, {"s'", "String.Single"}}},
        {"s = \"t\\tn\\n\\x41\\u00e9\\N{BULLET}\\101\\q\"",
         {{"\"t", "String.Double"},
          {"\\t", "String.Escape"},
          {"n", "String.Double"},
          {"\\n", "String.Escape"},
          {"\\x41", "String.Escape"},
          {"\\u00e9", "String.Escape"},
          {"\\N{BULLET}", "String.Escape"},
          {"\\101", "String.Escape"},
          {"\\q\"", "String.Double"}}},
        // \u means nothing in bytes.
        {"b = b\"\\x00\\u1234\"",
         {{"b", "Name"}, {"b", "String.Affix"}, {"\\x00", "String.Escape"}, {"\\u1234\"", "String.Double"}}},
        // A raw string keeps its backslashes, and an escaped quote does not end it.
        {"p = r\"C:\\new\\\"q\" + 'x'",
         {{"r", "String.Affix"},
          {"\"C:\\new\\\"q\"", "String.Double"},
          {"+", "Operator"},
          {"'x'", "String.Single"}}},
        {"a = Rb'x' + BR\"y\" + U'z' + F'w' + rB'v' + bR'u'",
         {{"Rb", "String.Affix"},
          {"BR", "String.Affix"},
          {"U", "String.Affix"},
          {"F", "String.Affix"},
          {"rB", "String.Affix"},
          {"bR", "String.Affix"}}},
        // Not a prefix: the word is a name and the string stands alone.
        {"q = bu'x' + ub'y' + ff'z'",
         {{"bu", "Name"}, {"'x'", "String.Single"}, {"ub", "Name"}, {"ff", "Name"}}},
        {"s = 'unterminated", {{"'unterminated", "String.Single"}}},
        // Not a character name: the string ends at its quote.
        {"s = \"\\N{\" + x + \"}\"", {{"\"\\N{\"", "String.Double"}, {"+", "Operator"}, {"x", "Name"}}},
        {"s = ''", {{"''", "String.Single"}}},
        {"s = '''one''' + \"\"\"two\"\"\"",
         {{"'''one'''", "String.Single"}, {"\"\"\"two\"\"\"", "String.Double"}}},
        {"    \"\"\"Doc string.\"\"\"", {{"\"\"\"Doc string.\"\"\"", "String.Doc"}}},
        {"'''Module doc.'''", {{"'''Module doc.'''", "String.Doc"}}},
        {"    r\"\"\"Raw doc \\d.\"\"\"",
         {{"r", "String.Affix"}, {"\"\"\"Raw doc \\d.\"\"\"", "String.Doc"}}},
        {"x = \"\"\"not a doc\"\"\"", {{"\"\"\"not a doc\"\"\"", "String.Double"}}},
        {"s = \"😀 emoji\"", {{"\"😀 emoji\"", "String.Double"}}},
    };
    for (const LineCase& c : cases) {
        check_line(c);
    }
}

// In an f-string, literal runs keep the string's own kind, braces, conversions and format specs
// are String.Interpol, doubled braces are escapes, and field contents are lexed as code: nested
// strings, dict braces as Punctuation and inner f-strings. A format spec may itself hold a field,
// as in {value:.{prec}f}, and a field left open at the line end still lexes its name.
TEST(PythonLexer, FormattedStrings)
{
    const std::vector<LineCase> cases = {
        {"s = f\"{name!r:>10} {{lit}} {value:.{prec}f}\"",
         {{"f", "String.Affix"},
          {"\"", "String.Double"},
          {"{", "String.Interpol"},
          {"name", "Name"},
          {"!r", "String.Interpol"},
          {":>10}", "String.Interpol"},
          {"{{", "String.Escape"},
          {"lit", "String.Double"},
          {"}}", "String.Escape"},
          {"value", "Name"},
          {":.", "String.Interpol"},
          {"{", "String.Interpol"},
          {"prec", "Name"},
          {"}", "String.Interpol"},
          {"f}", "String.Interpol"},
          {"\"", "String.Double"}}},
        // Quotes of the other kind inside a field, and an expression with keywords.
        {"s = f\"{d['key']} and {'yes' if ok else 'no'}\"",
         {{"'key'", "String.Single"},
          {"]", "Punctuation"},
          {"}", "String.Interpol"},
          {" and ", "String.Double"},
          {"'yes'", "String.Single"},
          {"if", "Keyword"},
          {"'no'", "String.Single"},
          {"\"", "String.Double"}}},
        // Since Python 3.12 a field may reuse the string's own quote.
        {"s = f\"{d[\"key\"]}\" + x",
         {{"\"key\"", "String.Double"},
          {"}", "String.Interpol"},
          {"\"", "String.Double"},
          {"+", "Operator"},
          {"x", "Name"}}},
        {"s = f'{x=}'", {{"x", "Name"}, {"=", "Operator"}, {"}", "String.Interpol"}}},
        {"s = f'{a != b} {c!s}'", {{"!=", "Operator"}, {"!s", "String.Interpol"}}},
        {"s = f'{ {1: 2}[1] }'",
         {{"{", "String.Interpol"},
          {"{", "Punctuation"},
          {"1", "Number.Integer"},
          {":", "Punctuation"},
          {"}", "Punctuation"},
          {"}", "String.Interpol"}}},
        {"s = f'{f\"{x}\"}'", {{"f", "String.Affix"}, {"x", "Name"}, {"}", "String.Interpol"}}},
        {"s = rf'\\d{n}' + fR\"{m}\\n\"",
         {{"rf", "String.Affix"},
          {"'\\d", "String.Single"},
          {"n", "Name"},
          {"fR", "String.Affix"},
          {"m", "Name"},
          {"\\n\"", "String.Double"}}},
        {"s = 'no {interp} here'", {{"'no {interp} here'", "String.Single"}}},
        // In a raw f-string a backslash before a brace is kept, and the brace still opens a field; a
        // backslash before the quote keeps the string open.
        {"s = rf'\\{x}' + Rf'\\\\' + y + r'\\' + z",
         {{"'\\", "String.Single"},
          {"{", "String.Interpol"},
          {"x", "Name"},
          {"'\\\\'", "String.Single"},
          {"y", "Name"},
          {"'\\' + z", "String.Single"}}},
        {"s = f'{x'", {{"x", "Name"}}},
    };
    for (const LineCase& c : cases) {
        check_line(c);
    }
}

// One lexer and one State are reused to mimic consecutive lines of a file; after each closing
// quote the State must equal a default one, meaning nothing is left open.
TEST(PythonLexer, TripleQuotedStringsCarryAcrossLines)
{
    PythonLexer lexer;
    PythonLexer::State state;

    auto t = lexer.tokenize_line(u"x = \"\"\"start 'here'", state);
    // The opened string runs to the line end as one token.
    EXPECT_EQ(t.back().text, "\"\"\"start 'here'");
    EXPECT_EQ(t.back().kind, TokenKind::StringDouble);
    EXPECT_EQ(state.open, PythonLexer::State::Open::TripleDouble);

    // The other quote and # are string text here; the escaped quote leaves only two quotes after
    // it, so the string stays open and the line is three tokens.
    t = lexer.tokenize_line(u"middle ''' \\\"\"\" # not a comment", state);
    ASSERT_EQ(t.size(), 3u) << dump(t);
    EXPECT_EQ(t[1].kind, TokenKind::StringEscape);
    EXPECT_EQ(state.open, PythonLexer::State::Open::TripleDouble);

    // Whitespace runs are their own tokens, so + lands at index 2 and y at index 4.
    t = lexer.tokenize_line(u"end\"\"\" + y  # done", state);
    EXPECT_EQ(t[0].text, "end\"\"\"");
    EXPECT_EQ(t[0].kind, TokenKind::StringDouble);
    EXPECT_EQ(t[2].kind, TokenKind::Operator);
    EXPECT_EQ(t[4].kind, TokenKind::Name);
    EXPECT_EQ(t.back().kind, TokenKind::CommentSingle);
    EXPECT_EQ(state, PythonLexer::State{});

    // A doc string stays a doc string on its following lines; a raw one keeps its backslashes.
    t = lexer.tokenize_line(u"    r'''Doc \\", state);
    EXPECT_TRUE(state.doc);
    EXPECT_TRUE(state.raw);
    EXPECT_EQ(state.open, PythonLexer::State::Open::TripleSingle);
    // In a raw string \n is no escape, so the whole continuation line is one String.Doc token.
    t = lexer.tokenize_line(u"    more \\n text", state);
    ASSERT_EQ(t.size(), 1u) << dump(t);
    EXPECT_EQ(t[0].kind, TokenKind::StringDoc);
    // In a raw string the backslash still stops the quote after it from closing, leaving only two
    // quotes.
    t = lexer.tokenize_line(u"\\''' still open", state);
    EXPECT_EQ(state.open, PythonLexer::State::Open::TripleSingle);
    t = lexer.tokenize_line(u"'''", state);
    EXPECT_EQ(state, PythonLexer::State{});

    // An f-string's fields are read on its later lines too.
    t = lexer.tokenize_line(u"msg = f\"\"\"{a}", state);
    // interpolated stays in State so braces on the next line are read as fields.
    EXPECT_TRUE(state.interpolated);
    t = lexer.tokenize_line(u"value {b + 1} \"\"\"", state);
    // Index 0 is the literal text before the brace, then the brace, then b lexed as a name.
    EXPECT_EQ(t[1].kind, TokenKind::StringInterpol);
    EXPECT_EQ(t[2].text, "b");
    EXPECT_EQ(t[2].kind, TokenKind::Name);
    EXPECT_EQ(state, PythonLexer::State{});

    // A single-quoted string never carries over.
    t = lexer.tokenize_line(u"s = 'open", state);
    EXPECT_EQ(state, PythonLexer::State{});

    // The same text as a fresh line is code, not string.
    t = lexer.tokenize_line(u"end\"\"\" + y");
    EXPECT_EQ(t[0].kind, TokenKind::Name);
}

// An empty line gives no tokens, whitespace alone one Text token, and a trailing \n or \r\n a
// separate Text token, even when it ends an unterminated string.
TEST(PythonLexer, LineEndsAndEmptyLines)
{
    PythonLexer lexer;
    EXPECT_TRUE(lexer.tokenize_line(u"").empty());

    auto t = lexer.tokenize_line(u"    ");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TokenKind::Text);

    t = lexer.tokenize_line(u"x = 'a\n");
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.back().text, "\n");
    EXPECT_EQ(t.back().kind, TokenKind::Text);
    EXPECT_EQ(t[t.size() - 2].text, "'a");

    t = lexer.tokenize_line(u"# note\r\n");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "# note");
    EXPECT_EQ(t[1].text, "\r\n");
}

namespace {

// Returns the lines of the shared startup example without line feeds.
QStringList demo_program()
{
    QStringList lines = QString::fromUtf8(tavelo::test::STARTUP_EXAMPLE_PROGRAM).split(u'\n');
    lines.removeLast(); // the text ends with a line feed
    return lines;
}

// Lexes every line with the state carried; checks that texts reproduce each line and that a valid
// program yields no error tokens. Returns the tokens of all lines.
std::vector<std::vector<PythonToken>> lex_program(const QStringList& lines)
{
    PythonLexer lexer;
    PythonLexer::State state;
    std::vector<std::vector<PythonToken>> all;
    for (const QString& line : lines) {
        // Each line gets its line feed back, as in a file, so the trailing Text token is produced
        // too.
        auto tokens = lexer.tokenize_line(line + u'\n', state);
        EXPECT_EQ(joined(tokens), line + u'\n');
        for (const PythonToken& t : tokens) {
            EXPECT_NE(t.kind, TokenKind::Error) << line.toStdString();
            // An empty token would still pass the join check, so it is rejected separately.
            EXPECT_FALSE(t.text.isEmpty()) << line.toStdString();
        }
        all.push_back(std::move(tokens));
    }
    // A complete program must close every triple-quoted string, leaving a default State.
    EXPECT_EQ(state, PythonLexer::State{});
    return all;
}

} // namespace

TEST(PythonLexer, StartupExampleReproduces)
{
    // The indices follow the example's layout: changing the example program means updating them.
    const auto all = lex_program(demo_program());
    EXPECT_EQ(all[0][0].kind, TokenKind::CommentSingle);
    EXPECT_EQ(all[7][0].kind, TokenKind::Keyword);         // while
    EXPECT_EQ(all[10][1].kind, TokenKind::NameBuiltin);    // print
    EXPECT_EQ(all[10][3].kind, TokenKind::StringSingle);   // 'temp:'
    EXPECT_EQ(all[11].at(5).kind, TokenKind::NumberFloat); // 0.5
}

TEST(PythonLexer, RealProgramReproduces)
{
    QFile file(QStringLiteral(TAVELO_TEST_DATA_DIR "/weather_station.py"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // At least 300 lines, so the checks run over a substantial program.
    ASSERT_GT(lines.size(), 300);
    // A file ending in a line feed splits into a final empty item, removed as in demo_program.
    if (lines.back().isEmpty()) {
        lines.removeLast();
    }
    const auto all = lex_program(lines);

    // Spot checks that the carried state is right: inside the module doc string, and after it.
    auto kind_of = [&](const QString& text) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (const PythonToken& t : all[i]) {
                if (t.text == text) {
                    return t.kind;
                }
            }
        }
        ADD_FAILURE() << "no token " << text.toStdString();
        return TokenKind::Token;
    };
    // all[2] and all[3] lie inside the module doc string; all[3] starting with plain prose as its
    // first token holds only if State carried the open string over.
    EXPECT_EQ(all[2][0].kind, TokenKind::StringDoc);
    EXPECT_EQ(all[3][0].text, "rain gauge on an interrupt pin, keeps rolling statistics and prints one");
    EXPECT_EQ(kind_of(QStringLiteral("RollingStats")), TokenKind::NameClass);
    EXPECT_EQ(kind_of(QStringLiteral("@property")), TokenKind::NameDecorator);
    EXPECT_EQ(kind_of(QStringLiteral("@retry")), TokenKind::NameDecorator);
    EXPECT_EQ(kind_of(QStringLiteral("format_line")), TokenKind::NameFunction);
    EXPECT_EQ(kind_of(QStringLiteral("0b1110_0101")), TokenKind::NumberBin);
    EXPECT_EQ(kind_of(QStringLiteral("0xFF_FC")), TokenKind::NumberHex);
    EXPECT_EQ(kind_of(QStringLiteral("2.5e-2j")), TokenKind::NumberFloat);
    EXPECT_EQ(kind_of(QStringLiteral("    hold the reading.")), TokenKind::StringDoc);
}

// The alphabet holds quotes, prefix letters, digits, braces, escapes and non-ASCII; a fixed seed
// makes failures repeatable, and State carries over between random lines, so open-string states
// from earlier lines are reached too.
TEST(PythonLexer, ArbitraryTextAlwaysReproduces)
{
    // Random lines drawn from the characters that drive the lexer's decisions; whatever the state and
    // whatever the text, the tokens must cover the line exactly.
    const QString alphabet = QStringLiteral("\"'\\{}[]()fFrRbBuU0123456789._xXoOjJeE+-*/=!:#@ \tabя😀$");
    QRandomGenerator rng(20240611);
    PythonLexer lexer;
    PythonLexer::State state;
    for (int n = 0; n < 20000; ++n) {
        QString line;
        const int len = rng.bounded(40);
        for (int i = 0; i < len; ++i) {
            // Indexing a QString yields one UTF-16 unit, so the emoji's two halves are drawn
            // separately and lone surrogates appear in the lines.
            line += alphabet[rng.bounded(alphabet.size())];
        }
        const auto tokens = lexer.tokenize_line(line, state);
        // ASSERT ends the test at the first failure instead of reporting every later line.
        ASSERT_EQ(joined(tokens), line) << dump(tokens);
        for (const PythonToken& t : tokens) {
            ASSERT_FALSE(t.text.isEmpty()) << line.toStdString();
        }
    }
}

// Each f'{ opens a field inside the previous one, 5000 deep and never closed; the check is only
// that the tokens still cover the line.
TEST(PythonLexer, DeeplyNestedFieldsStayBounded)
{
    QString line;
    for (int i = 0; i < 5000; ++i) {
        line += QStringLiteral("f'{");
    }
    const auto tokens = PythonLexer().tokenize_line(line);
    EXPECT_EQ(joined(tokens), line);
}
