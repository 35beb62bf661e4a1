#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavelo {

// The chip family an application image is built for, from its header: a first byte 0xE9 and the
// extended header's chip id ("ESP32-S3"). No value for data that is not such an image, or whose id
// names no chip we know.
std::optional<QString> image_chip_of_header(const QByteArray& header);
// The same for an image file; no value also when the file cannot be read (the tool says why then).
std::optional<QString> image_chip(const QString& path);

// The family of a chip name as a flashing tool reports it, so that names of one family compare
// equal: "ESP32-D0WD-V3" and "ESP32" give "ESP32", "esp32s3" and "ESP32-S3" give "ESP32-S3". A name
// outside the family comes back upper-cased.
QString chip_family(const QString& chip);

} // namespace tavelo
