// Flashing with nothing else installed, end to end against the ROM-loader peer: tavelo-board
// flash --board auto run from a folder that holds it and tavelo-flash side by side, and the flash
// dialog with tavelo-flash as its tool; no other flashing tool is on PATH.
#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "core/firmware/firmware_flasher.h"
#include "core/net/endpoints.h"
#include "support/fake_flash_tool.h"
#include "support/firmware_image.h"
#include "support/rom_loader_peer.h"
#include "support/scoped_environment.h"
#include "test_paths.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavelo {
namespace {

using test::RomLoaderPeer;

constexpr int WAIT_MS = 60000;
constexpr qint64 IMAGE_BYTES = 120000;
const QString BUILT_TOOL = QStringLiteral(TAVELO_BINARY_DIR "/src/flash/tavelo-flash");
const QString BUILT_BOARD = QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board");

class NativeFlashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PATH holds one empty folder: the only flashing tool is ours.
        ASSERT_TRUE(no_tool_on_path.ok());
        environment.unset(FLASH_TOOL_ENV);
        ASSERT_TRUE(dir.isValid());
    }
    void start_peer(const QString& chip)
    {
        peer = std::make_unique<RomLoaderPeer>(chip);
        ASSERT_TRUE(peer->start());
        peer->fill_flash(char(0x00)); // an old firmware's leftovers
    }
    QString write_image(const QByteArray& data)
    {
        const QString path = dir.filePath(QStringLiteral("firmware.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    test::FakeFlashTool no_tool_on_path{QString()};
    test::ScopedEnvironment environment;
    QTemporaryDir dir;
    std::unique_ptr<RomLoaderPeer> peer;
};

struct CliResult
{
    int exit_code = -1;
    QString out;
    QString err;
};

class NativeFlashCliTest : public NativeFlashTest
{
protected:
    void SetUp() override
    {
        NativeFlashTest::SetUp();
        // The installed layout: the console program with tavelo-flash beside it.
        installed = dir.filePath(QStringLiteral("installed"));
        ASSERT_TRUE(QDir().mkpath(installed));
        ASSERT_TRUE(QFile::copy(BUILT_BOARD, installed + "/tavelo-board"));
        ASSERT_TRUE(QFile::copy(BUILT_TOOL, installed + "/tavelo-flash"));
    }
    CliResult run(const QStringList& arguments)
    {
        QProcess process;
        process.start(installed + "/tavelo-board", arguments);
        if (!process.waitForFinished(WAIT_MS)) {
            ADD_FAILURE() << "tavelo-board did not finish";
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QString installed;
};

TEST_F(NativeFlashCliTest, FlashAutoDetectsErasesAndWritesWithTheToolBesideIt)
{
    start_peer("ESP32-S3");
    const QByteArray image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_S3);
    const CliResult result =
        run({"flash", "--port", peer->port(), "--board", "auto", "--file", write_image(image)});
    ASSERT_EQ(result.exit_code, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("chip ESP32-S3, board ESP32_GENERIC_S3")) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("Chip erase completed successfully"));
    EXPECT_TRUE(result.out.contains("Hash of data verified."));
    // The S3 image goes to 0x0; everything after it was erased.
    QByteArray expected(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0xFF));
    expected.replace(0, image.size(), image);
    EXPECT_TRUE(peer->flash() == expected);
    // Erasing and writing each switched to the flashing rate; detection stays at the loader's.
    EXPECT_EQ(peer->counters().baud_changes, 2);
}

TEST_F(NativeFlashCliTest, ABoardOutsideItsLoaderGetsTheBootAdvice)
{
    start_peer("ESP32");
    peer->set_refuse_sync(true);
    const CliResult result =
        run({"flash", "--port", peer->port(), "--board", "ESP32_GENERIC", "--file", write_image("\x01\x02")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.contains(QStringLiteral("Плата на %1 не отвечает. Зажмите кнопку BOOT").arg(peer->port())))
        << result.err.toStdString();
    EXPECT_FALSE(result.out.contains("#tavelo-flash"));
}

class NativeFlashDialogTest : public NativeFlashTest
{
protected:
    void SetUp() override
    {
        NativeFlashTest::SetUp();
        environment.set(FLASH_TOOL_ENV, BUILT_TOOL.toUtf8());
        // No download site answers: the dialog's version list fails at once and it turns idle.
        environment.set(FIRMWARE_SITE_ENV, "http://127.0.0.1:9");
        set_language("en");
    }
    void TearDown() override
    {
        dialog.reset();
        set_language(DEFAULT_LANGUAGE);
    }
    void open()
    {
        // Like the window's worker, the release is answered once the port is free (here: at once).
        dialog = std::make_unique<FlashDialog>(peer->port(), [this] {
            ++releases;
            QMetaObject::invokeMethod(dialog.get(), &FlashDialog::port_released, Qt::QueuedConnection);
        });
        dialog->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log().contains("Could not get the version list"); }, WAIT_MS));
    }
    template <typename Widget> Widget* find(const char* name) const
    {
        Widget* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString log() const { return find<QPlainTextEdit>("FlashLog")->toPlainText(); }
    bool wait_for_log(const QString& wanted) const
    {
        return QTest::qWaitFor([&] { return log().contains(wanted); }, WAIT_MS);
    }
    void flash_file(const QString& path)
    {
        QComboBox* source = find<QComboBox>("FlashSource");
        source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
        find<QLineEdit>("FlashBin")->setText(path);
        QTest::mouseClick(find<QPushButton>("FlashStart"), Qt::LeftButton);
    }

    std::unique_ptr<FlashDialog> dialog;
    int releases = 0;
};

TEST_F(NativeFlashDialogTest, DetectsTheChipAndFlashesWithOurTool)
{
    start_peer("ESP32");
    open();
    // Nothing downloaded yet: Start can do nothing and looks it.
    EXPECT_FALSE(find<QPushButton>("FlashStart")->isEnabled());
    QTest::mouseClick(find<QPushButton>("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Detected chip ESP32 → board ESP32_GENERIC")) << log().toStdString();
    EXPECT_EQ(find<QComboBox>("FlashAddress")->currentText(), "0x1000");
    // The detection reloads the board's versions; the dialog is idle once that has failed too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().count("Could not get the version list") == 2; }, WAIT_MS));

    const QByteArray image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32);
    flash_file(write_image(image));
    ASSERT_TRUE(
        wait_for_log("Flashing finished. The board will be connected again when you close this window."))
        << log().toStdString();
    EXPECT_TRUE(peer->flash().mid(0x1000, image.size()) == image);
    EXPECT_TRUE(log().contains("Checking the board's chip…\n"));
    EXPECT_TRUE(log().contains("Chip is ESP32\n"));
    EXPECT_TRUE(log().contains("Hash of data verified."));
    // The port was taken once, for the detection, and kept for the flashing.
    EXPECT_EQ(releases, 1);
}

TEST_F(NativeFlashDialogTest, AnImageForAnotherChipIsRefusedInTheShownLanguage)
{
    start_peer("ESP32-S3");
    open();
    find<QComboBox>("FlashAddress")->setCurrentText("0x0");
    flash_file(write_image(test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_C3)));
    ASSERT_TRUE(
        wait_for_log("Flashing error: The firmware is for ESP32-C3, but the board has ESP32-S3. Choose "
                     "the firmware for ESP32-S3."))
        << log().toStdString();
    EXPECT_FALSE(log().contains("#tavelo-flash"));
    EXPECT_TRUE(find<QPushButton>("FlashStart")->isEnabled());
}

} // namespace
} // namespace tavelo
