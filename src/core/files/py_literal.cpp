/*
 * Writes and reads MicroPython string literals. python_string_literal walks the text code point by
 * code point, choosing the quote and escaping what the board could not read back unchanged.
 * read_python_string_literal parses that same form back. is_printable and hex_escape serve the
 * writing direction, read_hex the reading one.
 */
#include "core/files/py_literal.h"

#include <QChar>

namespace tavelo {

namespace {

constexpr QChar APOSTROPHE = u'\'';
constexpr QChar DOUBLE_QUOTE = u'"';
constexpr QChar BACKSLASH = u'\\';

// The space is tested first because it belongs to Separator_Space, which otherwise counts as not
// printable; a no-break space, also Zs, is still escaped as \xa0.
bool is_printable(char32_t code_point)
{
    if (code_point == U' ') {
        return true;
    }
    switch (QChar::category(code_point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

QString hex_escape(char32_t code_point)
{
    if (code_point <= 0xFF) {
        return QStringLiteral("\\x%1").arg(uint(code_point), 2, 16, QChar(u'0'));
    }
    if (code_point <= 0xFFFF) {
        return QStringLiteral("\\u%1").arg(uint(code_point), 4, 16, QChar(u'0'));
    }
    return QStringLiteral("\\U%1").arg(uint(code_point), 8, 16, QChar(u'0'));
}

// Reads `digits` hexadecimal digits at text[pos]; nothing when one is missing or not hexadecimal.
std::optional<char32_t> read_hex(QStringView text, qsizetype pos, int digits)
{
    // Checked before the loop, so an escape cut short at the end of the text fails instead of
    // reading past it.
    if (pos + digits > text.size()) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        // Lowering first lets A-F count as digits too, so \xAB and \xab read the same.
        const char16_t c = text[pos + i].toLower().unicode();
        int nibble = -1;
        if (c >= u'0' && c <= u'9') {
            nibble = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            nibble = c - u'a' + 10;
        }
        if (nibble < 0) {
            return std::nullopt;
        }
        value = value * 16 + char32_t(nibble);
    }
    return value;
}

} // namespace

QString python_string_literal(const QString& text)
{
    const bool has_apostrophe = text.contains(APOSTROPHE);
    // Double quotes are used only when they remove every quote escape: it's becomes "it's". A text
    // holding both kinds keeps apostrophes and escapes each one.
    const QChar quote = has_apostrophe && !text.contains(DOUBLE_QUOTE) ? DOUBLE_QUOTE : APOSTROPHE;

    QString literal;
    literal.reserve(text.size() + 2);
    literal.append(quote);
    // Code points, not UTF-16 units: a pair stands for one character, a lone half is escaped alone.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code_point = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // Only the chosen quote and the backslash are escaped by a backslash; both are single
        // UTF-16 units, so the char16_t cast is exact.
        if (code_point == char32_t(quote.unicode()) || code_point == U'\\') {
            literal.append(BACKSLASH);
            literal.append(QChar(char16_t(code_point)));
        } else if (code_point == U'\t') {
            literal.append(u"\\t");
        } else if (code_point == U'\n') {
            literal.append(u"\\n");
        } else if (code_point == U'\r') {
            literal.append(u"\\r");
        } else if (!is_printable(code_point)) {
            literal.append(hex_escape(code_point));
        } else if (QChar::requiresSurrogates(code_point)) {
            literal.append(QChar(QChar::highSurrogate(code_point)));
            literal.append(QChar(QChar::lowSurrogate(code_point)));
        } else {
            literal.append(QChar(char16_t(code_point)));
        }
    }
    literal.append(quote);
    return literal;
}

std::optional<QString> read_python_string_literal(QStringView text, qsizetype& pos)
{
    // pos is written only on success, at the closing quote, so any failure leaves it where the
    // caller had it.
    if (pos >= text.size() || (text[pos] != APOSTROPHE && text[pos] != DOUBLE_QUOTE)) {
        return std::nullopt;
    }
    const QChar quote = text[pos];
    QString value;
    for (qsizetype i = pos + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == quote) {
            pos = i + 1;
            return value;
        }
        // Any other character, including the other quote kind, is taken as it is.
        if (c != BACKSLASH) {
            value.append(c);
            continue;
        }
        // A backslash as the last character means the literal never closes.
        if (++i >= text.size()) {
            return std::nullopt;
        }
        int hex_digits = 0;
        switch (text[i].unicode()) {
        case u'\\':
        case u'\'':
        case u'"':
            value.append(text[i]);
            continue;
        case u'n':
            value.append(u'\n');
            continue;
        case u'r':
            value.append(u'\r');
            continue;
        case u't':
            value.append(u'\t');
            continue;
        case u'x':
            hex_digits = 2;
            break;
        case u'u':
            hex_digits = 4;
            break;
        case u'U':
            hex_digits = 8;
            break;
        default:
            return std::nullopt;
        }
        const std::optional<char32_t> code_point = read_hex(text, i + 1, hex_digits);
        // A value above U+10FFFF has no UTF-16 form, so \U00110000 is refused.
        if (!code_point || *code_point > 0x10FFFF) {
            return std::nullopt;
        }
        if (QChar::requiresSurrogates(*code_point)) {
            value.append(QChar(QChar::highSurrogate(*code_point)));
            value.append(QChar(QChar::lowSurrogate(*code_point)));
        } else {
            // A lone surrogate half written as \udxxx stays one UTF-16 unit.
            value.append(QChar(char16_t(*code_point)));
        }
        // Moves i onto the last digit just read; the loop's ++i then steps past it.
        i += hex_digits;
    }
    // The text ended without the matching quote.
    return std::nullopt;
}

} // namespace tavelo
