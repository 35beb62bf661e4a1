// The flashing tool's driver against the scripted tool (tests/tools/fake_esptool.cpp) put first on
// PATH: the exact command lines, the line splitting, exit codes, cancelling, and chip detection.
#include "core/firmware/firmware_flasher.h"
#include "core/firmware/flasher_error.h"
#include "core/net/netssl.h"
#include "support/error_message.h"
#include "support/fake_flash_tool.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace tavelo {
namespace {

using test::FakeFlashTool;

// A device path the scripted tool only records; nothing opens it.
const QString PORT = QStringLiteral("/dev/ttyTEST0");

// Drains the stream until next_line returns no value. An exception from next_line passes to the
// caller, which is how the failure tests catch it.
QStringList all_lines(FlasherLineStream& stream)
{
    QStringList lines;
    while (const std::optional<QString> line = stream.next_line()) {
        lines.append(*line);
    }
    return lines;
}

class FirmwareFlasherTest : public ::testing::Test
{
protected:
    // The image is 3000 bytes of 'x'; only its path matters, since it appears as the last
    // write_flash argument.
    void SetUp() override
    {
        ASSERT_TRUE(tool.ok());
        ASSERT_TRUE(dir.isValid());
        image = dir.filePath(QStringLiteral("image.bin"));
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
    }

    FakeFlashTool tool;
    QTemporaryDir dir;
    QString image;
    // Built with the port alone; the recorded runs show its baud is then 460800.
    FirmwareFlasher flasher{PORT};
};

TEST_F(FirmwareFlasherTest, PassesExactlyTheCommonAndOperationArguments)
{
    EXPECT_TRUE(FirmwareFlasher::is_available());
    EXPECT_EQ(FirmwareFlasher::tool_path(), tool.tool_path());

    // An explicit baud replaces the default right after --baud.
    FirmwareFlasher fast(PORT, 921600);
    FlasherLineStream erase = fast.erase_flash();
    all_lines(erase);
    // The address given here comes after "-z", followed by the image path.
    FlasherLineStream write = flasher.write_firmware(image, QStringLiteral("0x0"));
    all_lines(write);
    flasher.detect_chip();

    // One run per operation, in the order they were started: erase, write, detect.
    const QList<FakeFlashTool::Run> runs = tool.runs();
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].arguments, QStringList({"--port", PORT, "--baud", "921600", "erase_flash"}));
    EXPECT_EQ(runs[1].arguments,
              QStringList({"--port", PORT, "--baud", "460800", "write_flash", "-z", "0x0", image}));
    EXPECT_EQ(runs[2].arguments, QStringList({"--port", PORT, "--baud", "460800", "flash_id"}));
}

TEST_F(FirmwareFlasherTest, SplitsLinesAtCrLfAndCrLfAlike)
{
    // Two steps make the scripted erase print the 50 % and 100 % progress lines.
    tool.set_steps(2);
    FlasherLineStream erase = flasher.erase_flash();
    const QStringList lines = all_lines(erase);
    // Progress ended by a bare CR is a line of its own; CR LF is one break, not an empty line.
    const QStringList tail{"Erasing flash (this may take a while)...", "Erasing... (50 %)",
                           "Erasing... (100 %)", "Chip erase completed successfully in 2.1s",
                           "Hard resetting via RTS pin..."};
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(lines.mid(lines.size() - tail.size()), tail);
    // The tool's banner is the first line delivered.
    EXPECT_EQ(lines.front(), "esptool.py v4.7.0");
    // No empty line means CR LF counted as one break, not a CR break followed by an empty LF line.
    EXPECT_FALSE(lines.contains(QString()));
    // The stream ended because the tool exited, not through a stop check.
    EXPECT_FALSE(erase.stopped());
}

TEST_F(FirmwareFlasherTest, NonZeroExitDeliversEveryLineThenFails)
{
    // The scripted tool exits with code 2 for write_flash after printing its usual output.
    tool.set_fail("write_flash=2");
    FlasherLineStream write = flasher.write_firmware(image);
    QStringList lines;
    // lines lives outside the lambda, so the lines read before the throw remain for the checks
    // below.
    const QString message = test::message_of<FlasherError>([&] {
        while (const std::optional<QString> line = write.next_line()) {
            lines.append(*line);
        }
    });
    // Lines that say nothing we recognise: the exit code, with what to try.
    EXPECT_EQ(message,
              "esptool остановился с ошибкой (код 2). Попробуйте ещё раз: зажмите кнопку BOOT на плате, "
              "пока идёт подключение, возьмите другой USB-кабель или выберите скорость прошивки поменьше.");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.back(), "Hard resetting via RTS pin...");
    EXPECT_TRUE(lines.contains("Hash of data verified."));
    // After the failure the stream stays ended.
    EXPECT_FALSE(write.next_line().has_value());
}

TEST_F(FirmwareFlasherTest, WhatTheToolSaysAboutABusyPortArrivesBeforeTheError)
{
    // The scripted tool reports the port as busy, and its output names that cause.
    tool.set_busy();
    FlasherLineStream erase = flasher.erase_flash();
    QStringList lines;
    const QString message = test::message_of<FlasherError>([&] {
        while (const std::optional<QString> line = erase.next_line()) {
            lines.append(*line);
        }
    });
    // The tool's own lines, then the reason they give, in words.
    EXPECT_EQ(message, "Порт " + PORT + " занят другой программой. Закройте её и повторите.");
    // Joined so the phrase is found even if the tool split it across lines.
    EXPECT_TRUE(lines.join(u'\n').contains("port is busy"));
}

TEST_F(FirmwareFlasherTest, DroppingTheStreamEndsTheToolWithoutAnError)
{
    tool.set_hang("write_flash");
    {
        FlasherLineStream write = flasher.write_firmware(image);
        ASSERT_TRUE(write.next_line().has_value());
        ASSERT_EQ(tool.runs().size(), 1);
        // The tool is still running while the stream is alive, so the later check proves the
        // destruction ended it.
        EXPECT_TRUE(FakeFlashTool::process_alive(tool.runs().front().pid));
    }
    EXPECT_FALSE(FakeFlashTool::process_alive(tool.runs().front().pid));
}

TEST_F(FirmwareFlasherTest, AStopRequestEndsASilentTool)
{
    // The tool hangs without printing more: only the stop check can end the wait.
    tool.set_hang("write_flash");
    std::atomic<bool> stop{false};
    FlasherLineStream write = flasher.write_firmware(image);
    // Checked while waiting for output. The flag is raised after the first "Writing at" line, so a
    // last line equal to that one shows no later line was delivered.
    write.set_stop_check([&stop] { return stop.load(); });
    QStringList lines;
    while (const std::optional<QString> line = write.next_line()) {
        lines.append(*line);
        if (line->startsWith("Writing at")) {
            stop.store(true);
        }
    }
    EXPECT_TRUE(write.stopped());
    EXPECT_EQ(lines.back(), "Writing at 0x00001000... (25 %)");
    EXPECT_FALSE(FakeFlashTool::process_alive(tool.runs().front().pid));
}

TEST_F(FirmwareFlasherTest, DetectsTheChipFromTheLastLineThatNamesIt)
{
    // An early "Detecting" line names ESP32 and a later line names ESP32-S3; the later one must
    // win.
    tool.set_detecting("ESP32");
    tool.set_chip("ESP32-S3");
    EXPECT_EQ(flasher.detect_chip(), std::optional<QString>("ESP32-S3"));

    // With "-", no line names a chip, so no chip is reported.
    tool.set_chip("-");
    EXPECT_EQ(flasher.detect_chip(), std::nullopt);

    // Failures are swallowed; the hint is just absent.
    tool.set_chip("ESP32-C3");
    // With the port busy the tool fails, and detect_chip returns no value instead of throwing.
    tool.set_busy();
    EXPECT_EQ(flasher.detect_chip(), std::nullopt);
}

TEST(FirmwareFlasherLookupTest, FindsEsptoolPyAndReportsAMissingTool)
{
    {
        // A tool found under this name alone must also be located and run.
        FakeFlashTool tool(QStringLiteral("esptool.py"));
        ASSERT_TRUE(tool.ok());
        EXPECT_EQ(FirmwareFlasher::tool_path(), tool.tool_path());
        FirmwareFlasher flasher(PORT);
        FlasherLineStream erase = flasher.erase_flash();
        EXPECT_NO_THROW(all_lines(erase));
        EXPECT_EQ(tool.runs().size(), 1);
    }
    // An empty name leaves no flashing tool to be found on PATH.
    FakeFlashTool none{QString()};
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(FirmwareFlasher::is_available());
    FirmwareFlasher flasher(PORT);
    // Detection still gives no value without throwing. The erase stream is created, and its error
    // comes only on the first read.
    EXPECT_EQ(flasher.detect_chip(), std::nullopt);
    FlasherLineStream erase = flasher.erase_flash();
    // The application ships its flasher: without one the installation is damaged, and nothing else is
    // offered.
    EXPECT_EQ(test::message_of<FlasherError>([&] { erase.next_line(); }),
              "Программа прошивки tavelo-flash не найдена рядом с программой (" + executable_dir() +
                  "): установка повреждена. Переустановите Tavelo Studio.");
}

// Both "Detecting chip type..." forms, with or without a space, give the text after the dots.
// "Chip is" gives the next word only. "Chip erase" is not a chip line.
TEST(FirmwareFlasherChipLineTest, ReadsBothLineShapes)
{
    EXPECT_EQ(FirmwareFlasher::chip_in_line("Detecting chip type... ESP32"), std::optional<QString>("ESP32"));
    EXPECT_EQ(FirmwareFlasher::chip_in_line("Detecting chip type...ESP32-C3"),
              std::optional<QString>("ESP32-C3"));
    EXPECT_EQ(FirmwareFlasher::chip_in_line("Chip is ESP32-S3 and more text"),
              std::optional<QString>("ESP32-S3"));
    EXPECT_EQ(FirmwareFlasher::chip_in_line("Chip erase completed successfully"), std::nullopt);
}

} // namespace
} // namespace tavelo
