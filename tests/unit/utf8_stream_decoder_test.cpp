/*
 * Feeds a UTF-8 decoder its input in pieces and checks what each call hands back. A character
 * split across pieces comes out whole with the piece that completes it. Bytes that can never
 * finish a character become U+FFFD at once. Only an unfinished tail is held; flush turns it into
 * replacement text and reset drops it.
 */
#include "core/board/utf8_stream_decoder.h"

#include <QList>

#include <gtest/gtest.h>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

struct SplitCase
{
    const char* what;
    QList<QByteArray> pieces;
    QStringList expected; // text handed out per piece
};

TEST(Utf8StreamDecoder, HandsOutEachCharacterOnceAndWhole)
{
    // Each expected list has one string per piece; an empty string marks a piece held whole as an
    // unfinished tail.
    const SplitCase cases[] = {
        {"two-byte character split", {"a\xC3", "\xA9z"}, {u"a"_s, u"éz"_s}},
        {"three-byte character split twice", {"\xE2", "\x82", "\xAC!"}, {u""_s, u""_s, u"€!"_s}},
        {"four-byte character split 3+1", {"\xF0\x9F\x98", "\x80"}, {u""_s, u"😀"_s}},
        {"Cyrillic across pieces", {"\xD0\x9F\xD1", "\x80\xD0\xB8"}, {u"П"_s, u"ри"_s}},
        {"invalid byte replaced at once", {"a\xFF", "b"}, {u"a\uFFFD"_s, u"b"_s}},
        {"lead byte followed by ASCII is invalid", {"\xC3", "A"}, {u""_s, u"\uFFFDA"_s}},
        {"surrogate encoding is not held back", {"\xED\xA0"}, {u"\uFFFD\uFFFD"_s}},
        {"overlong form is not held back", {"\xE0\x80"}, {u"\uFFFD\uFFFD"_s}},
        {"stray continuation replaced", {"\x80x"}, {u"\uFFFDx"_s}},
    };
    for (const SplitCase& c : cases) {
        Utf8StreamDecoder decoder;
        QStringList got;
        for (const QByteArray& piece : c.pieces) {
            got.append(decoder.decode(piece));
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(Utf8StreamDecoder, HoldsAtMostTheIncompleteTailAndFlushesItAsReplacement)
{
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode("ok\xF0\x9F\x98"), u"ok"_s);
    // Three of the four bytes of a four-byte character are held once "ok" has been handed out.
    EXPECT_EQ(decoder.pending_bytes(), 3);
    EXPECT_FALSE(decoder.flush().isEmpty());
    EXPECT_EQ(decoder.pending_bytes(), 0);
    EXPECT_EQ(decoder.decode("\xC3"), u""_s);
    decoder.reset();
    // Reset dropped the held C3, so A9 arrives alone as a stray continuation byte and is replaced.
    EXPECT_EQ(decoder.decode("\xA9"), u"\uFFFD"_s);
}

} // namespace
} // namespace tavelo
