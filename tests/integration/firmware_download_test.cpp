// The catalogue's two fetching operations through the real HTTP client against a loopback download
// site: the board page's link shapes, progress with and without a known size, and the failures that
// must leave an earlier image untouched.
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_error.h"
#include "core/net/download_to_file.h"
#include "core/net/http_client.h"
#include "core/platform/private_download_dir.h"
#include "servers/firmware_test_site.h"
#include "servers/test_ca.h"
#include "support/error_message.h"
#include "support/trusted_test_ca.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace tavelo {
namespace {

using test::FirmwareTestSite;
using Shape = FirmwareTestSite::Shape;

constexpr int WAIT_MS = 20000;

// Returns the file's bytes, or the marker "<missing>" when it cannot be opened, so a comparison
// against "old image" fails with a readable value instead of matching an empty array.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class FirmwareDownloadTest : public ::testing::Test
{
protected:
    // The CA must be usable before the site is built from its server configuration, and the site
    // must be listening before any test reads site->site(). Each test gets a fresh temporary
    // directory, so directory listings see only the files these tests make.
    void SetUp() override
    {
        const test::TestCa& ca = test::trusted_test_ca();
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        site = std::make_unique<FirmwareTestSite>(ca.server_configuration());
        ASSERT_TRUE(site->listen());
        ASSERT_TRUE(dir.isValid());
        // The one destination that every download and plant_old_image share in a test.
        dest = dir.filePath("image.bin");
    }

    // Downloads and records every progress report.
    void download(const QString& path, int timeout_s = 10)
    {
        // Clearing first makes each expected list cover only the latest download, as in the three
        // back-to-back downloads of the progress test.
        reports.clear();
        // The callback appends each (done, total) pair in the order it is called. timeout_s is
        // passed through as given; failure cases pass 1 so a stalled reply ends within a second.
        download_firmware(
            site->site() + path, dest,
            [this](qint64 done, qint64 total) {
                reports.append({done, total});
            },
            timeout_s);
    }

    // An older image that a failed download must leave alone.
    void plant_old_image()
    {
        // WriteOnly truncates, so dest holds exactly the nine bytes "old image". The file is
        // closed when it leaves scope at the end of this function, before any download starts.
        QFile file(dest);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old image");
    }

    // Held by pointer so it is built in SetUp only after the CA check has passed.
    std::unique_ptr<FirmwareTestSite> site;
    QTemporaryDir dir;
    QString dest;
    // Every progress report of the latest download() call, in arrival order.
    QList<QPair<qint64, qint64>> reports;
};

// Of the six links, two (one relative, one absolute) lead to the same v1.21.0 file and yield one
// entry. The _S3 and -SPIRAM names belong to other boards and are left out. The preview sorts last
// even though its date is the newest.
TEST_F(FirmwareDownloadTest, ListsTheBoardsImagesFromItsPage)
{
    const QString base = site->site();
    site->set_board_page("ESP32_GENERIC", {"/resources/firmware/ESP32_GENERIC-20231005-v1.21.0.bin",
                                           base + "/resources/firmware/ESP32_GENERIC-20231005-v1.21.0.bin",
                                           "/resources/firmware/ESP32_GENERIC_S3-20240222-v1.22.2.bin",
                                           "/resources/firmware/ESP32_GENERIC-SPIRAM-20240222-v1.22.2.bin",
                                           "/resources/firmware/ESP32_GENERIC-20240602-v1.24.0-preview.bin",
                                           "/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin"});

    const QList<Firmware> images = list_firmware("ESP32_GENERIC", base);
    QStringList labels;
    for (const Firmware& image : images) {
        labels.append(image.label);
    }
    EXPECT_EQ(labels, QStringList({QStringLiteral("v1.22.2 · 20240222"), QStringLiteral("v1.21.0 · 20231005"),
                                   QStringLiteral("v1.24.0-preview · 20240602 (preview)")}));
    // Asserted before front() so an empty list stops the test rather than reading a missing
    // element.
    ASSERT_FALSE(images.isEmpty());
    // The relative link comes back resolved against the site's base.
    EXPECT_EQ(images.front().url, base + "/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin");

    // Listing fetches only the board page, never the images it links to.
    ASSERT_EQ(site->request_lines().size(), 1);
    EXPECT_EQ(site->request_lines().front(), "GET /download/ESP32_GENERIC/ HTTP/1.1");
    EXPECT_EQ(site->user_agents().front(), FIRMWARE_USER_AGENT);
}

// No page is set for this board, so the site answers 404, and the status must appear after the
// fixed list prefix.
TEST_F(FirmwareDownloadTest, AMissingPageIsAnErrorWithTheListPrefix)
{
    const QString message =
        test::message_of<FirmwareError>([&] { list_firmware("ESP32_GENERIC_C6", site->site()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Не удалось получить список версий: ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains("404")) << message.toStdString();
}

// A site built without the CA's server configuration serves plain HTTP. The listing keeps that
// scheme in the image URLs it returns.
TEST_F(FirmwareDownloadTest, AMirrorOverPlainHttpWorks)
{
    FirmwareTestSite mirror;
    ASSERT_TRUE(mirror.listen());
    mirror.set_board_page("ESP32_GENERIC_C3", {"/resources/firmware/ESP32_GENERIC_C3-20240222-v1.22.2.bin"});
    const QList<Firmware> images = list_firmware("ESP32_GENERIC_C3", mirror.site());
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images.front().url.startsWith("http://127.0.0.1:"));
}

// A body smaller than a chunk gives one report. Without Content-Length its total is -1. Three
// whole chunks plus a 123-byte rest give four reports: one at each chunk boundary and the last at
// the full size, so reports come per chunk, not per network read.
TEST_F(FirmwareDownloadTest, ReportsProgressPerChunkWithAndWithoutAKnownSize)
{
    const QByteArray small = test::random_bytes(1000);
    download(site->set_image("small.bin", small));
    EXPECT_EQ(reports, (QList<QPair<qint64, qint64>>{{1000, 1000}}));
    EXPECT_EQ(read_file(dest), small);

    download(site->set_image("unsized.bin", small, Shape::NO_LENGTH));
    EXPECT_EQ(reports, (QList<QPair<qint64, qint64>>{{1000, -1}}));
    EXPECT_EQ(read_file(dest), small);

    const qint64 size = 3 * DOWNLOAD_CHUNK_BYTES + 123;
    const QByteArray large = test::random_bytes(size, 7);
    download(site->set_image("large.bin", large));
    EXPECT_EQ(reports, (QList<QPair<qint64, qint64>>{{DOWNLOAD_CHUNK_BYTES, size},
                                                     {2 * DOWNLOAD_CHUNK_BYTES, size},
                                                     {3 * DOWNLOAD_CHUNK_BYTES, size},
                                                     {size, size}}));
    EXPECT_EQ(read_file(dest), large);
    // back() is the latest request, the large image, which must carry the same agent as listing.
    EXPECT_EQ(site->user_agents().back(), FIRMWARE_USER_AGENT);
}

TEST_F(FirmwareDownloadTest, AFailedDownloadLeavesTheEarlierFileAsItWas)
{
    // Every case below must leave these nine bytes in place.
    plant_old_image();
    const QByteArray image = test::random_bytes(200000);

    // A missing image: the HTTP client's own error, unchanged.
    try {
        download("/resources/firmware/missing.bin");
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    EXPECT_EQ(read_file(dest), "old image");

    // SHORT, CUT and STALL are the site's broken reply shapes. Each must end in an error with the
    // one-second time-out.
    const struct
    {
        const char* name;
        Shape shape;
    } failures[] = {{"short.bin", Shape::SHORT}, {"cut.bin", Shape::CUT}, {"stall.bin", Shape::STALL}};
    for (const auto& failure : failures) {
        const QString path = site->set_image(failure.name, image, failure.shape);
        // EXPECT_THROW with std::runtime_error accepts any error type derived from it, whatever
        // the shape's failure is reported as.
        EXPECT_THROW(download(path, 1), std::runtime_error) << failure.name;
        EXPECT_EQ(read_file(dest), "old image") << failure.name;
        // Nothing half-written stays behind beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"image.bin"})) << failure.name;
    }
}

TEST_F(FirmwareDownloadTest, AnImageLargerThanAnyFlashIsRefusedWithoutFillingTheDisk)
{
    plant_old_image();
    // One byte more than the largest ESP32-family flash, with and without an announced length.
    const QByteArray oversized(FIRMWARE_MAX_BYTES + 1, '\xa5');
    // WHOLE announces the length, so the download can be refused from the head. NO_LENGTH forces
    // the limit to be enforced while the body is read.
    for (const Shape shape : {Shape::WHOLE, Shape::NO_LENGTH}) {
        const QString path = site->set_image("huge.bin", oversized, shape);
        try {
            // A longer time-out leaves room for a large body, so the error must be TOO_LARGE and
            // not a time-out.
            download(path, 30);
            ADD_FAILURE() << "no error for shape " << int(shape);
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::TOO_LARGE) << int(shape);
        }
        EXPECT_EQ(read_file(dest), "old image") << int(shape);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"image.bin"})) << int(shape);
        // The body was never written out whole: the progress stopped at the limit.
        for (const auto& [done, total] : std::as_const(reports)) {
            EXPECT_LE(done, FIRMWARE_MAX_BYTES) << int(shape);
        }
    }
    // An image of exactly the limit still arrives.
    const QByteArray largest(FIRMWARE_MAX_BYTES, '\x5a');
    download(site->set_image("largest.bin", largest));
    EXPECT_EQ(QFileInfo(dest).size(), FIRMWARE_MAX_BYTES);
}

// Two downloads to the same dest: while the first is held by a stalled reply, the second must be
// refused before it sends anything.
TEST_F(FirmwareDownloadTest, NoTwoDownloadsWriteTheSameFileAtOnce)
{
    const QByteArray image = test::random_bytes(200000);
    const QString stalled = site->site() + site->set_image("stall.bin", image, Shape::STALL);
    QString first_error;
    // The lambda runs on another thread. first_error is written there and read here only after
    // isFinished(), so the two never touch it at once.
    std::unique_ptr<QThread> first(QThread::create([&] {
        try {
            // No progress callback and a 60-second time-out, so only the cut below can end this
            // download within WAIT_MS.
            download_firmware(stalled, dest, {}, 60);
        } catch (const std::exception& error) {
            first_error = QString::fromUtf8(error.what());
        }
    }));
    first->start();
    // The first has the stalled reply's head once the site has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !site->request_lines().isEmpty(); }, WAIT_MS));

    const QString whole = site->site() + site->set_image("whole.bin", image);
    // Runs on the test thread and must fail with FirmwareError naming dest's absolute path.
    const QString message = test::message_of<FirmwareError>([&] { download_firmware(whole, dest); });
    EXPECT_TRUE(message.contains(QFileInfo(dest).absoluteFilePath())) << message.toStdString();
    EXPECT_EQ(site->request_lines().size(), 1) << "the second download must not even start";

    // A transfer cut by the peer ends at once, long before its read time-out.
    site->cut_stalled();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->isFinished(); }, WAIT_MS));
    // The cut reached the first download as an exception, not as a quiet success.
    EXPECT_FALSE(first_error.isEmpty());
    // Once the first is over the file is free again.
    EXPECT_NO_THROW(download_firmware(whole, dest));
    EXPECT_EQ(read_file(dest), image);
}

TEST(PrivateDownloadDirTest, IsOneFolderOfThisUserAlone)
{
    // Must be non-empty and give the same path on a second call.
    const QString path = private_download_dir();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(private_download_dir(), path);
    // canonicalPath resolves links, so a folder that is only an alias of the system temp folder
    // also fails.
    EXPECT_NE(QDir(path).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    const QFileInfo info(path);
    EXPECT_TRUE(info.isDir());
    // No group or other permission bits may be set; the masked result must be the empty permission
    // set.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

} // namespace
} // namespace tavelo
