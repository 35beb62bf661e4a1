/*
 * Builds and reads the ROM loader's packets before SLIP framing. request puts the header in front
 * of the data, and parse_response checks a received packet and splits it into value, data and
 * status. words, word_at and checksum supply the fields in between.
 */
#include "flash/loader_protocol.h"

#include <QtEndian>

#include <algorithm>

namespace tavelo::loader {

QByteArray sync_payload()
{
    QByteArray payload("\x07\x07\x12\x20", 4);
    payload.append(32, char(0x55));
    return payload;
}

int scaled_timeout_ms(int ms_per_mb, quint32 bytes)
{
    // The 64-bit product keeps the value from overflowing: 30000 ms/MB times 4 GB does not fit in
    // 32 bits. For example, writing 1024 bytes at 40000 ms/MB gives 39 ms, so the 3000 ms floor
    // applies, while erasing 4 MB gives 120000 ms.
    const qint64 scaled = qint64(ms_per_mb) * bytes / (1024 * 1024);
    return int(std::max<qint64>(DEFAULT_TIMEOUT_MS, scaled));
}

quint32 checksum(const QByteArray& data)
{
    // The XOR is kept in one byte, so the returned word's upper three bytes are always zero.
    quint8 sum = CHECKSUM_SEED;
    for (const char byte : data) {
        sum ^= quint8(byte);
    }
    return sum;
}

QByteArray words(std::initializer_list<quint32> values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    char* out = bytes.data();
    for (const quint32 value : values) {
        qToLittleEndian(value, out);
        out += 4;
    }
    return bytes;
}

quint32 word_at(const QByteArray& bytes, qsizetype offset)
{
    // A word that is out of range reads as 0 instead of failing, so a short payload yields zeros.
    if (offset < 0 || offset + 4 > bytes.size()) {
        return 0;
    }
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

QByteArray request(Command command, const QByteArray& data, quint32 checksum_value)
{
    QByteArray packet(REQUEST_HEADER_SIZE, Qt::Uninitialized);
    packet[0] = char(DIRECTION_REQUEST);
    packet[1] = char(command);
    qToLittleEndian(quint16(data.size()), packet.data() + 2);
    qToLittleEndian(checksum_value, packet.data() + 4);
    packet.append(data);
    return packet;
}

std::optional<Response> parse_response(const QByteArray& packet, int status_bytes)
{
    if (packet.size() < RESPONSE_HEADER_SIZE || quint8(packet[0]) != DIRECTION_RESPONSE) {
        return std::nullopt;
    }
    const quint16 size = qFromLittleEndian<quint16>(packet.constData() + 2);
    // The length field must cover exactly the bytes after the header and leave room for the status
    // bytes. With 4 status bytes and a length of 4, the data is empty.
    if (packet.size() != RESPONSE_HEADER_SIZE + size || size < status_bytes) {
        return std::nullopt;
    }
    Response response;
    response.command = quint8(packet[1]);
    response.value = word_at(packet, 4);
    const qsizetype status_at = packet.size() - status_bytes;
    response.data = packet.mid(RESPONSE_HEADER_SIZE, status_at - RESPONSE_HEADER_SIZE);
    // Status and error are the first two of the trailing status bytes.
    response.status = quint8(packet[status_at]);
    response.error = quint8(packet[status_at + 1]);
    return response;
}

} // namespace tavelo::loader
