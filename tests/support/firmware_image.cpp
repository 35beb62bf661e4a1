/*
 * Builds a pseudo-random image of exactly size bytes that depends only on the seed: a 24-byte
 * header, then runs of code-like, string-like, zero or 0xFF bytes. The same seed and arguments
 * always give the same bytes.
 */
#include "support/firmware_image.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <array>

namespace tavelo::test {

namespace {

constexpr qsizetype HEADER_SIZE = 24;

const std::array<const char*, 24> WORDS = {
    "machine",   "Pin",     "import", "self",        "value",    "object",   "buffer",     "network",
    "socket",    "timeout", "error",  "OSError",     "print",    "utime",    "esp32",      "flash",
    "partition", "deinit",  "irq",    "micropython", "__init__", "argument", "ValueError", "const"};

void append_code(QByteArray& out, QRandomGenerator& random, qsizetype count)
{
    // Instruction streams repeat a few opcodes and registers often and everything else rarely.
    for (qsizetype i = 0; i < count; ++i) {
        // 60% of bytes fall in 0..15, 18% are 0x20 plus a multiple of 4 up to 0x9C, and 22% are
        // any byte.
        const quint32 roll = random.bounded(100u);
        if (roll < 60) {
            out.append(char(random.bounded(16u)));
        } else if (roll < 78) {
            out.append(char(0x20 + random.bounded(32u) * 4));
        } else {
            out.append(char(random.bounded(256u)));
        }
    }
}

void append_strings(QByteArray& out, QRandomGenerator& random, qsizetype count)
{
    const qsizetype end = out.size() + count;
    while (out.size() < end) {
        out.append(WORDS[random.bounded(quint32(WORDS.size()))]);
        // Each word is followed by a NUL one time in four and by a space otherwise; the loop
        // overshoots and truncate cuts it back to exactly count bytes.
        out.append(random.bounded(4u) == 0 ? '\0' : ' ');
    }
    out.truncate(end);
}

} // namespace

QByteArray firmware_like_image(qint64 size, int image_chip_id, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray image(HEADER_SIZE, '\0');
    image[0] = char(0xE9);
    image[1] = 4;    // segments
    image[2] = 2;    // flash mode: DIO
    image[3] = 0x20; // 4 MB, 40 MHz
    // Little-endian 32-bit value at offsets 4..7, between 0x40080000 and 0x4008FFFF depending on
    // the seed.
    qToLittleEndian(quint32(0x40080000 + random.bounded(0x10000u)), image.data() + 4);
    image[8] = char(0xEE); // write-protect pin: none
    // The chip id is stored as 16-bit little-endian at offsets 12..13; the other header bytes stay
    // zero.
    qToLittleEndian(quint16(image_chip_id), image.data() + 12);
    while (image.size() < size) {
        // Runs are 512 to 8703 bytes long; their kinds are code 70%, strings 18%, zeros 8% and
        // 0xFF 4%.
        const qsizetype run = qsizetype(512 + random.bounded(8192u));
        const quint32 kind = random.bounded(100u);
        if (kind < 70) {
            append_code(image, random, run);
        } else if (kind < 88) {
            append_strings(image, random, run);
        } else if (kind < 96) {
            image.append(run, '\0');
        } else {
            image.append(run, char(0xFF));
        }
    }
    // Cuts the last run's overshoot; a size below 24 leaves only part of the header.
    image.truncate(size);
    return image;
}

} // namespace tavelo::test
