#pragma once

#include <QList>
#include <QString>

namespace tavelo::loader {

// What the flasher needs to know about one chip of the family in ROM-loader mode: how to recognise
// it, where its MAC address lives, and the loader's own differences.
struct ChipFamily
{
    const char* name;       // as people and the firmware catalogue say it: "ESP32-S3"
    const char* option;     // as --chip says it: "esp32s3"
    QList<quint32> magic;   // values of the chip-detect register (one per silicon revision)
    int image_chip_id;      // the chip id an application image's header carries
    quint32 mac_register;   // the MAC sits in this word (low 32 bits) and the next (high 16 bits)
    bool begin_has_encrypt; // FLASH_BEGIN / FLASH_DEFL_BEGIN take a fifth word (encrypted: 0)
    quint32 bootloader_address;
    quint32 default_flash_size; // the flash size assumed when none is given
};

const QList<ChipFamily>& chip_families();
const ChipFamily* chip_by_magic(quint32 magic);
// By --chip name ("esp32s3", "esp32-s3" and "ESP32-S3" alike); null for "auto" and unknown names.
const ChipFamily* chip_by_option(const QString& option);
const ChipFamily* chip_by_image_id(int image_chip_id);

// The chip an image is built for, from its header: a first byte 0xE9 and the extended header's chip
// id; null when the data is not such an image or the id is not one of the family's.
const ChipFamily* chip_of_image(const QByteArray& image);

} // namespace tavelo::loader
