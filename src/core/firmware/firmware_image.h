#pragma once

#include "base/message.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavelo {

// The chip family an application image is built for, from its header: a first byte 0xE9 and the
// extended header's chip id ("ESP32-S3"). No value for data that is not such an image, or whose id
// names no chip we know.
std::optional<QString> image_chip_of_header(const QByteArray& header);
// The same for an image file; no value also when the file cannot be read (the tool says why then).
// Only a regular file is opened: a pipe or a device would block the caller or never end.
std::optional<QString> image_chip(const QString& path);

// The family of a chip name as a flashing tool reports it, so that names of one family compare
// equal: "ESP32-D0WD-V3" and "ESP32" give "ESP32", "esp32s3" and "ESP32-S3" give "ESP32-S3". A name
// outside the family comes back upper-cased.
QString chip_family(const QString& chip);

// Where a chip family's firmware starts in flash, which is where its ROM looks for the bootloader:
// "0x1000" for the ESP32 and the ESP32-S2, "0x0" for the chips after them. In the form the flashing
// tool takes on its command line.
QString chip_image_address(const QString& family);

// A firmware image written where only another chip's firmware starts (an ESP32-S3 image at 0x1000)
// would leave a board that does not start: the refusal ("flash.err_wrong_address"). No value at the
// image's own start address, and at any other address (an application image written on its own).
std::optional<Message> image_address_problem(const QString& image_family, const QString& address);

} // namespace tavelo
