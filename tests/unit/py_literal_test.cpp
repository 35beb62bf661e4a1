/*
 * Tests writing and reading Python string literals and parsing the directory listing lines built
 * from them. python_string_literal must choose quotes and escapes so each text becomes one literal
 * on one line; read_python_string_literal must read such a literal back and move its position only
 * on success. DirEntry::from_listing_line reads a tuple of name literal, directory flag and size,
 * and rejects anything else. Each table case carries its own description, printed when it fails.
 */
#include "core/files/dir_entry.h"
#include "core/files/py_literal.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

struct LiteralCase
{
    // Printed with a failing case so the table row can be found.
    const char* what;
    QString text;
    QString literal;
};

// Built by hand: QString::fromUcs4 would drop a leading byte order mark.
QString code_point(char32_t value)
{
    // Code points above 0xFFFF need a UTF-16 pair; 0x1F600 becomes two QChars and a string of size
    // 2.
    if (QChar::requiresSurrogates(value)) {
        const QChar pair[] = {QChar(QChar::highSurrogate(value)), QChar(QChar::lowSurrogate(value))};
        return QString(pair, 2);
    }
    // Anything up to 0xFFFF, 0xFEFF included, fits one UTF-16 unit and is stored as is.
    return QString(QChar(char16_t(value)));
}

TEST(PythonStringLiteral, WritesEachTextInTheBoardsLiteralForm)
{
    const LiteralCase cases[] = {
        {"plain path", u"/lib/main.py"_s, u"'/lib/main.py'"_s},
        {"empty", u""_s, u"''"_s},
        {"apostrophe only: double quotes", u"it's"_s, u"\"it's\""_s},
        {"double quote only: apostrophes", u"say \"hi\""_s, u"'say \"hi\"'"_s},
        {"both quotes: apostrophes, apostrophe escaped", u"a'b\"c"_s, u"'a\\'b\"c'"_s},
        {"backslash doubled", u"C:\\dir\\f"_s, u"'C:\\\\dir\\\\f'"_s},
        {"tab, line feed, carriage return", u"a\tb\nc\rd"_s, u"'a\\tb\\nc\\rd'"_s},
        {"line feed cannot end the program line", u"x')\nimport machine\n#"_s,
         u"\"x')\\nimport machine\\n#\""_s},
        {"other controls as \\x", u"\x01\x1b\x7f"_s, u"'\\x01\\x1b\\x7f'"_s},
        {"NUL", QString(QChar(u'\0')), u"'\\x00'"_s},
        {"C1 control (Cc)", code_point(0x85), u"'\\x85'"_s},
        {"soft hyphen (Cf) fits \\x", code_point(0xAD), u"'\\xad'"_s},
        {"no-break space (Zs)", code_point(0xA0), u"'\\xa0'"_s},
        {"ordinary space stays", u"my file.py"_s, u"'my file.py'"_s},
        {"ideographic space (Zs)", code_point(0x3000), u"'\\u3000'"_s},
        {"line separator (Zl)", code_point(0x2028), u"'\\u2028'"_s},
        {"paragraph separator (Zp)", code_point(0x2029), u"'\\u2029'"_s},
        {"zero-width space (Cf)", code_point(0x200B), u"'\\u200b'"_s},
        {"byte order mark (Cf)", code_point(0xFEFF), u"'\\ufeff'"_s},
        {"private use (Co)", code_point(0xE000), u"'\\ue000'"_s},
        {"unassigned (Cn)", code_point(0x0378), u"'\\u0378'"_s},
        {"supplementary private use (Co) as \\U", code_point(0xF0000), u"'\\U000f0000'"_s},
        {"noncharacter (Cn) as \\U", code_point(0x10FFFF), u"'\\U0010ffff'"_s},
        {"lone high surrogate (Cs)", QString(QChar(char16_t(0xD800))), u"'\\ud800'"_s},
        {"lone low surrogate (Cs)", QString(QChar(char16_t(0xDC01))) + u"a"_s, u"'\\udc01a'"_s},
        {"Cyrillic unchanged", u"Привет/Файл.py"_s, u"'Привет/Файл.py'"_s},
        {"accented and CJK unchanged", u"café_数据"_s, u"'café_数据'"_s},
        {"emoji (a surrogate pair) unchanged", code_point(0x1F600), u"'"_s + code_point(0x1F600) + u"'"_s},
        {"upper-case hex never used", code_point(0xFEFF) + code_point(0x1F), u"'\\ufeff\\x1f'"_s},
    };
    for (const LiteralCase& c : cases) {
        EXPECT_EQ(python_string_literal(c.text), c.literal) << c.what;
    }
}

// Round trip: reading back each written literal must give the same text, across quote choice,
// controls, supplementary characters and a lone low surrogate.
TEST(PythonStringLiteral, ReadsBackAsTheSameText)
{
    const QString texts[] = {
        u"it's"_s,        u"a'b\"c\\d"_s,
        u"\t\n\r\x01 "_s, code_point(0x2028) + code_point(0xF0000) + code_point(0x1F600),
        u"Привет"_s,      QString(QChar(char16_t(0xDFFF))),
    };
    for (const QString& text : texts) {
        const QString literal = python_string_literal(text);
        // pos is where reading starts; on success it must end just past the closing quote.
        qsizetype pos = 0;
        EXPECT_EQ(read_python_string_literal(literal, pos), text) << literal.toStdString();
        EXPECT_EQ(pos, literal.size());
    }
}

TEST(ReadPythonStringLiteral, RejectsWhatIsNotOneLiteral)
{
    // Each entry fails for one reason: no closing quote, no opening quote, unknown escape, \x with
    // one digit, non-hex digits, \U beyond the Unicode range, a backslash with nothing after it,
    // and empty input.
    const QString bad[] = {
        u"'unterminated"_s,        u"no quote"_s,
        u"'bad escape \\q'"_s,     u"'short hex \\x4'"_s,
        u"'not hex \\xzz'"_s,      u"'beyond unicode \\U00110000'"_s,
        u"'ends in backslash\\"_s, u""_s,
    };
    for (const QString& text : bad) {
        qsizetype pos = 0;
        EXPECT_FALSE(read_python_string_literal(text, pos).has_value()) << text.toStdString();
        // On failure the position must stay where reading started.
        EXPECT_EQ(pos, 0);
    }
}

// One listing line with the name, directory flag and size it must give.
struct ListingCase
{
    const char* line;
    QString name;
    bool is_dir;
    qint64 size;
};

TEST(ListingLine, ReadsTheTuplesTheBoardPrints)
{
    // Accepted forms: either quote style with the escapes the writer produces, True and False, any
    // run of spaces after commas or none, and sizes beyond 32 bits (4294967296 is 2^32).
    const ListingCase cases[] = {
        {"('data.txt', False, 1240)", u"data.txt"_s, false, 1240},
        {"('lib', True, 0)", u"lib"_s, true, 0},
        {"(\"it's.py\", False, 7)", u"it's.py"_s, false, 7},
        {"('a\\'b\"c', False, 1)", u"a'b\"c"_s, false, 1},
        {"('back\\\\slash', False, 2)", u"back\\slash"_s, false, 2},
        {"('tab\\there\\nnl\\rcr', False, 3)", u"tab\there\nnl\rcr"_s, false, 3},
        {"('\\x7f\\u2028\\U0001f600', False, 4)", u"\x7f"_s + code_point(0x2028) + code_point(0x1F600), false,
         4},
        {"('Файл.py', False, 2097152)", u"Файл.py"_s, false, 2097152},
        {"('tight',False,5)", u"tight"_s, false, 5},
        {"('spaced',   True,   6)", u"spaced"_s, true, 6},
        {"('big', False, 4294967296)", u"big"_s, false, 4294967296LL},
    };
    for (const ListingCase& c : cases) {
        const std::optional<DirEntry> entry = DirEntry::from_listing_line(QString::fromUtf8(c.line));
        ASSERT_TRUE(entry.has_value()) << c.line;
        EXPECT_EQ(entry->name(), c.name) << c.line;
        EXPECT_EQ(entry->is_dir(), c.is_dir) << c.line;
        EXPECT_EQ(entry->size(), c.size) << c.line;
        // kind is derived from the directory flag as the text dir or file.
        EXPECT_EQ(entry->kind(), c.is_dir ? u"dir"_s : u"file"_s) << c.line;
    }
}

TEST(ListingLine, RejectsEveryOtherLine)
{
    // Rejected: not a tuple, square brackets, unbalanced or extra parentheses, lower-case
    // booleans, a number as the flag, negative or fractional sizes, two or four fields, an
    // unquoted name, a space before the comma, an empty size, bad literals, a size beyond qint64,
    // an error trace and an empty line.
    const char* bad[] = {
        "data.txt False 1240",
        "['a', False, 1]",
        "('a', False, 1",
        "('a', False, 1))",
        "('a', false, 1)",
        "('a', 1, 1)",
        "('a', False, -1)",
        "('a', False, 1.5)",
        "('a', False)",
        "('a', False, 1, 2)",
        "(a, False, 1)",
        "('a' , False, 1)",
        "('a', False, )",
        "('unterminated, False, 1)",
        "('bad \\q escape', False, 1)",
        "('a', False, 99999999999999999999)",
        "Traceback (most recent call last):",
        "",
    };
    for (const char* line : bad) {
        EXPECT_FALSE(DirEntry::from_listing_line(QString::fromUtf8(line)).has_value()) << line;
    }
}

} // namespace
} // namespace tavelo
