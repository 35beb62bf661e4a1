/*
 * Builds the literal byte by byte, escaping each byte that is not plain printable ASCII.
 */
#include "core/files/bytes_literal.h"

namespace tavelo {

QString bytes_literal(const QByteArray& bytes)
{
    // Double quotes are used only when they avoid an escape: b"it's" rather than b'it\'s'.
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(bytes.size() + 3);
    text.append('b').append(quote);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            text.append('\\').append(c);
        } else if (c == '\t') {
            text.append("\\t");
        } else if (c == '\n') {
            text.append("\\n");
        } else if (c == '\r') {
            text.append("\\r");
        } else if (byte < 0x20 || byte >= 0x7F) {
            // High nibble, then low nibble: byte 0xE9 becomes \xe9, and 0x7F becomes \x7f.
            text.append("\\x").append(HEX_DIGITS[byte >> 4]).append(HEX_DIGITS[byte & 0x0F]);
        } else {
            text.append(c);
        }
    }
    text.append(quote);
    return QString::fromLatin1(text);
}

} // namespace tavelo
