#include "core/board/utf8_stream_decoder.h"

namespace tavelo {

namespace {

// Length of the sequence a lead byte opens, or 0 when the byte cannot open one.
int sequence_length(uchar lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether `byte` may follow `lead` as the second byte of a well-formed sequence: the narrowed
// ranges rule out overlong forms, UTF-16 surrogates and code points beyond U+10FFFF.
bool valid_second(uchar lead, uchar byte)
{
    switch (lead) {
    case 0xE0:
        return byte >= 0xA0 && byte <= 0xBF;
    case 0xED:
        return byte >= 0x80 && byte <= 0x9F;
    case 0xF0:
        return byte >= 0x90 && byte <= 0xBF;
    case 0xF4:
        return byte >= 0x80 && byte <= 0x8F;
    default:
        return byte >= 0x80 && byte <= 0xBF;
    }
}

// How many bytes at the end of data are the start of a well-formed sequence still missing bytes.
qsizetype incomplete_tail(const QByteArray& data)
{
    const qsizetype size = data.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const uchar byte = uchar(data[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for the lead
        }
        const int length = sequence_length(byte);
        if (length <= back) {
            return 0; // ASCII, an invalid lead, or a sequence already complete
        }
        if (back >= 2 && !valid_second(byte, uchar(data[size - back + 1]))) {
            return 0; // already malformed: no later byte can mend it
        }
        return back;
    }
    return 0;
}

} // namespace

QString Utf8StreamDecoder::decode(const QByteArray& piece)
{
    QByteArray data = _pending + piece;
    const qsizetype keep = incomplete_tail(data);
    _pending = data.right(keep);
    data.chop(keep);
    return QString::fromUtf8(data);
}

QString Utf8StreamDecoder::flush()
{
    const QString rest = QString::fromUtf8(_pending);
    _pending.clear();
    return rest;
}

} // namespace tavelo
