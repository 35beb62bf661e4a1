#include "core/firmware/firmware_image.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace tavelo {

namespace {

constexpr char IMAGE_MAGIC = char(0xE9);
// The extended header follows the 8-byte common header; its chip id is a 16-bit little-endian word
// at its byte 4.
constexpr qsizetype CHIP_ID_OFFSET = 12;
constexpr qsizetype HEADER_BYTES = CHIP_ID_OFFSET + 2;

struct ImageChip
{
    quint16 id;
    const char* family;
};

// The chip ids of the chip maker's image format.
constexpr ImageChip IMAGE_CHIPS[] = {
    {0, "ESP32"},     {2, "ESP32-S2"},  {5, "ESP32-C3"},  {9, "ESP32-S3"},
    {12, "ESP32-C2"}, {13, "ESP32-C6"}, {16, "ESP32-H2"},
};

// Suffixes that follow "ESP32" in a family's name; anything else after "ESP32" is a package or
// module name of the classic chip ("D0WD", "PICO").
constexpr const char* FAMILY_SUFFIXES[] = {"S2", "S3", "C2", "C3", "C6", "H2"};

// The two places a firmware image of the family starts at.
const QString SECOND_SECTOR = QStringLiteral("0x1000");
const QString FLASH_START = QStringLiteral("0x0");

// The families whose ROM loads the bootloader from the second flash sector.
bool starts_at_second_sector(const QString& family)
{
    return family == u"ESP32" || family == u"ESP32-S2";
}

std::optional<quint32> address_value(const QString& address)
{
    bool ok = false;
    const QString text = address.trimmed();
    const quint32 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? text.mid(2).toUInt(&ok, 16)
                              : text.toUInt(&ok, 10);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

} // namespace

std::optional<QString> image_chip_of_header(const QByteArray& header)
{
    if (header.size() < HEADER_BYTES || header[0] != IMAGE_MAGIC) {
        return std::nullopt;
    }
    const quint16 id = qFromLittleEndian<quint16>(header.constData() + CHIP_ID_OFFSET);
    for (const ImageChip& chip : IMAGE_CHIPS) {
        if (chip.id == id) {
            return QString::fromLatin1(chip.family);
        }
    }
    return std::nullopt;
}

std::optional<QString> image_chip(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return image_chip_of_header(file.read(HEADER_BYTES));
}

QString chip_family(const QString& chip)
{
    QString name = chip.trimmed().toUpper();
    name.remove(u'-');
    name.remove(u'_');
    const QString classic = QStringLiteral("ESP32");
    if (!name.startsWith(classic)) {
        return chip.trimmed().toUpper();
    }
    for (const char* suffix : FAMILY_SUFFIXES) {
        if (name.mid(classic.size()).startsWith(QLatin1String(suffix))) {
            return classic + u'-' + QLatin1String(suffix);
        }
    }
    return classic;
}

QString chip_image_address(const QString& family)
{
    return starts_at_second_sector(chip_family(family)) ? SECOND_SECTOR : FLASH_START;
}

std::optional<Message> image_address_problem(const QString& image_family, const QString& address)
{
    const std::optional<quint32> value = address_value(address);
    const QString own = chip_image_address(image_family);
    const std::optional<quint32> own_value = address_value(own);
    const bool a_firmware_start = value && (*value == 0 || *value == 0x1000);
    if (!a_firmware_start || value == own_value) {
        return std::nullopt;
    }
    return Message{QStringLiteral("flash.err_wrong_address"),
                   {{QStringLiteral("chip"), chip_family(image_family)},
                    {QStringLiteral("address"), address.trimmed()},
                    {QStringLiteral("expected"), own}}};
}

} // namespace tavelo
