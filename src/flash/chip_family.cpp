/*
 * Holds a fixed table of the supported chips and looks chips up in it by detect-register value, by
 * --chip name or by an image header's id. Every lookup returns a pointer into the one static list,
 * or null when nothing matches. Pointers can therefore be compared for identity, as the flasher
 * does to tell a wrong chip.
 */
#include "flash/chip_family.h"

#include <QtEndian>

namespace tavelo::loader {

namespace {

constexpr quint32 MB = 1024 * 1024;
constexpr char IMAGE_MAGIC = char(0xE9);
// The extended header follows the 8-byte common header; its chip id is a 16-bit word at byte 4.
constexpr qsizetype IMAGE_CHIP_ID_OFFSET = 12;

} // namespace

const QList<ChipFamily>& chip_families()
{
    // A function-local static, built on the first call; the pointers the lookups hand out stay
    // valid for the rest of the program.
    static const QList<ChipFamily> families{
        {"ESP32", "esp32", {0x00F01D83}, 0, 0x3FF5A004, false, 0x1000, 4 * MB},
        {"ESP32-S2", "esp32s2", {0x000007C6}, 2, 0x3F41A044, true, 0x1000, 4 * MB},
        {"ESP32-S3", "esp32s3", {0x00000009}, 9, 0x60007044, true, 0x0, 4 * MB},
        {"ESP32-C3",
         "esp32c3",
         {0x6921506F, 0x1B31506F, 0x4881606F, 0x4361606F},
         5,
         0x60008844,
         true,
         0x0,
         4 * MB},
    };
    return families;
}

const ChipFamily* chip_by_magic(quint32 magic)
{
    for (const ChipFamily& chip : chip_families()) {
        if (chip.magic.contains(magic)) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipFamily* chip_by_option(const QString& option)
{
    QString wanted = option.toLower();
    // Lower-cased and stripped of hyphens, so "ESP32-S3" becomes "esp32s3". "auto" matches no
    // entry.
    wanted.remove(u'-');
    for (const ChipFamily& chip : chip_families()) {
        if (wanted == QLatin1String(chip.option)) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipFamily* chip_by_image_id(int image_chip_id)
{
    for (const ChipFamily& chip : chip_families()) {
        if (chip.image_chip_id == image_chip_id) {
            return &chip;
        }
    }
    return nullptr;
}

const ChipFamily* chip_of_image(const QByteArray& image)
{
    // At least 14 bytes are needed to read the 16-bit id at offset 12.
    if (image.size() < IMAGE_CHIP_ID_OFFSET + 2 || image[0] != IMAGE_MAGIC) {
        return nullptr;
    }
    // Read as a little-endian word, whatever the host's byte order.
    return chip_by_image_id(qFromLittleEndian<quint16>(image.constData() + IMAGE_CHIP_ID_OFFSET));
}

} // namespace tavelo::loader
