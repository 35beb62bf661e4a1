// tavelo-board flash and firmware list end to end: the real executable against the loopback download
// site (HTTPS, trusted through SSL_CERT_FILE) and the scripted flashing tool first on PATH.
#include "servers/firmware_test_site.h"
#include "servers/test_ca.h"
#include "support/fake_flash_tool.h"
#include "support/firmware_image.h"
#include "support/trusted_test_ca.h"
#include "test_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::FakeFlashTool;
using test::FirmwareTestSite;

// Runs the built tavelo-board executable as a child process against a loopback HTTPS firmware site
// and a scripted flashing tool, then checks its exit status, its stdout and stderr text, the
// argument lists the tool recorded and the request lines the site saw. SetUp starts the site with
// one board page listing three images and serves bytes for two of them. run() hands the site
// address, the CA file and a Russian locale to the child through its environment. Each test
// adjusts the tool or the site, calls run(), then reads tool.runs(), which keeps growing across
// runs within one test; that is why some tests count runs_before.
constexpr int FINISH_TIMEOUT_MS = 60000;
// Passed verbatim to --port and expected back verbatim in the tool's arguments and in the error
// text.
const QString PORT = QStringLiteral("/dev/ttyCLASS7");
const QString NEW_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240222-v1.22.2.bin");
const QString OLD_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20231005-v1.21.0.bin");
// The preview has the highest version yet gets no image bytes, so a "latest" run that downloads
// NEW_IMAGE shows that previews are skipped.
const QString PREVIEW_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240602-v1.24.0-preview.bin");

// Exit code stays -1 when the child crashed or was killed (see run()).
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
        // The CA comes from test::trusted_test_ca() and is shared by every test; its error text
        // explains a failed setup.
        ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
        ASSERT_TRUE(tool.ok());
        // The site is built from the CA's server configuration, so the child accepts it once
        // SSL_CERT_FILE points at that CA.
        site = std::make_unique<FirmwareTestSite>(ca.server_configuration());
        ASSERT_TRUE(site->listen());
        // The links are listed old, preview, new, so picking the newest stable image cannot come
        // from taking the first or the last link blindly.
        site->set_board_page("ESP32_GENERIC_S3",
                             {"/resources/firmware/" + OLD_IMAGE, "/resources/firmware/" + PREVIEW_IMAGE,
                              "/resources/firmware/" + NEW_IMAGE});
        // The bytes are kept in image so tests can compare the byte count in the "compressed" line
        // against image.size().
        image = test::random_bytes(150000, 3);
        site->set_image(NEW_IMAGE, image);
        // OLD_IMAGE gets 1000 bytes of its own, so a run that names v1.21.0 downloads that file.
        site->set_image(OLD_IMAGE, test::random_bytes(1000, 4));
    }

    // Runs the program while this thread keeps serving the site.
    CliResult run(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the child at the loopback site rather than any other download site.
        environment.insert("TAVELO_FIRMWARE_SITE", site->site());
        environment.insert("SSL_CERT_FILE", ca.ca_cert_path());
        // The program speaks the language of its environment; these tests read it in Russian.
        environment.insert("LANG", "ru_RU.UTF-8");
        // LC_ALL overrides LANG, so both are set to make the Russian messages certain.
        environment.insert("LC_ALL", "ru_RU.UTF-8");
        process.setProcessEnvironment(environment);
        // QSignalSpy::wait runs an event loop, and that loop is what lets this thread answer the
        // child's HTTPS requests.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board"), arguments);
        if (!finished.wait(FINISH_TIMEOUT_MS)) {
            ADD_FAILURE() << "tavelo-board did not finish";
            // Kill, then wait, so the output can still be read and the QProcess is not destroyed
            // while still running.
            process.kill();
            process.waitForFinished();
        }
        CliResult result;
        // A crash or a kill counts as -1, so it can never pass for exit code 0.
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
    // With --board auto the program must first ask the tool for the chip before it picks a board
    // page.
    const CliResult result = run({"flash", "--board", "auto", "--version", "latest", "--port", PORT});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();

    const QList<FakeFlashTool::Run> runs = tool.runs();
    // Three calls in order: flash_id to detect the chip, erase_flash, then write_flash.
    ASSERT_EQ(runs.size(), 3);
    // 460800 is the rate used when no --flash-baud is given; the named-version test passes 115200
    // instead.
    const QStringList common{"--port", PORT, "--baud", "460800"};
    EXPECT_EQ(runs[0].arguments, common + QStringList{"flash_id"});
    EXPECT_EQ(runs[1].arguments, common + QStringList{"erase_flash"});
    // Seven fixed arguments plus the downloaded file's path as the eighth.
    ASSERT_EQ(runs[2].arguments.size(), 8);
    EXPECT_EQ(runs[2].arguments.mid(0, 7), common + QStringList({"write_flash", "-z", "0x0"}));
    // The newest stable image, downloaded whole into a private folder.
    const QString written = runs[2].arguments.back();
    EXPECT_EQ(QFileInfo(written).fileName(), NEW_IMAGE);
    // The private folder goes with the program.
    EXPECT_FALSE(QFileInfo::exists(written));
    // What the tool did, in words, a line per step; the write's progress by tens of percent.
    EXPECT_TRUE(result.out.contains(QStringLiteral("Прошивка сжата: %1 байт").arg(image.size())))
        << result.out.toStdString();
    // The translated lines replace the tool's own English lines, as the check for "Hash of data
    // verified" below shows.
    EXPECT_TRUE(result.out.contains("Флеш-память стёрта за 2.1 с\n"));
    EXPECT_TRUE(result.out.contains("Запись по адресу 0x00000000: 25%\n"));
    EXPECT_TRUE(result.out.contains("Проверено: записанное совпадает с прошивкой.\n"));
    EXPECT_FALSE(result.out.contains("Hash of data verified")) << result.out.toStdString();
    // No blank lines: each tool step becomes exactly one output line.
    EXPECT_FALSE(result.out.contains("\n\n"));
    // The steps of the command itself, and which flasher ran.
    EXPECT_TRUE(result.err.contains("Программа прошивки: " + tool.tool_path() + "\n"))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Обнаружен чип ESP32-S3 → плата ESP32_GENERIC_S3"))
        << result.err.toStdString();
    // Checks that the site was actually asked for the chosen image, not only that a file with that
    // name was written.
    EXPECT_TRUE(
        site->request_lines().contains("GET /resources/firmware/" + NEW_IMAGE.toLatin1() + " HTTP/1.1"));
}

TEST_F(CliFlashTest, ToolOutputGivesTheToolsOwnLines)
{
    // --tool-output passes the tool's own English lines through instead of translating them.
    const CliResult result =
        run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--tool-output", "--port", PORT});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Compressed %1 bytes").arg(image.size())));
    EXPECT_TRUE(result.out.contains("Chip erase completed successfully in 2.1s\n"));
    // Each progress line as the tool ended it, one per step.
    EXPECT_TRUE(result.out.contains("Writing at 0x00000000... (25 %)\n"));
    // Exactly four progress lines match the pattern, each ended by a newline.
    EXPECT_EQ(result.out.count(QRegularExpression("Writing at 0x[0-9a-f]{8}\\.\\.\\. \\(\\d+ %\\)\n")), 4);
    EXPECT_TRUE(result.out.contains("Hash of data verified.\n"));
}

TEST_F(CliFlashTest, AnImageForAnotherChipIsRefusedBeforeTheErase)
{
    // The board's chip is an ESP32-S3; the official ESP32 image says so in its header.
    site->set_board_page("ESP32_GENERIC", {"/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin"});
    // The image carries an ESP32 chip id in its header while the tool reports an ESP32-S3.
    site->set_image("ESP32_GENERIC-20240222-v1.22.2.bin",
                    test::firmware_like_image(100000, test::IMAGE_CHIP_ESP32));
    tool.set_chip("ESP32-S3");
    const CliResult result =
        run({"flash", "--board", "ESP32_GENERIC", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.contains("Прошивка для ESP32, а на плате ESP32-S3. Выберите прошивку для ESP32-S3."))
        << result.err.toStdString();
    const QList<FakeFlashTool::Run> runs = tool.runs();
    // Only the detection call ran: the header check happens after download and before erase_flash.
    ASSERT_EQ(runs.size(), 1) << "nothing erased, nothing written";
    EXPECT_EQ(runs[0].arguments.last(), "flash_id");
}

TEST_F(CliFlashTest, FlashANamedVersionWithoutEraseAtItsOwnRate)
{
    // --no-erase drops erase_flash; a named board skips detection; --flash-baud replaces 460800.
    const CliResult result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "v1.21.0",
                                  "--no-erase", "--flash-baud", "115200", "--port", PORT});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QList<FakeFlashTool::Run> runs = tool.runs();
    // One call only, because neither detection nor erase takes place.
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].arguments.mid(0, 7),
              QStringList({"--port", PORT, "--baud", "115200", "write_flash", "-z", "0x0"}));
    EXPECT_EQ(QFileInfo(runs[0].arguments.back()).fileName(), OLD_IMAGE);
}

TEST_F(CliFlashTest, FailuresEndWithOneMessageAndStatusOne)
{
    // Makes the scripted write_flash exit with status 2, which the message reports as "код 2".
    tool.set_fail("write_flash=2");
    CliResult result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    // The tool's stdout written before the failure is still passed through to the child's stdout.
    EXPECT_TRUE(result.out.contains("Перезапуск платы…")) << "the tool's lines come first";
    EXPECT_TRUE(
        result.err.contains("tavelo-board: esptool остановился с ошибкой (код 2). Попробуйте ещё раз:"))
        << result.err.toStdString();

    // A download cut short is never flashed.
    const int runs_before = int(tool.runs().size());
    // Shape::SHORT serves a truncated body; the unchanged run count shows nothing was written.
    site->set_image(NEW_IMAGE, image, FirmwareTestSite::Shape::SHORT);
    result =
        run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--no-erase", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("tavelo-board: ")) << result.err.toStdString();
    EXPECT_EQ(tool.runs().size(), runs_before);

    // "9.9.9" is reported as v9.9.9, so the program prefixes the version with v before looking it
    // up.
    result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "9.9.9", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("На сайте прошивок нет версии v9.9.9 для ESP32_GENERIC_S3"))
        << result.err.toStdString();

    // With chip "-" the tool gives no usable chip, and auto detection fails with the port named.
    tool.set_chip("-");
    result = run({"flash", "--board", "auto", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains("Не удалось определить чип платы на " + PORT))
        << result.err.toStdString();

    // A busy port while detecting: the reason, not "could not detect".
    tool.set_busy();
    result = run({"flash", "--board", "auto", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    // endsWith: the busy-port reason is the last line, not followed by a generic detection
    // failure.
    EXPECT_TRUE(result.err.endsWith("Порт " + PORT + " занят другой программой. Закройте её и повторите.\n"))
        << result.err.toStdString();
}

TEST_F(CliFlashTest, WithoutItsFlasherTheInstallationIsSaidToBeDamaged)
{
    // Built with an empty QString; while it is alive the child finds no flasher, even though the
    // fixture's tool exists too.
    FakeFlashTool none{QString()};
    const QString folder = QStringLiteral(TAVELO_BINARY_DIR "/src");
    const QString damaged = "Программа прошивки tavelo-flash не найдена рядом с программой (" + folder +
                            "): установка повреждена. Переустановите Tavelo Studio.";
    CliResult result = run({"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--port", PORT});
    EXPECT_EQ(result.exit_code, 1);
    // Exact equality: one prefixed line and nothing else on stderr.
    EXPECT_EQ(result.err, "tavelo-board: " + damaged + "\n");
    EXPECT_FALSE(result.err.contains("pipx")) << "no other tool is offered";

    // The help names the flasher the command would run, or the damage.
    result = run({"flash", "--help"});
    EXPECT_EQ(result.exit_code, 0);
    // Help still exits 0 and ends with the same damage text.
    EXPECT_TRUE(result.out.endsWith("\n" + damaged + "\n")) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains("esptool"));
    // With another fake alive, help names that fake's path as the flasher it would run.
    FakeFlashTool fake;
    result = run({"flash", "--help"});
    EXPECT_TRUE(result.out.endsWith("\nПрограмма прошивки: " + fake.tool_path() + "\n"))
        << result.out.toStdString();
}

TEST_F(CliFlashTest, AnUnknownBoardIsAUsageErrorThatListsTheBoards)
{
    // The board list in the order the program prints it in every usage error.
    const QString boards = "ESP32_GENERIC, ESP32_GENERIC_S2, ESP32_GENERIC_S3, ESP32_GENERIC_C3, "
                           "ESP32_GENERIC_C6, ESP32_GENERIC_C2";
    const struct
    {
        QStringList arguments;
        QString error;
    } cases[] = {
        {{"flash", "--board", "esp32s3", "--version", "latest", "--port", PORT},
         "Нет платы «esp32s3»; для этого чипа — ESP32_GENERIC_S3. Платы: " + boards + "."},
        {{"flash", "--board", "UM_TINYS3", "--file", "x.bin", "--port", PORT},
         "Нет платы «UM_TINYS3». Платы: " + boards + "."},
        {{"firmware", "list", "--board", "ESP32-C3"},
         "Нет платы «ESP32-C3»; для этого чипа — ESP32_GENERIC_C3. Платы: " + boards + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const CliResult result = run(c.arguments);
        // Status 2 marks a usage error, apart from status 1 for failures at run time.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "tavelo-board: " + c.error + "\n");
    }
    // Board names are checked before any request or tool call.
    EXPECT_TRUE(site->request_lines().isEmpty()) << "nothing asked of the site";
    EXPECT_TRUE(tool.runs().isEmpty());
    // The id in any case is the id.
    const CliResult listed = run({"firmware", "list", "--board", "esp32_generic_s3"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err.toStdString();
    // A lower-case id still matches, and firmware list fetches only the board's download page.
    EXPECT_EQ(site->request_lines(), QList<QByteArray>({"GET /download/ESP32_GENERIC_S3/ HTTP/1.1"}));
}

TEST_F(CliFlashTest, TheDownloadedImageIsNamedByUsNotByTheLink)
{
    // Links as a hostile or broken page may carry them; whatever the client asks for, an image comes.
    site->set_any_image(image);
    // Backslashes, encoded separators and dot segments, each within a name that starts with the
    // board and a date.
    const char* const links[] = {
        "ESP32_GENERIC_S3-20240301-v1.22.2\\..\\..\\evil.bin",
        "ESP32_GENERIC_S3-20240302-v1.22.2%5C..%5C..%5Cevil.bin",
        "ESP32_GENERIC_S3-20240303-v1.22.2/../../evil.bin",
        "ESP32_GENERIC_S3-20240304-v1.22.2%2F..%2F..%2Fevil.bin",
        "ESP32_GENERIC_S3-20240305-v..\\..\\Windows\\evil.bin",
        "ESP32_GENERIC_S3-20240306-v1.22.2\\evil.bin",
    };
    for (const char* link : links) {
        SCOPED_TRACE(link);
        // A page with a single link, so that link is what "latest" picks.
        site->set_board_page("ESP32_GENERIC_S3", {QStringLiteral("/resources/firmware/") + link});
        const int runs_before = int(tool.runs().size());
        const CliResult result = run(
            {"flash", "--board", "ESP32_GENERIC_S3", "--version", "latest", "--no-erase", "--port", PORT});
        ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
        ASSERT_EQ(tool.runs().size(), runs_before + 1);
        const QString written = tool.runs().back().arguments.back();
        const QString name = QFileInfo(written).fileName();
        // The local name keeps the board-date prefix taken from the link; the checks below show no
        // separator, percent sign or dot segment survives.
        EXPECT_TRUE(name.startsWith("ESP32_GENERIC_S3-2024030")) << name.toStdString();
        EXPECT_TRUE(name.endsWith(".bin")) << name.toStdString();
        EXPECT_FALSE(name.contains(u'\\') || name.contains(u'%') || name.contains(".."))
            << name.toStdString();
        // cleanPath leaves the path unchanged, so it has no "..", "." or doubled separators.
        EXPECT_EQ(QDir::cleanPath(written), written);
        EXPECT_FALSE(written.contains(u'\\')) << written.toStdString();
    }
}

TEST_F(CliFlashTest, FirmwareListPrintsOneTabSeparatedLinePerImage)
{
    const CliResult result = run({"firmware", "list", "--board", "ESP32_GENERIC_S3"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    const QString base = site->site() + "/resources/firmware/";
    // Columns are version, date, channel and full URL; the stable images come newest first and the
    // preview last, not in page order.
    EXPECT_EQ(result.out, "1.22.2\t20240222\tstable\t" + base + NEW_IMAGE + "\n" +
                              "1.21.0\t20231005\tstable\t" + base + OLD_IMAGE + "\n" +
                              "1.24.0-preview\t20240602\tpreview\t" + base + PREVIEW_IMAGE + "\n");
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    EXPECT_TRUE(tool.runs().isEmpty());

    // No page was set for ESP32_GENERIC_C6, so listing fails with status 1 and a prefixed reason.
    const CliResult missing = run({"firmware", "list", "--board", "ESP32_GENERIC_C6"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.err.startsWith("tavelo-board: Не удалось получить список версий: "))
        << missing.err.toStdString();
}

} // namespace
} // namespace tavelo
