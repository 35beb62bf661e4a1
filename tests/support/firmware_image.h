#pragma once

#include <QByteArray>

namespace tavelo::test {

// Image chip ids of the firmware images' headers.
inline constexpr int IMAGE_CHIP_ESP32 = 0;
inline constexpr int IMAGE_CHIP_ESP32_S2 = 2;
inline constexpr int IMAGE_CHIP_ESP32_C3 = 5;
inline constexpr int IMAGE_CHIP_ESP32_S3 = 9;

// Bytes shaped like a MicroPython firmware image for the given chip: the application image header
// (0xE9, segment count, flash mode and size, entry point, the extended header with the chip id) and
// then what such an image holds, in runs: machine code (bytes of a skewed distribution), string
// tables (words of a small vocabulary), zero-filled data and 0xFF padding. It compresses about as
// a real image does (near two thirds), where random bytes would not compress at all. The same seed
// gives the same bytes.
QByteArray firmware_like_image(qint64 size, int image_chip_id, quint32 seed = 7);

} // namespace tavelo::test
