// What an image file says about itself: the chip its header names, read the way the chip maker's
// format writes it, and where that chip's firmware starts in flash.
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_image.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavelo {
namespace {

QByteArray header_with_id(quint16 id)
{
    QByteArray header(24, '\0');
    header[0] = char(0xE9);
    qToLittleEndian(id, header.data() + 12);
    return header;
}

TEST(FirmwareImageTest, EveryChipIdOfTheHeaderIsReadLittleEndian)
{
    const struct
    {
        quint16 id;
        const char* chip; // empty: no chip we know
    } cases[] = {
        {0, "ESP32"},
        {2, "ESP32-S2"},
        {5, "ESP32-C3"},
        {9, "ESP32-S3"},
        {12, "ESP32-C2"},
        {13, "ESP32-C6"},
        {16, "ESP32-H2"},
        {99, ""},
        // The ids of the chips above with their two bytes swapped: a reader of the wrong byte order
        // would take these for chips.
        {0x0200, ""},
        {0x0500, ""},
        {0x0900, ""},
        {0x0C00, ""},
        {0x0D00, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<QString> chip = image_chip_of_header(header_with_id(c.id));
        if (*c.chip) {
            EXPECT_EQ(chip, QString::fromLatin1(c.chip));
        } else {
            EXPECT_FALSE(chip.has_value()) << chip->toStdString();
        }
    }
    QByteArray not_an_image = header_with_id(9);
    not_an_image[0] = char(0x00); // a blob without the image magic, a text file
    EXPECT_FALSE(image_chip_of_header(not_an_image).has_value());
    EXPECT_FALSE(image_chip_of_header(header_with_id(9).left(13)).has_value());
}

TEST(FirmwareImageTest, OnlyARegularFileIsRead)
{
    QTemporaryDir dir;
    const QString image = dir.filePath("s3.bin");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header_with_id(9) + QByteArray(1000, 'x'));
    file.close();
    EXPECT_EQ(image_chip(image), QStringLiteral("ESP32-S3"));
    // A pipe with no writer would block the reader for ever; a device never ends.
    const QString fifo = dir.filePath("pipe.bin");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(image_chip(fifo).has_value());
    EXPECT_FALSE(image_chip("/dev/zero").has_value());
    EXPECT_FALSE(image_chip(dir.path()).has_value());
    EXPECT_FALSE(image_chip(dir.filePath("missing.bin")).has_value());
}

TEST(FirmwareImageTest, AnImageStartsWhereItsChipLooksForIt)
{
    const struct
    {
        const char* chip;
        const char* address;
        const char* board;
    } cases[] = {
        {"ESP32", "0x1000", "ESP32_GENERIC"},    {"ESP32-S2", "0x1000", "ESP32_GENERIC_S2"},
        {"ESP32-S3", "0x0", "ESP32_GENERIC_S3"}, {"ESP32-C3", "0x0", "ESP32_GENERIC_C3"},
        {"ESP32-C6", "0x0", "ESP32_GENERIC_C6"}, {"ESP32-C2", "0x0", "ESP32_GENERIC_C2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        EXPECT_EQ(chip_image_address(c.chip), c.address);
        EXPECT_EQ(default_address(c.board), c.address);
        EXPECT_EQ(board_chip(c.board), c.chip);
    }
    EXPECT_EQ(chip_image_address("ESP32-D0WD-V3"), "0x1000");
    EXPECT_EQ(chip_image_address("ESP32-H2"), "0x0");
}

TEST(FirmwareImageTest, AnImageAtAnotherChipsStartIsRefused)
{
    const struct
    {
        const char* chip;
        const char* address;
        const char* expected; // empty: no refusal
    } cases[] = {
        {"ESP32-S3", "0x1000", "0x0"},
        {"ESP32-S3", "4096", "0x0"},
        {"ESP32-C3", "0X1000", "0x0"},
        {"ESP32", "0x0", "0x1000"},
        {"ESP32-S2", "0", "0x1000"},
        {"ESP32-S3", "0x0", ""},
        {"ESP32", "0x1000", ""},
        {"ESP32-S2", "0x1000", ""},
        {"ESP32-S3", " 0x00 ", ""},
        // An application image on its own, and a text the tool judges.
        {"ESP32-S3", "0x10000", ""},
        {"ESP32", "0x10000", ""},
        {"ESP32", "start", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " at " + c.address);
        const std::optional<Message> problem = image_address_problem(c.chip, c.address);
        if (*c.expected) {
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(problem->key, "flash.err_wrong_address");
            EXPECT_EQ(problem->args.value("chip").toString(), c.chip);
            EXPECT_EQ(problem->args.value("expected").toString(), c.expected);
            EXPECT_EQ(problem->args.value("address").toString(), QString::fromLatin1(c.address).trimmed());
        } else {
            EXPECT_FALSE(problem.has_value());
        }
    }
}

} // namespace
} // namespace tavelo
