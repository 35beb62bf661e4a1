// The catalogue's pure half: boards and addresses, chip names, and reading a board page.
#include "core/firmware/firmware_catalogue.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

const QString SITE = QStringLiteral("https://fw.example.test");

// One anchor per line, its href in double quotes, as the parser is fed in these tests.
QString link(const QString& href)
{
    return QStringLiteral("<a href=\"%1\">image</a>\n").arg(href);
}

QStringList urls(const QList<Firmware>& images)
{
    QStringList result;
    for (const Firmware& image : images) {
        result.append(image.url);
    }
    return result;
}

TEST(FirmwareCatalogueTest, BoardsInOrderWithTheirAddresses)
{
    QStringList ids;
    for (const BoardChoice& board : ESP32_BOARDS) {
        ids.append(QLatin1String(board.id));
    }
    EXPECT_EQ(ids, QStringList({"ESP32_GENERIC", "ESP32_GENERIC_S2", "ESP32_GENERIC_S3", "ESP32_GENERIC_C3",
                                "ESP32_GENERIC_C6", "ESP32_GENERIC_C2"}));
    EXPECT_STREQ(ESP32_BOARDS.front().label, "ESP32 (WROOM / classic)");
    // The ESP32 and the ESP32-S2 look for their firmware in the second flash sector, the later chips at
    // the start of flash.
    for (const BoardChoice& board : ESP32_BOARDS) {
        const QString id = QLatin1String(board.id);
        const bool second_sector = id == "ESP32_GENERIC" || id == "ESP32_GENERIC_S2";
        // Only ESP32_GENERIC and ESP32_GENERIC_S2 get 0x1000; the C3, C6, C2 and S3 ids get 0x0.
        EXPECT_EQ(default_address(id), second_sector ? "0x1000" : "0x0") << board.id;
    }
    // Ids not in the list fall back to 0x1000: the H2 id, the lowercase C6 id and the empty
    // string.
    EXPECT_EQ(default_address("ESP32_GENERIC_H2"), "0x1000");
    EXPECT_EQ(default_address("esp32_generic_c6"), "0x1000"); // ids are exact
    EXPECT_EQ(default_address(""), "0x1000");
}

TEST(FirmwareCatalogueTest, ABoardIdIsFoundWhateverItsCase)
{
    EXPECT_EQ(find_board("ESP32_GENERIC_S3"), QStringLiteral("ESP32_GENERIC_S3"));
    EXPECT_EQ(find_board("esp32_generic_c3"), QStringLiteral("ESP32_GENERIC_C3"));
    // Leading and trailing spaces are trimmed and case is ignored; the canonical id is returned.
    EXPECT_EQ(find_board(" Esp32_Generic "), QStringLiteral("ESP32_GENERIC"));
    // Chip-style names, other boards, empty text and "auto" find nothing.
    for (const char* text : {"esp32s3", "ESP32-S3", "ESP32_GENERIC_H2", "UM_TINYS3", "", "auto"}) {
        EXPECT_FALSE(find_board(text).has_value()) << text;
    }
    EXPECT_EQ(board_ids().size(), qsizetype(ESP32_BOARDS.size()));
    // An id outside the list has no chip name: an empty string.
    EXPECT_EQ(board_chip("UM_TINYS3"), QString());
}

TEST(FirmwareCatalogueTest, MapsChipNamesToBoards)
{
    const struct
    {
        const char* chip;
        const char* board;
    } cases[] = {
        {"ESP32-S3", "ESP32_GENERIC_S3"},       {"esp32_c3", "ESP32_GENERIC_C3"},
        {"ESP32-C3(beta)", "ESP32_GENERIC_C3"}, {"ESP32", "ESP32_GENERIC"},
        {"ESP32-D0WD-V3", "ESP32_GENERIC"},     {"ESP32-H2", "ESP32_GENERIC"},
        {"ESP32-S2", "ESP32_GENERIC_S2"},       {"ESP32-C6", "ESP32_GENERIC_C6"},
        {"ESP32-C2", "ESP32_GENERIC_C2"},       {"", "ESP32_GENERIC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip_to_board(c.chip), c.board) << c.chip;
    }
}

TEST(FirmwareCatalogueTest, ReadsImagesOfTheRequestedBoardOnce)
{
    const QString page =
        QStringLiteral("<html><body>") + link("/resources/firmware/ESP32_GENERIC-20240105-v1.22.1.bin") +
        // the same image again, absolute: listed once
        link(SITE + "/resources/firmware/ESP32_GENERIC-20240105-v1.22.1.bin") +
        // another board's image on this page: skipped
        link("/resources/firmware/ESP32_GENERIC_S3-20240222-v1.22.2.bin") +
        // a variant between board and date: no match
        link("/resources/firmware/ESP32_GENERIC-SPIRAM-20240222-v1.22.2.bin") +
        // an absolute link to another host: not the site, no match
        link("https://elsewhere.test/resources/firmware/ESP32_GENERIC-20240301-v1.23.0.bin") +
        link("/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin") +
        link("/resources/firmware/ESP32_GENERIC-20240602-v1.24.0-preview.12.gabcdef.bin") +
        // other file kinds are not images
        link("/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.app-bin") + QStringLiteral("</body></html>");

    const QList<Firmware> images = parse_firmware_page(page, "ESP32_GENERIC", SITE);
    // Three images remain: 1.22.1 (listed once although it is linked twice), 1.22.2 and the
    // preview.
    ASSERT_EQ(images.size(), 3);
    // Stable first, newer first; the newest image is a preview and so comes last.
    EXPECT_EQ(
        urls(images),
        QStringList({SITE + "/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin",
                     SITE + "/resources/firmware/ESP32_GENERIC-20240105-v1.22.1.bin",
                     SITE + "/resources/firmware/ESP32_GENERIC-20240602-v1.24.0-preview.12.gabcdef.bin"}));
    EXPECT_EQ(images[0],
              (Firmware{QStringLiteral("v1.22.2 · 20240222"), images[0].url, "1.22.2", "20240222", false}));
    // A preview's label also carries "(preview)".
    EXPECT_EQ(images[2].label, QStringLiteral("v1.24.0-preview.12.gabcdef · 20240602 (preview)"));
    EXPECT_EQ(images[2].version, "1.24.0-preview.12.gabcdef");
    EXPECT_TRUE(images[2].preview);

    // The same page parsed for the S3 yields only the S3 link.
    const QList<Firmware> s3 = parse_firmware_page(page, "ESP32_GENERIC_S3", SITE);
    ASSERT_EQ(s3.size(), 1);
    EXPECT_EQ(s3[0].version, "1.22.2");
}

TEST(FirmwareCatalogueTest, KeepsPageOrderAmongEqualsAndKnowsUnstableBuilds)
{
    const QString page = link("/resources/firmware/ESP32_GENERIC_C3-20231005-v1.21.0.bin") +
                         link("/resources/firmware/ESP32_GENERIC_C3-20231005-1.21.0-b.bin") +
                         link("/resources/firmware/ESP32_GENERIC_C3-20231201-UNSTABLE-1.22.bin") +
                         link("/resources/firmware/ESP32_GENERIC_C3-20230426-v1.20.0.bin");
    const QList<Firmware> images = parse_firmware_page(page, "ESP32_GENERIC_C3", SITE);
    QStringList versions;
    for (const Firmware& image : images) {
        versions.append(image.version);
    }
    // The two builds dated 20231005 keep their page order; the UNSTABLE build is marked preview
    // and goes last despite its newer date.
    EXPECT_EQ(versions, QStringList({"1.21.0", "1.21.0-b", "1.20.0", "UNSTABLE-1.22"}));
    EXPECT_TRUE(images.back().preview);
}

TEST(FirmwareCatalogueTest, APageOfAnotherShapeGivesNoImages)
{
    EXPECT_TRUE(parse_firmware_page("", "ESP32_GENERIC", SITE).isEmpty());
    // An anchor in single quotes with no closing tag yields no image.
    EXPECT_TRUE(parse_firmware_page("<a href='/resources/firmware/ESP32_GENERIC-20240105-v1.22.1.bin'>",
                                    "ESP32_GENERIC", SITE)
                    .isEmpty());
    // Characters of the site that mean something in a pattern are taken literally.
    const QString dotted = QStringLiteral("http://127.0.0.1:8080");
    // "127a0a0a1" would match only if the site's dots were taken as pattern wildcards.
    EXPECT_TRUE(
        parse_firmware_page(link("http://127a0a0a1:8080/resources/firmware/ESP32_GENERIC-20240105-v1.bin"),
                            "ESP32_GENERIC", dotted)
            .isEmpty());
    EXPECT_EQ(parse_firmware_page(link(dotted + "/resources/firmware/ESP32_GENERIC-20240105-v1.bin"),
                                  "ESP32_GENERIC", dotted)
                  .size(),
              1);
}

TEST(FirmwareCatalogueTest, SiteComesFromTheEnvironmentWhenSet)
{
    // Unset, the default site is used.
    qunsetenv(FIRMWARE_SITE_ENV);
    EXPECT_EQ(firmware_site(), QString::fromLatin1(DEFAULT_FIRMWARE_SITE));
    // An empty value counts as unset.
    qputenv(FIRMWARE_SITE_ENV, "");
    EXPECT_EQ(firmware_site(), QString::fromLatin1(DEFAULT_FIRMWARE_SITE));
    qputenv(FIRMWARE_SITE_ENV, "http://mirror.school.lan:8080/");
    // The trailing slash is dropped.
    EXPECT_EQ(firmware_site(), "http://mirror.school.lan:8080");
    // Cleared again so later tests see the default.
    qunsetenv(FIRMWARE_SITE_ENV);
}

} // namespace
} // namespace tavelo

namespace tavelo {
namespace {

TEST(FirmwareCatalogueTest, LocalFileNamesAreOursWhateverTheServerLinks)
{
    const QString site = QStringLiteral("https://micropython.org");
    // Versions as a page may carry them: each becomes a plain name in the download folder.
    const QString page =
        QStringLiteral("<a href=\"/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin\">"
                       "<a href=\"/resources/firmware/ESP32_GENERIC-20240101-v1.0\\..\\..\\evil.bin\">"
                       "<a href=\"/resources/firmware/ESP32_GENERIC-20240102-v1.0%5C..%5C..%5Cevil.bin\">"
                       "<a href=\"/resources/firmware/ESP32_GENERIC-20240103-v1/../../x.bin\">");
    const QList<Firmware> images = parse_firmware_page(page, "ESP32_GENERIC", site);
    // The parser accepts all four links; what is checked is the local name made from each one.
    ASSERT_EQ(images.size(), 4);
    EXPECT_EQ(image_file_name("ESP32_GENERIC", images[0]), "ESP32_GENERIC-20240222-v1.22.2.bin");
    for (const Firmware& image : images) {
        const QString name = image_file_name("ESP32_GENERIC", image);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.startsWith("ESP32_GENERIC-" + image.date + "-v"));
        EXPECT_TRUE(name.endsWith(".bin"));
        // None of the names may contain a path separator, a percent sign or "..", whatever the
        // link held.
        EXPECT_FALSE(name.contains('/') || name.contains('\\') || name.contains('%') || name.contains(".."));
    }
}

} // namespace
} // namespace tavelo
