// Flashing with nothing else installed, end to end against the ROM-loader peer: tavelo-board
// flash --board auto run from a folder that holds it and tavelo-flash side by side, and the flash
// dialog with tavelo-flash as its tool; no other flashing tool is on PATH.
#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "core/board/serial_port.h"
#include "core/firmware/firmware_flasher.h"
#include "core/net/endpoints.h"
#include "servers/firmware_test_site.h"
#include "support/fake_flash_tool.h"
#include "support/firmware_image.h"
#include "support/rom_loader_peer.h"
#include "support/scoped_environment.h"
#include "test_paths.h"

#include <QCheckBox>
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

// Flashing a 120000-byte image over a serial peer, plus an erase, can take much longer than the
// other tests' waits.
constexpr int WAIT_MS = 60000;
constexpr qint64 IMAGE_BYTES = 120000;
// These are the programs in the build tree, not installed copies. The CLI tests copy them into a
// folder of their own.
const QString BUILT_TOOL = QStringLiteral(TAVELO_BINARY_DIR "/src/flash/tavelo-flash");
const QString BUILT_BOARD = QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board");

class NativeFlashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PATH holds one empty folder: the only flashing tool is ours.
        ASSERT_TRUE(no_tool_on_path.ok());
        // Unset, so neither the CLI nor the dialog is handed a tool through the environment. The
        // dialog tests set it again in their own SetUp.
        environment.unset(FLASH_TOOL_ENV);
        ASSERT_TRUE(dir.isValid());
    }
    // Filling the flash with 0x00 makes an erase visible: an erased region reads 0xFF, so any 0x00
    // left shows the flash was never erased.
    void start_peer(const QString& chip)
    {
        peer = std::make_unique<RomLoaderPeer>(chip);
        ASSERT_TRUE(peer->start());
        peer->fill_flash(char(0x00)); // an old firmware's leftovers
    }
    // Every call writes the same firmware.bin, replacing the last image. The QFile closes when the
    // function returns, so the bytes are on disk before the path is used.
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

// exit_code stays -1 when the program crashed or had to be killed, so it never equals a real exit
// code of 0 or 1.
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
        // tavelo-board is expected to find tavelo-flash beside it; no other flashing tool is on
        // PATH.
        ASSERT_TRUE(QFile::copy(BUILT_BOARD, installed + "/tavelo-board"));
        ASSERT_TRUE(QFile::copy(BUILT_TOOL, installed + "/tavelo-flash"));
    }
    // The Russian locale makes tavelo-board print its messages in Russian, which the tests match
    // word for word. Output is read only after the process has ended.
    CliResult run(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LANG", "ru_RU.UTF-8");
        environment.insert("LC_ALL", "ru_RU.UTF-8");
        process.setProcessEnvironment(environment);
        process.start(installed + "/tavelo-board", arguments);
        // On a timeout the test fails and the process is killed, so a hung flash cannot outlive
        // the test.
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
    EXPECT_TRUE(result.err.contains("Обнаружен чип ESP32-S3 → плата ESP32_GENERIC_S3"))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Программа прошивки: " + installed + "/tavelo-flash\n"))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("Флеш-память стёрта за ")) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("Проверено: записанное совпадает с прошивкой."));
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
    // The peer never answers the sync, as a board that was not put into its loader.
    peer->set_refuse_sync(true);
    const CliResult result =
        run({"flash", "--port", peer->port(), "--board", "ESP32_GENERIC", "--file", write_image("\x01\x02")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.contains(QStringLiteral("Плата на %1 не отвечает. Зажмите кнопку BOOT").arg(peer->port())))
        << result.err.toStdString();
    // Lines starting with "#tavelo-flash" would mean the tool was run; the board is refused before
    // that.
    EXPECT_FALSE(result.out.contains("#tavelo-flash"));
}

TEST_F(NativeFlashCliTest, AnImageForAnotherChipLeavesTheBoardAsItWas)
{
    start_peer("ESP32-S3");
    // The board's old firmware, and an official ESP32 image of the download site.
    test::FirmwareTestSite site;
    ASSERT_TRUE(site.listen());
    environment.set(FIRMWARE_SITE_ENV, site.site().toUtf8());
    const QByteArray esp32_image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32);
    site.set_board_page("ESP32_GENERIC", {"/resources/firmware/ESP32_GENERIC-20240222-v1.22.2.bin"});
    site.set_image("ESP32_GENERIC-20240222-v1.22.2.bin", esp32_image);
    const QString file = write_image(esp32_image);
    const QList<QStringList> invocations = {
        {"--board", "auto", "--file", file},
        {"--board", "ESP32_GENERIC", "--file", file},
        {"--board", "ESP32_GENERIC", "--version", "latest"},
    };
    // Auto-detection, an explicit board and a downloaded release each stop before erasing. The
    // flash stays all 0x00 as start_peer left it.
    for (const QStringList& invocation : invocations) {
        SCOPED_TRACE(invocation.join(u' ').toStdString());
        const CliResult result = run(QStringList{"flash", "--port", peer->port()} + invocation);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(result.err.endsWith(
            "tavelo-board: Прошивка для ESP32, а на плате ESP32-S3. Выберите прошивку для ESP32-S3.\n"))
            << result.err.toStdString();
        EXPECT_EQ(peer->counters().erases, 0) << result.out.toStdString();
        EXPECT_TRUE(peer->flash() == QByteArray(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0x00)));
    }
}

TEST_F(NativeFlashCliTest, DetectionOnABusyOrMissingPortSaysWhy)
{
    start_peer("ESP32");
    const QString image = write_image(test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32));
    // A path inside the temporary folder that nothing creates, so the port cannot exist.
    const QString missing = dir.filePath("ttyGONE0");
    CliResult result = run({"flash", "--port", missing, "--board", "auto", "--file", image});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.endsWith("Порт " + missing + " не найден. Подключите плату и выберите её порт.\n"))
        << result.err.toStdString();

    // Another program holds the board's port.
    {
        // The port is held only inside this block; leaving it closes the port before the next
        // checks.
        SerialPort holder(peer->port(), 115200);
        result = run({"flash", "--port", peer->port(), "--board", "auto", "--file", image});
    }
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(
        result.err.endsWith("Порт " + peer->port() + " занят другой программой. Закройте её и повторите.\n"))
        << result.err.toStdString();
    EXPECT_EQ(peer->counters().erases, 0);
}

class NativeFlashDialogTest : public NativeFlashTest
{
protected:
    void SetUp() override
    {
        NativeFlashTest::SetUp();
        // The dialog is handed the built tool through the environment.
        environment.set(FLASH_TOOL_ENV, BUILT_TOOL.toUtf8());
        // No download site answers: the dialog's version list fails at once and it turns idle.
        environment.set(FIRMWARE_SITE_ENV, "http://127.0.0.1:9");
        set_language("en");
    }
    // The dialog is destroyed before the language is reset, while the texts it shows still match.
    void TearDown() override
    {
        dialog.reset();
        set_language(DEFAULT_LANGUAGE);
    }
    // The callback stands in for the window giving up the port. It counts each request and answers
    // through the event loop, never from inside the dialog's own call. open() returns only once
    // the first version-list failure has left the dialog idle.
    void open()
    {
        // Like the window's worker, the release is answered once the port is free (here: at once).
        dialog = std::make_unique<FlashDialog>(peer->port(), [this] {
            ++releases;
            QMetaObject::invokeMethod(dialog.get(), &FlashDialog::port_released, Qt::QueuedConnection);
        });
        dialog->show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return log().contains("Could not get the version list"); }, WAIT_MS));
    }
    // A missing widget is reported as a test failure and returned as null, so the caller's next
    // use stops that test.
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
    // The file source is picked by its item data, not by its position, then the path is typed and
    // Start is clicked.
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
    // 0x1000 is the address the dialog shows once an ESP32 is detected; the image check below
    // reads back from that offset.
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
    // The flasher's lines in the dialog's language, and as they came for a technical log.
    EXPECT_TRUE(log().contains("Flasher tavelo-flash ")) << log().toStdString();
    EXPECT_TRUE(log().contains("The board's chip: ESP32\n"));
    EXPECT_TRUE(log().contains("Verified: what was written matches the firmware.\n"));
    EXPECT_FALSE(log().contains("Hash of data verified."));
    EXPECT_FALSE(log().contains("Writing at"));
    // Ticking the box shows the tool's own lines in the same log; those were hidden before, as the
    // checks above show.
    find<QCheckBox>("FlashToolLines")->setChecked(true);
    EXPECT_TRUE(log().contains("Chip is ESP32\n"));
    EXPECT_TRUE(log().contains("Hash of data verified.\n"));
    EXPECT_TRUE(log().contains("Writing at 0x00001000... (0 %)\n"));
    EXPECT_TRUE(
        log().endsWith("Flashing finished. The board will be connected again when you close this window."));
    // The port was taken once, for the detection, and kept for the flashing.
    EXPECT_EQ(releases, 1);
}

// The image's chip decides its address: an ESP32-S3 image is written at 0x0 although the chosen
// board's address is 0x1000.
TEST_F(NativeFlashDialogTest, ALocalImageGoesWhereItsChipStartsWhateverBoardWasChosen)
{
    start_peer("ESP32-S3");
    open();
    // The classic ESP32 board is chosen, with its address; the image is an ESP32-S3 one.
    ASSERT_EQ(find<QComboBox>("FlashBoard")->currentData().toString(), "ESP32_GENERIC");
    ASSERT_EQ(find<QComboBox>("FlashAddress")->currentText(), "0x1000");
    const QByteArray image = test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_S3);
    flash_file(write_image(image));
    EXPECT_EQ(find<QComboBox>("FlashAddress")->currentText(), "0x0");
    ASSERT_TRUE(wait_for_log("Flashing finished.")) << log().toStdString();
    QByteArray expected(RomLoaderPeer::DEFAULT_FLASH_SIZE, char(0xFF));
    expected.replace(0, image.size(), image);
    EXPECT_TRUE(peer->flash() == expected);

    // Typed over afterwards, the classic chip's address is refused before anything is erased.
    const int erases = peer->counters().erases;
    find<QComboBox>("FlashAddress")->setCurrentText("0x1000");
    QTest::mouseClick(find<QPushButton>("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(
        wait_for_log("Flashing error: Firmware for ESP32-S3 starts at 0x0, not 0x1000: written at 0x1000 "
                     "it would not start. Use the address 0x0."))
        << log().toStdString();
    EXPECT_EQ(peer->counters().erases, erases);
    EXPECT_TRUE(peer->flash() == expected);
}

TEST_F(NativeFlashDialogTest, AnImageForAnotherChipIsRefusedInTheShownLanguage)
{
    start_peer("ESP32-S3");
    open();
    // The S3's own address is set, so only the chip check can refuse this ESP32-C3 image.
    find<QComboBox>("FlashAddress")->setCurrentText("0x0");
    flash_file(write_image(test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_C3)));
    ASSERT_TRUE(
        wait_for_log("Flashing error: The firmware is for ESP32-C3, but the board has ESP32-S3. Choose "
                     "the firmware for ESP32-S3."))
        << log().toStdString();
    EXPECT_FALSE(log().contains("#tavelo-flash"));
    // After the refusal the dialog is idle again and Start can be pressed once more.
    EXPECT_TRUE(find<QPushButton>("FlashStart")->isEnabled());
}

} // namespace
} // namespace tavelo
