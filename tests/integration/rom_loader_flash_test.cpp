// tavelo-flash's protocol against the ROM-loader peer on a pseudo-terminal: images written byte for
// byte on every chip of the catalogue, damaged and lost packets resent, the loader's silence, a
// wrong or unknown chip, erasing, a port pulled mid-write, and the program itself through the
// flashing tool's driver.
#include "core/firmware/firmware_flasher.h"
#include "core/firmware/flash_report.h"
#include "core/firmware/flasher_error.h"
#include "flash/flash_tool.h"
#include "flash/rom_loader.h"
#include "support/error_message.h"
#include "support/firmware_image.h"
#include "support/rom_loader_peer.h"
#include "support/scoped_environment.h"
#include "support/trusted_test_ca.h"
#include "test_paths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavelo {
namespace {

using loader::FlashTool;
using loader::FlashToolOptions;
using test::RomLoaderPeer;

// Path of the built tool. The driver test hands it to FirmwareFlasher through FLASH_TOOL_ENV, and
// the QProcess tests launch it directly. TAVELO_BINARY_DIR is joined in by string-literal
// concatenation at compile time.
const QString TOOL = QStringLiteral(TAVELO_BINARY_DIR "/src/flash/tavelo-flash");
// Size of the firmware-like images in most write tests; the byte-for-byte test appends 20000
// random bytes to it.
constexpr qint64 IMAGE_BYTES = 150000;

// What one in-process run of the tool leaves behind, gathered by run().
struct ToolRun
{
    // FlashTool::run() overwrites it; -1 is only the starting value.
    int exit_code = -1;
    QString output;
    // Empty when no output line parses as a flash report; run() keeps the last line that does.
    std::optional<Message> report;
    // Per-image figures from FlashTool::written(). The tests expect one entry after a verified
    // single-image write and none after a failed verification.
    QList<FlashTool::WriteFigures> written;
};

// Each test starts its own RomLoaderPeer on a pseudo-terminal, writes image files into a temporary
// directory, and runs the tool against the peer's port.
class RomLoaderFlashTest : public ::testing::Test
{
protected:
    // Assigning a new peer destroys the previous one first, so its port goes away before the new
    // one starts.
    void start_peer(const QString& chip)
    {
        peer = std::make_unique<RomLoaderPeer>(chip);
        ASSERT_TRUE(peer->start());
    }
    // Each call creates a new numbered file, so images written earlier in the test stay on disk.
    // The QFile is closed and flushed when it leaves scope, before the path reaches the tool.
    QString write_file(const QByteArray& data)
    {
        // ++files comes first, so the first file is image1.bin, the second image2.bin.
        const QString path = dir.filePath(QStringLiteral("image%1.bin").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }
    // Dereferences peer, so start_peer must have run first.
    FlashToolOptions options(FlashToolOptions::Operation operation, int baud = 460800)
    {
        FlashToolOptions options;
        options.port = peer->port();
        options.baud = baud;
        options.operation = operation;
        return options;
    }
    // A WRITE_FLASH of exactly one image at `address`, saved to a fresh file beforehand.
    FlashToolOptions write_options(quint32 address, const QByteArray& image, int baud = 460800)
    {
        FlashToolOptions write = options(FlashToolOptions::Operation::WRITE_FLASH, baud);
        write.images = {{address, write_file(image)}};
        return write;
    }
    // One run of the tool in this process.
    static ToolRun run(const FlashToolOptions& options)
    {
        ToolRun result;
        // The callback appends everything the tool prints, in order, so result.output is the full
        // transcript.
        FlashTool tool(options, [&](const QString& text) { result.output += text; });
        result.exit_code = tool.run();
        result.written = tool.written();
        // Splitting on both \r and \n also separates progress lines that end in a bare carriage
        // return. Empty pieces just fail to parse.
        for (const QString& line : result.output.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
            if (std::optional<Message> report = parse_flash_report(line)) {
                // A later report replaces an earlier one, so the last report in the output wins.
                result.report = report;
            }
        }
        return result;
    }

    // A QTemporaryDir removes itself and its files when the fixture is destroyed.
    QTemporaryDir dir;
    // Numbering behind write_file's names; it only grows within a test.
    int files = 0;
    // Null until start_peer. Resetting it closes the peer, which the per-chip loop relies on.
    std::unique_ptr<RomLoaderPeer> peer;
};

TEST_F(RomLoaderFlashTest, WritesAnImageByteForByteOnEveryChip)
{
    struct Case
    {
        // The name the peer reports as its chip; the tool must print it back in "Chip is" and
        // "expected"/"chip" arguments.
        const char* chip;
        int image_chip;
        quint32 address;
        int baud;
    };
    // ESP32 and ESP32-S2 images go at 0x1000, S3 and C3 at 0x0. Each case's baud also sets the
    // expected number of rate changes further down.
    const Case cases[] = {
        {"ESP32", test::IMAGE_CHIP_ESP32, 0x1000, 460800},
        {"ESP32-S2", test::IMAGE_CHIP_ESP32_S2, 0x1000, 115200},
        {"ESP32-S3", test::IMAGE_CHIP_ESP32_S3, 0x0, 921600},
        {"ESP32-C3", test::IMAGE_CHIP_ESP32_C3, 0x0, 460800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        // The previous chip's peer was reset at the end of the last iteration, so every chip
        // starts with a fresh peer and zeroed counters.
        start_peer(c.chip);
        // Leftovers of an older firmware everywhere: only an erase before the write lets it land.
        peer->fill_flash(char(0x00));
        QByteArray image = test::firmware_like_image(IMAGE_BYTES, c.image_chip, 11);
        image.append(test::random_bytes(20000, 5)); // and a stretch that does not compress
        const ToolRun result = run(write_options(c.address, image, c.baud));
        ASSERT_EQ(result.exit_code, 0) << result.output.toStdString();
        const QByteArray flash = peer->flash();
        // Only the image's own span is compared, starting at the write address.
        EXPECT_TRUE(flash.mid(c.address, image.size()) == image);
        EXPECT_TRUE(result.output.contains(QStringLiteral("Chip is %1\n").arg(c.chip)));
        EXPECT_TRUE(result.output.contains("MAC: " + RomLoaderPeer::mac_text()));
        EXPECT_TRUE(result.output.contains("Hash of data verified."));
        // The driver's parser must read the same chip name from the line the tool printed.
        EXPECT_EQ(FirmwareFlasher::chip_in_line(QStringLiteral("Chip is %1").arg(c.chip)), c.chip);
        const RomLoaderPeer::Counters counters = peer->counters();
        EXPECT_EQ(counters.baud, c.baud);
        // The test expects no rate change at 115200 and exactly one at 460800 or 921600.
        EXPECT_EQ(counters.baud_changes, c.baud == 115200 ? 0 : 1);
        EXPECT_EQ(counters.md5_requests, 1);
        EXPECT_EQ(counters.ends, 1);
        ASSERT_EQ(result.written.size(), 1);
        // Even with 20000 random bytes appended, the firmware-like part compresses enough that the
        // compressed size stays below the raw size.
        EXPECT_LT(result.written[0].compressed, quint32(image.size()));
        EXPECT_EQ(result.written[0].resent_blocks, 0);
        // Closes this chip's peer before the next iteration starts one for the next chip.
        peer.reset();
    }
}

TEST_F(RomLoaderFlashTest, DamagedAndLostPacketsAreSentAgain)
{
    start_peer("ESP32");
    // Random bytes barely compress, so the block count stays close to the raw size in KiB.
    const QByteArray image = test::random_bytes(60000, 9); // about 60 blocks
    // Three faults: one damaged data packet, one lost data packet, one lost reply. Each costs one
    // resend, which is why resent_blocks must be 3.
    peer->corrupt_data_packet(3);
    peer->drop_data_packet(10);
    peer->drop_data_reply(20);
    const ToolRun result = run(write_options(0x1000, image));
    ASSERT_EQ(result.exit_code, 0) << result.output.toStdString();
    EXPECT_TRUE(peer->flash().mid(0x1000, image.size()) == image);
    const RomLoaderPeer::Counters counters = peer->counters();
    // Only the damaged packet reaches the peer with a bad checksum.
    EXPECT_EQ(counters.bad_checksums, 1);
    // With the lost reply, the peer had already taken the block, so its resend arrives as a
    // repeat; the dropped packet never reached it.
    EXPECT_EQ(counters.repeated_blocks, 1);
    ASSERT_EQ(result.written.size(), 1);
    EXPECT_EQ(result.written[0].resent_blocks, 3);
}

TEST_F(RomLoaderFlashTest, ABoardThatNeverSyncsGetsTheBootAdvice)
{
    start_peer("ESP32");
    peer->set_refuse_sync(true);
    FlashToolOptions id = options(FlashToolOptions::Operation::FLASH_ID);
    // Two attempts instead of the default keep the failing connect short.
    id.connect_attempts = 2;
    const ToolRun result = run(id);
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->key, "flash.err_no_sync");
    // The report names the port, so the translated advice can point at it.
    EXPECT_EQ(result.report->args.value("port").toString(), peer->port());
    EXPECT_TRUE(result.output.startsWith("tavelo-flash v"));
    EXPECT_TRUE(result.output.contains("Connecting..."));
    // No sync means no chip was identified, so no "Chip is" line may appear.
    EXPECT_FALSE(result.output.contains("Chip is"));
    const QString advice = tr(*result.report);
    EXPECT_TRUE(advice.contains("BOOT") && advice.contains("RESET")) << advice.toStdString();
}

TEST_F(RomLoaderFlashTest, AWrongOrUnknownChipWritesNothing)
{
    start_peer("ESP32-S3");
    // An image built for the ESP32 on an ESP32-S3.
    const QByteArray esp32_image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32);
    // An ESP32 image on an ESP32-S3 board must be refused with both names in the report.
    ToolRun result = run(write_options(0x1000, esp32_image));
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->key, "flash.err_wrong_chip");
    EXPECT_EQ(result.report->args.value("expected").toString(), "ESP32");
    EXPECT_EQ(result.report->args.value("chip").toString(), "ESP32-S3");
    // The chip asked for on the command line is not the board's.
    FlashToolOptions asked = write_options(0x0, test::random_bytes(1000));
    // The lower-case command-line spelling is reported back as the display name "ESP32-C3".
    asked.chip = QStringLiteral("esp32c3");
    result = run(asked);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->args.value("expected").toString(), "ESP32-C3");
    // Neither refused write reached an erase.
    EXPECT_EQ(peer->counters().erases, 0);

    // The same peer now answers as a chip outside the catalogue.
    peer->set_chip("ESP8266");
    result = run(options(FlashToolOptions::Operation::FLASH_ID));
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->key, "flash.err_unknown_chip");
    // The unknown chip's code is carried in the report as text.
    EXPECT_EQ(result.report->args.value("code").toString(), "0xdeadbeef");
}

TEST_F(RomLoaderFlashTest, AnImageIsWrittenOnlyOnTheChipItsHeaderNames)
{
    struct Chip
    {
        const char* name;
        int image_id;
        quint32 address;
    };
    const Chip chips[] = {
        {"ESP32", test::IMAGE_CHIP_ESP32, 0x1000},
        {"ESP32-S2", test::IMAGE_CHIP_ESP32_S2, 0x1000},
        {"ESP32-S3", test::IMAGE_CHIP_ESP32_S3, 0x0},
        {"ESP32-C3", test::IMAGE_CHIP_ESP32_C3, 0x0},
    };
    start_peer("ESP32");
    // The whole flash in zeros: what every refused combination must leave untouched.
    const QByteArray old_firmware(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0x00));
    // Every board chip with every image chip: only the image's own chip takes it.
    for (const Chip& board : chips) {
        peer->set_chip(board.name);
        for (const Chip& image_chip : chips) {
            SCOPED_TRACE(QStringLiteral("%1 image on %2").arg(image_chip.name, board.name).toStdString());
            // Refilled for every combination, so an accepted write in an earlier pass cannot show
            // up in the next check.
            peer->fill_flash(char(0x00));
            const int erases_before = peer->counters().erases;
            const QByteArray image = test::firmware_like_image(6000, image_chip.image_id, 3);
            const ToolRun result = run(write_options(image_chip.address, image, 115200));
            // Compares addresses of entries in the same array, so it holds only when board and
            // image are the same row of `chips`.
            if (&board == &image_chip) {
                ASSERT_EQ(result.exit_code, 0) << result.output.toStdString();
                EXPECT_TRUE(peer->flash().mid(image_chip.address, image.size()) == image);
                continue;
            }
            EXPECT_EQ(result.exit_code, 1);
            ASSERT_TRUE(result.report) << result.output.toStdString();
            EXPECT_EQ(result.report->key, "flash.err_wrong_chip");
            EXPECT_EQ(result.report->args.value("expected").toString(), image_chip.name);
            EXPECT_EQ(result.report->args.value("chip").toString(), board.name);
            // Erases are counted relative to this combination, since accepted writes in earlier
            // passes already added some.
            EXPECT_EQ(peer->counters().erases, erases_before) << "nothing erased";
            EXPECT_TRUE(peer->flash() == old_firmware) << "nothing written";
        }
    }
}

TEST_F(RomLoaderFlashTest, AWrongDigestIsNeverTakenForAVerifiedWrite)
{
    start_peer("ESP32");
    peer->set_wrong_digest(true);
    const ToolRun result =
        run(write_options(0x1000, test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32)));
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_TRUE(result.report) << result.output.toStdString();
    EXPECT_EQ(result.report->key, "flash.err_verify");
    // The address is formatted as eight hex digits: 0x1000 becomes "0x00001000".
    EXPECT_EQ(result.report->args.value("address").toString(), "0x00001000");
    EXPECT_FALSE(result.output.contains("Hash of data verified")) << result.output.toStdString();
    // Exactly one digest request, so a mismatch is not retried.
    EXPECT_EQ(peer->counters().md5_requests, 1);
    // A failed verification leaves no write figures.
    EXPECT_TRUE(result.written.isEmpty());
}

TEST_F(RomLoaderFlashTest, EraseThenWriteLeavesOnlyTheImage)
{
    start_peer("ESP32-C3");
    // A pattern other than 0xFF, so a chip erase is visible in the whole flash.
    peer->fill_flash(char(0x5A));
    ToolRun result = run(options(FlashToolOptions::Operation::ERASE_FLASH));
    ASSERT_EQ(result.exit_code, 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains("Chip erase completed successfully"));
    // After the chip erase every byte of the default-size flash is 0xFF.
    EXPECT_EQ(peer->flash(), QByteArray(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0xFF)));

    const QByteArray image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_C3);
    result = run(write_options(0x0, image));
    ASSERT_EQ(result.exit_code, 0) << result.output.toStdString();
    QByteArray expected(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0xFF));
    // The expected flash is the image at 0x0 followed by erased bytes. Any leftover 0x5A or zero
    // byte would make the comparison fail.
    expected.replace(0, image.size(), image);
    EXPECT_TRUE(peer->flash() == expected);
}

TEST_F(RomLoaderFlashTest, APortPulledMidWriteSaysWhereAndThatTheImageIsHalfWritten)
{
    start_peer("ESP32");
    constexpr int BLOCKS_BEFORE = 25;
    // The peer disappears after its 25th data packet, partway through the image.
    peer->vanish_after_data_packets(BLOCKS_BEFORE);
    // 80000 random bytes give roughly 79 compressed blocks of 1 KiB, so 25 blocks is about a third
    // of the image.
    const QByteArray image = test::random_bytes(80000, 2);
    const ToolRun result = run(write_options(0x1000, image));
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_TRUE(result.report) << result.output.toStdString();
    EXPECT_EQ(result.report->key, "flash.err_port_lost_writing");
    // The board holds the image's start and erased flash after it: the report names that boundary.
    const QByteArray flash = peer->flash().mid(0x1000, image.size());
    qsizetype written = 0;
    // Counts how many leading bytes of the image reached the flash; this is the boundary the
    // report must name.
    while (written < image.size() && flash[written] == image[written]) {
        ++written;
    }
    // 25 blocks of barely compressible data carry roughly 25 KiB, comfortably above 20000.
    EXPECT_GT(written, 20000);
    // Everything past the boundary must still be erased 0xFF, with no partial garbage.
    EXPECT_EQ(flash.mid(written), QByteArray(image.size() - written, char(0xFF)));
    // If 25600 bytes matched, the expected address is 0x1000 + 25600 = 0x7400, formatted as
    // "0x00007400".
    EXPECT_EQ(result.report->args.value("address").toString(),
              QStringLiteral("0x%1").arg(0x1000 + written, 8, 16, QLatin1Char('0')));
    // Blocks of 1 KiB of the zlib stream (Qt's qCompress puts a 4-byte length before it).
    const qsizetype blocks = (qCompress(image, 9).size() - 4 + 1023) / 1024;
    // Integer percentage of blocks sent. With 79 blocks it is 2500 / 79 = 31.
    EXPECT_EQ(result.report->args.value("percent").toInt(), BLOCKS_BEFORE * 100 / blocks);
    // The text check is done in English, then the default language is restored for the tests after
    // this one.
    set_language("en");
    EXPECT_TRUE(tr(*result.report).contains("half-written"));
    set_language(DEFAULT_LANGUAGE);
}

TEST_F(RomLoaderFlashTest, TheProgramThroughTheDriverDetectsWritesAndReportsFailures)
{
    start_peer("ESP32-S3");
    test::ScopedEnvironment environment;
    // The driver finds the tool through this variable; tool_path() must then return the same path.
    environment.set(FLASH_TOOL_ENV, TOOL.toUtf8());
    ASSERT_EQ(FirmwareFlasher::tool_path(), TOOL);
    const FirmwareFlasher flasher(peer->port(), 460800);
    // detect_chip runs the tool and reads the chip name back from its output.
    EXPECT_EQ(flasher.detect_chip(), QStringLiteral("ESP32-S3"));

    const QByteArray image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_S3);
    FlasherLineStream write = flasher.write_firmware(write_file(image), QStringLiteral("0x0"));
    QStringList lines;
    // next_line yields lines until the stream ends with an empty optional.
    while (const std::optional<QString> line = write.next_line()) {
        lines.append(*line);
    }
    // The image was written at 0x0, so it is compared with the start of the flash.
    EXPECT_TRUE(peer->flash().left(image.size()) == image);
    EXPECT_TRUE(lines.contains("Hash of data verified."));
    EXPECT_TRUE(lines.contains("Writing at 0x00000000... (0 %)"));
    // The write stream ends with the tool's reset line.
    EXPECT_EQ(lines.back(), "Hard resetting via RTS pin...");

    // A failure arrives as its report, which never shows among the lines.
    peer->set_refuse_sync(true);
    FlasherLineStream erase = flasher.erase_flash();
    lines.clear();
    // Draining the erase stream must throw FlasherError; its message is what the driver shows for
    // the failure.
    const QString message = test::message_of<FlasherError>([&] {
        while (const std::optional<QString> line = erase.next_line()) {
            lines.append(*line);
        }
    });
    // The message is in the default language, Russian, and names the port.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Плата на %1 не отвечает").arg(peer->port())))
        << message.toStdString();
    // The report line is consumed by the driver and never passed on as an output line.
    EXPECT_FALSE(lines.join(u'\n').contains(FLASH_REPORT_PREFIX));
    // One dot per attempt to enter the loader.
    EXPECT_EQ(lines.back(), "Connecting..." + QString(loader::RomLoader::DEFAULT_CONNECT_ATTEMPTS, u'.'));
    // The driver drops empty lines.
    EXPECT_FALSE(lines.contains(QString()));
}

// The program itself, so that an abort or a hang shows as what it is.
TEST_F(RomLoaderFlashTest, ImagesThatCannotBeWrittenAreRefusedBeforeTheBoardIsAsked)
{
    start_peer("ESP32");
    // Zeros everywhere, so any stray write by a refused case would show.
    peer->fill_flash(char(0x00));
    const QString fifo = dir.filePath("pipe.bin");
    // No writer ever opens this FIFO, so opening it for reading would block; the tool must refuse
    // it without reading.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString empty = write_file(QByteArray());
    const QString image = write_file(test::firmware_like_image(8192, test::IMAGE_CHIP_ESP32));
    const QString other = write_file(test::firmware_like_image(8192, test::IMAGE_CHIP_ESP32, 5));
    // Larger than any board's flash, and sparse: nothing of it is ever read.
    const QString huge = dir.filePath("huge.bin");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The resize makes the file 4096 bytes larger than the default flash; per the comment
        // above, none of it is ever read.
        ASSERT_TRUE(file.resize(qint64(RomLoaderPeer::DEFAULT_FLASH_SIZE) + 4096));
    }
    // An 8192-byte image at 0x1000 covers 0x1000 to 0x2FFF. A second one at 0x2000 overlaps it
    // whichever is listed first, while one at 0x3000 starts right after it.
    const struct
    {
        const char* label;
        QStringList images; // ADDRESS FILE pairs
        const char* key;    // empty: written
    } cases[] = {
        {"an endless device", {"0x1000", "/dev/zero"}, "flash.err_not_a_file"},
        {"a pipe nobody writes", {"0x1000", fifo}, "flash.err_not_a_file"},
        {"a folder", {"0x1000", dir.path()}, "flash.err_not_a_file"},
        {"a missing file", {"0x1000", dir.filePath("missing.bin")}, "flash.err_image"},
        {"an empty image", {"0x1000", empty}, "flash.err_empty_image"},
        {"an image larger than the flash", {"0x0", huge}, "flash.err_too_big"},
        {"a second image over the first", {"0x1000", image, "0x2000", other}, "flash.err_overlap"},
        {"a first image reaching into the second", {"0x2000", other, "0x1000", image}, "flash.err_overlap"},
        {"two images side by side", {"0x1000", image, "0x3000", other}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Syncs are counted per case, so each refusal can be shown to happen before the board was
        // contacted.
        const int syncs_before = peer->counters().syncs;
        QProcess process;
        process.start(TOOL, QStringList{"--port", peer->port(), "--baud", "115200", "write_flash", "-z"} +
                                c.images);
        // A hang is killed after 30 s and reported as a failure of this case, so the remaining
        // cases still run.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "tavelo-flash hangs";
            continue;
        }
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        // A crash counts as a failure even if the output looks right.
        if (process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "tavelo-flash crashed: " << output.toStdString();
            continue;
        }
        // An empty key marks the one case expected to succeed.
        if (!*c.key) {
            EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
            // The second image is regenerated with the same arguments and checked where it was
            // written, at 0x3000.
            EXPECT_TRUE(peer->flash().mid(0x3000, 8192) ==
                        test::firmware_like_image(8192, test::IMAGE_CHIP_ESP32, 5));
            continue;
        }
        EXPECT_EQ(process.exitCode(), 1);
        std::optional<Message> report;
        for (const QString& line : output.split(u'\n')) {
            // Keeps the first report found and ignores any later ones.
            report = report ? report : parse_flash_report(line.trimmed());
        }
        ASSERT_TRUE(report) << output.toStdString();
        EXPECT_EQ(report->key, c.key);
        EXPECT_EQ(peer->counters().syncs, syncs_before) << "the board was not even asked";
        EXPECT_FALSE(output.contains("verified"));
    }
    // Both erases come from the run that wrote the two side-by-side images; the refused runs add
    // none.
    EXPECT_EQ(peer->counters().erases, 2) << "only the good pair was written";
}

TEST(FlashToolProgramTest, ABadCommandLineIsAUsageErrorWithAReport)
{
    QProcess process;
    // write_flash is given an address without a file.
    process.start(TOOL, {"--port", "/dev/null", "write_flash", "0x1000"});
    ASSERT_TRUE(process.waitForFinished(10000));
    // Exit code 2 marks a usage error, distinct from the 1 that the flashing failures above
    // return.
    EXPECT_EQ(process.exitCode(), 2);
    const std::optional<Message> report =
        parse_flash_report(QString::fromUtf8(process.readAllStandardOutput()).trimmed());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->key, "flash.err_usage");
}

} // namespace
} // namespace tavelo
