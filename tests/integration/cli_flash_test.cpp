// tavelo-board flash and firmware list end to end: the real executable against the loopback download
// site (HTTPS, trusted through SSL_CERT_FILE) and the scripted flashing tool first on PATH.
#include "servers/firmware_test_site.h"
#include "servers/test_ca.h"
#include "support/fake_flash_tool.h"
#include "support/trusted_test_ca.h"
#include "test_paths.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::FakeFlashTool;
using test::FirmwareTestSite;

constexpr int FINISH_TIMEOUT_MS = 60000;
const QString PORT = QStringLiteral("/dev/ttyCLASS7");
const QString NEW_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240222-v1.22.2.bin");
const QString OLD_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20231005-v1.21.0.bin");
const QString PREVIEW_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240602-v1.24.0-preview.bin");

struct CliResult
{
    int exit_code = -1;
    QString out;
    QString err;
};

class CliFlashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ASSERT_TRUE(tool.ok());
        site = std::make_unique<FirmwareTestSite>(ca.server_configuration());
        ASSERT_TRUE(site->listen());
        site->set_board_page("ESP32_GENERIC_S3",
                             {"/resources/firmware/" + OLD_IMAGE, "/resources/firmware/" + PREVIEW_IMAGE,
                              "/resources/firmware/" + NEW_IMAGE});
        image = test::random_bytes(150000, 3);
        site->set_image(NEW_IMAGE, image);
        site->set_image(OLD_IMAGE, test::random_bytes(1000, 4));
    }

    // Runs the program while this thread keeps serving the site.
    CliResult run(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TAVELO_FIRMWARE_SITE", site->site());
        environment.insert("SSL_CERT_FILE", ca.ca_cert_path());
        process.setProcessEnvironment(environment);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board"), arguments);
        if (!finished.wait(FINISH_TIMEOUT_MS)) {
            ADD_FAILURE() << "tavelo-board did not finish";
            process.kill();
            process.waitForFinished();
        }
        CliResult result;
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    const test::TestCa& ca = test::trusted_test_ca();
    FakeFlashTool tool;
    std::unique_ptr<FirmwareTestSite> site;
    QByteArray image;
};

TEST_F(CliFlashTest, FlashAutoLatestDetectsDownloadsErasesAndWrites)
{
    tool.set_chip("ESP32-S3");
    const CliResult result = run({"flash", "--board", "auto", "--version", "latest", "--port", PORT});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();

    const QList<FakeFlashTool::Run> runs = tool.runs();
    ASSERT_EQ(runs.size(), 3);
    const QStringList common{"--port", PORT, "--baud", "460800"};
    EXPECT_EQ(runs[0].arguments, common + QStringList{"flash_id"});
    EXPECT_EQ(runs[1].arguments, common + QStringList{"erase_flash"});
    ASSERT_EQ(runs[2].arguments.size(), 8);
    EXPECT_EQ(runs[2].arguments.mid(0, 7), common + QStringList({"write_flash", "-z", "0x0"}));
    // The newest stable image, downloaded whole into a private folder.
    const QString written = runs[2].arguments.back();
    EXPECT_EQ(QFileInfo(written).fileName(), NEW_IMAGE);
    // The tool got the whole image (it prints the size it read); the private folder goes with the
    // program.
    EXPECT_TRUE(result.out.contains(QStringLiteral("Compressed %1 bytes").arg(image.size())));
    EXPECT_FALSE(QFileInfo::exists(written));
    EXPECT_TRUE(result.out.contains("Chip erase completed successfully"));
    EXPECT_TRUE(result.out.contains("Writing at 0x00000000... (25 %)\n"));
    EXPECT_TRUE(result.out.contains("Hash of data verified.\n"));
    EXPECT_TRUE(result.err.contains("chip ESP32-S3, board ESP32_GENERIC_S3")) << result.err.toStdString();
    EXPECT_TRUE(
        site->request_lines().contains("GET /resources/firmware/" + NEW_IMAGE.toLatin1() + " HTTP/1.1"));
}

TEST_F(CliFlashTest, FlashANamedVersionWithoutEraseAtItsOwnRate)
{
    const CliResult result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "v1.21.0",
                                  "--no-erase", "--flash-baud", "115200", "--port", PORT});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QList<FakeFlashTool::Run> runs = tool.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].arguments.mid(0, 7),
              QStringList({"--port", PORT, "--baud", "115200", "write_flash", "-z", "0x0"}));
    EXPECT_EQ(QFileInfo(runs[0].arguments.back()).fileName(), OLD_IMAGE);
}

TEST_F(CliFlashTest, FailuresEndWithOneMessageAndStatusOne)
{
    tool.set_fail("write_flash=2");
    CliResult result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.contains("Hard resetting via RTS pin...")) << "the tool's lines come first";
    EXPECT_TRUE(
        result.err.contains("tavelo-board: esptool остановился с ошибкой (код 2). Попробуйте ещё раз:"))
        << result.err.toStdString();

    // A download cut short is never flashed.
    const int runs_before = int(tool.runs().size());
    site->set_image(NEW_IMAGE, image, FirmwareTestSite::Shape::SHORT);
    result =
        run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--no-erase", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("tavelo-board: ")) << result.err.toStdString();
    EXPECT_EQ(tool.runs().size(), runs_before);

    result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "9.9.9", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("no v9.9.9 image for ESP32_GENERIC_S3")) << result.err.toStdString();

    tool.set_chip("-");
    result = run({"flash", "--board", "auto", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("could not detect the chip on " + PORT)) << result.err.toStdString();

    FakeFlashTool none{QString()};
    result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "tavelo-board: esptool не установлен. Установите: pipx install esptool\n");
}

TEST_F(CliFlashTest, FirmwareListPrintsOneTabSeparatedLinePerImage)
{
    const CliResult result = run({"firmware", "list", "--board", "ESP32_GENERIC_S3"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QString base = site->site() + "/resources/firmware/";
    EXPECT_EQ(result.out, "1.22.2\t20240222\tstable\t" + base + NEW_IMAGE + "\n" +
                              "1.21.0\t20231005\tstable\t" + base + OLD_IMAGE + "\n" +
                              "1.24.0-preview\t20240602\tpreview\t" + base + PREVIEW_IMAGE + "\n");
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    EXPECT_TRUE(tool.runs().isEmpty());

    const CliResult missing = run({"firmware", "list", "--board", "ESP32_GENERIC_C6"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.err.startsWith("tavelo-board: Не удалось получить список версий: "))
        << missing.err.toStdString();
}

} // namespace
} // namespace tavelo
