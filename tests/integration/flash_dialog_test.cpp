// The flash dialog offscreen against the loopback download site and the scripted flashing tool:
// what the user sees in the log and on the controls, what the tool is asked to do, and closing in the
// middle of a step.
#include "ui/dialogs/flash_dialog.h"

#include "base/i18n.h"
#include "core/net/endpoints.h"
#include "core/platform/private_download_dir.h"
#include "core/platform/thread_parking.h"
#include "servers/firmware_test_site.h"
#include "support/fake_flash_tool.h"
#include "support/trusted_test_ca.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavelo {
namespace {

using test::FakeFlashTool;
using test::FirmwareTestSite;

constexpr int WAIT_MS = 20000;
const QString PORT = QStringLiteral("/dev/ttyFLASH0");
const QString GENERIC_NEW = QStringLiteral("ESP32_GENERIC-20240222-v1.22.2.bin");
const QString GENERIC_OLD = QStringLiteral("ESP32_GENERIC-20231005-v1.21.0.bin");
const QString S3_IMAGE = QStringLiteral("ESP32_GENERIC_S3-20240222-v1.22.2.bin");
constexpr qint64 IMAGE_BYTES = 200000;

class FlashDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_language("en");
        ASSERT_TRUE(site.listen());
        site.set_board_page("ESP32_GENERIC",
                            {"/resources/firmware/" + GENERIC_OLD, "/resources/firmware/" + GENERIC_NEW});
        site.set_board_page("ESP32_GENERIC_S3", {"/resources/firmware/" + S3_IMAGE});
        image = test::random_bytes(IMAGE_BYTES);
        site.set_image(GENERIC_NEW, image);
        site.set_image(GENERIC_OLD, image, FirmwareTestSite::Shape::NO_LENGTH);
        site.set_image(S3_IMAGE, image, FirmwareTestSite::Shape::SHORT);
        qputenv(FIRMWARE_SITE_ENV, site.site().toUtf8());
    }
    void TearDown() override
    {
        dialog.reset();
        qunsetenv(FIRMWARE_SITE_ENV);
        set_language(DEFAULT_LANGUAGE);
    }

    // A dialog shown the way the window shows it, counting the release callback's calls. Like the
    // window's serial worker, the port is said to be free a moment later, unless `answer_release` is
    // false (a worker that still holds the port).
    void open()
    {
        dialog = std::make_unique<FlashDialog>(PORT, [this] {
            ++releases;
            if (answer_release) {
                QMetaObject::invokeMethod(dialog.get(), &FlashDialog::port_released, Qt::QueuedConnection);
            }
        });
        dialog->show();
    }
    template <typename Widget> Widget* find(const char* name) const
    {
        Widget* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QComboBox* combo(const char* name) const { return find<QComboBox>(name); }
    QString log() const { return find<QPlainTextEdit>("FlashLog")->toPlainText(); }
    QStringList log_lines() const { return log().split(u'\n'); }
    // Waits until the log holds `wanted`.
    bool wait_for_log(const QString& wanted) const
    {
        return QTest::qWaitFor([&] { return log().contains(wanted); }, WAIT_MS);
    }
    bool idle() const { return button("FlashRefresh")->isEnabled(); }
    void wait_versions_loaded()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() > 0; }, WAIT_MS))
            << log().toStdString();
    }
    void download_newest()
    {
        wait_versions_loaded();
        combo("FlashVersion")->setCurrentIndex(0);
        const qsizetype before = log().count("Firmware downloaded: ");
        QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return log().count("Firmware downloaded: ") > before && idle(); }, WAIT_MS))
            << log().toStdString();
    }
    // Answers the stop question with the button of that text as soon as it shows.
    void answer_stop_question(const QString& answer)
    {
        auto* timer = new QTimer(dialog.get());
        QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "FlashStopQuestion") {
                return;
            }
            for (QAbstractButton* candidate : box->buttons()) {
                if (candidate->text() == answer) {
                    timer->stop();
                    candidate->click();
                    return;
                }
            }
        });
        timer->start(20);
    }

    FakeFlashTool tool;
    FirmwareTestSite site;
    QByteArray image;
    std::unique_ptr<FlashDialog> dialog;
    int releases = 0;
    bool answer_release = true;
};

TEST_F(FlashDialogTest, OpeningLoadsTheFirstBoardsVersions)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), "Flash MicroPython");
    // The source names the site in use, here the loopback one.
    EXPECT_EQ(combo("FlashSource")->itemText(0), "Download from 127.0.0.1");
    wait_versions_loaded();
    QComboBox* versions = combo("FlashVersion");
    ASSERT_EQ(versions->count(), 2);
    EXPECT_EQ(versions->itemText(0), QStringLiteral("v1.22.2 · 20240222"));
    EXPECT_EQ(versions->itemData(0).toString(), site.site() + "/resources/firmware/" + GENERIC_NEW);
    EXPECT_EQ(log_lines(), QStringList({"Loading versions…"}));
    EXPECT_EQ(site.request_lines(), QList<QByteArray>({"GET /download/ESP32_GENERIC/ HTTP/1.1"}));
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(button("FlashStart")->isEnabled());
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x1000");
    EXPECT_EQ(combo("FlashBaud")->currentText(), "460800");
    EXPECT_TRUE(find<QCheckBox>("FlashErase")->isChecked());
}

TEST_F(FlashDialogTest, WithoutNetworkTheFailureIsLoggedAndTheDialogIdle)
{
    // A port nobody listens on.
    qputenv(FIRMWARE_SITE_ENV, "http://127.0.0.1:1");
    open();
    ASSERT_TRUE(wait_for_log("Could not fetch versions: Не удалось получить список версий: "))
        << log().toStdString();
    EXPECT_EQ(log_lines().size(), 2);
    EXPECT_EQ(log_lines().front(), "Loading versions…");
    EXPECT_EQ(combo("FlashVersion")->count(), 0);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(button("FlashDownload")->isEnabled());
}

TEST_F(FlashDialogTest, SwitchingSourcesShowsTheirRowsWithoutReloading)
{
    open();
    wait_versions_loaded();
    QComboBox* source = combo("FlashSource");
    source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
    EXPECT_FALSE(combo("FlashBoard")->isVisible());
    EXPECT_FALSE(combo("FlashVersion")->isVisible());
    EXPECT_TRUE(find<QLineEdit>("FlashBin")->isVisible());
    source->setCurrentIndex(source->findData(FlashDialog::SOURCE_DOWNLOAD));
    EXPECT_TRUE(combo("FlashVersion")->isVisible());
    EXPECT_FALSE(find<QLineEdit>("FlashBin")->isVisible());
    QTest::qWait(0);
    EXPECT_EQ(site.request_lines().size(), 1);
}

TEST_F(FlashDialogTest, DetectSelectsBoardAndAddressAndReloadsVersions)
{
    const struct
    {
        const char* chip;
        const char* board;
        const char* address;
        int versions;
    } cases[] = {{"ESP32-S3", "ESP32_GENERIC_S3", "0x0", 1}, {"ESP32-H2", "ESP32_GENERIC", "0x1000", 2}};
    open();
    wait_versions_loaded();
    for (const auto& c : cases) {
        tool.set_chip(c.chip);
        combo("FlashBoard")->setCurrentIndex(3);
        const int requests = int(site.request_lines().size());
        QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
        const QString detected = QStringLiteral("Detected chip %1 → board %2").arg(c.chip, c.board);
        ASSERT_TRUE(wait_for_log(detected)) << log().toStdString();
        wait_versions_loaded();
        EXPECT_EQ(combo("FlashBoard")->currentData().toString(), c.board);
        EXPECT_EQ(combo("FlashAddress")->currentText(), c.address);
        EXPECT_EQ(combo("FlashVersion")->count(), c.versions);
        EXPECT_EQ(site.request_lines().mid(requests),
                  QList<QByteArray>({"GET /download/" + QByteArray(c.board) + "/ HTTP/1.1"}));
        EXPECT_EQ(tool.runs().back().arguments,
                  QStringList({"--port", PORT, "--baud", "460800", "flash_id"}));
    }
    EXPECT_EQ(releases, 2);
    const QStringList lines = log_lines();
    EXPECT_EQ(lines.count("Detecting board chip…"), 2);
}

TEST_F(FlashDialogTest, DownloadThenFlashErasesWritesAndSaysDone)
{
    open();
    download_newest();
    // One progress line per 64 KiB chunk, with the sizes in KiB.
    EXPECT_TRUE(log().contains("… 32%  (64 / 195 КБ)")) << log().toStdString();
    EXPECT_TRUE(log().contains("… 100%  (195 / 195 КБ)")) << log().toStdString();
    const QString path = log_lines().back().mid(QStringLiteral("Firmware downloaded: ").size());
    EXPECT_EQ(QFileInfo(path).absolutePath(), private_download_dir());
    EXPECT_EQ(QFileInfo(path).fileName(), GENERIC_NEW);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), image);
    EXPECT_EQ(releases, 0);

    combo("FlashBaud")->setCurrentText("921600");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    ASSERT_TRUE(wait_for_log("Flashing finished. Reconnect to the board.")) << log().toStdString();
    EXPECT_TRUE(button("FlashStart")->isEnabled());

    const QStringList lines = log_lines();
    const qsizetype running = lines.indexOf("Flashing in progress…");
    const qsizetype erased = lines.indexOf("Chip erase completed successfully in 2.1s");
    const qsizetype written = lines.indexOf("Hash of data verified.");
    ASSERT_GE(running, 0);
    EXPECT_LT(running, erased);
    EXPECT_LT(erased, written);
    EXPECT_TRUE(lines.contains("Writing at 0x00001000... (25 %)"));
    const QList<FakeFlashTool::Run> runs = tool.runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].arguments, QStringList({"--port", PORT, "--baud", "921600", "erase_flash"}));
    EXPECT_EQ(runs[1].arguments,
              QStringList({"--port", PORT, "--baud", "921600", "write_flash", "-z", "0x1000", path}));
}

TEST_F(FlashDialogTest, ADownloadOfUnknownSizeLogsNoProgress)
{
    open();
    wait_versions_loaded();
    combo("FlashVersion")->setCurrentIndex(1); // the older image, served without Content-Length
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Firmware downloaded: ")) << log().toStdString();
    EXPECT_FALSE(log().contains("КБ)"));
    EXPECT_EQ(log_lines().mid(1, 1), QStringList({"Downloading firmware…"}));
}

TEST_F(FlashDialogTest, AShortDownloadIsNeverFlashed)
{
    open();
    wait_versions_loaded();
    combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_S3"));
    QTest::mouseClick(button("FlashRefresh"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() == 1; }, WAIT_MS));
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Download failed: ")) << log().toStdString();
    const QString failure = log_lines().back();

    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(log_lines().back(), failure);
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(tool.runs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(private_download_dir() + "/" + S3_IMAGE));
}

TEST_F(FlashDialogTest, AFailedDownloadAfterAGoodOneLeavesNothingToFlash)
{
    open();
    download_newest();
    site.set_image(GENERIC_NEW, image, FirmwareTestSite::Shape::SHORT);
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Download failed: ")) << log().toStdString();
    const QString failure = log_lines().back();

    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(log_lines().back(), failure);
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(tool.runs().isEmpty());
}

TEST_F(FlashDialogTest, AnImageIsFlashedOnlyForTheBoardAndVersionItWasFetchedFor)
{
    tool.set_chip("ESP32");
    open();
    const struct
    {
        const char* label;
        std::function<void()> change;
    } changes[] = {
        {"another version", [&] { combo("FlashVersion")->setCurrentIndex(1); }},
        {"another board",
         [&] { combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_S3")); }},
        {"a detection",
         [&] {
             QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
             ASSERT_TRUE(wait_for_log("Detected chip ESP32 → board ESP32_GENERIC")) << log().toStdString();
             wait_versions_loaded();
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.label);
        combo("FlashBoard")->setCurrentIndex(0);
        if (combo("FlashVersion")->count() == 0) {
            QTest::mouseClick(button("FlashRefresh"), Qt::LeftButton);
        }
        download_newest();
        c.change();
        combo("FlashBoard")->setCurrentIndex(0);
        if (combo("FlashVersion")->count() == 0) {
            QTest::mouseClick(button("FlashRefresh"), Qt::LeftButton);
            wait_versions_loaded();
        }
        combo("FlashVersion")->setCurrentIndex(0);
        // Back at the same board and version, the earlier image is still not the one to flash.
        QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
        EXPECT_EQ(log_lines().back(), "Press “Download” first.");
    }
    for (const FakeFlashTool::Run& run : tool.runs()) {
        EXPECT_EQ(run.arguments.last(), "flash_id") << "nothing but detection ran";
    }
}

TEST_F(FlashDialogTest, TheToolStartsOnlyOnceThePortIsReleased)
{
    answer_release = false;
    open();
    download_newest();
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(releases, 1);
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    // The worker still holds the port: the tool must not be started meanwhile.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !tool.runs().isEmpty(); }, 1000));
    dialog->port_released();
    ASSERT_TRUE(wait_for_log("Flashing finished. Reconnect to the board.")) << log().toStdString();
    EXPECT_EQ(tool.runs().size(), 2);

    // A port that is never released: the dialog says so and is idle again, nothing started.
    dialog->set_port_release_timeout_ms(300);
    QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("The port " + PORT + " was not released.")) << log().toStdString();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(button("FlashStart")->isEnabled());
    EXPECT_EQ(tool.runs().size(), 2);
    // A late answer starts nothing.
    dialog->port_released();
    QTest::qWait(0);
    EXPECT_EQ(tool.runs().size(), 2);
}

TEST_F(FlashDialogTest, StartWithoutAnImageSaysWhatIsMissing)
{
    open();
    wait_versions_loaded();
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(log_lines().back(), "Press “Download” first.");

    QComboBox* source = combo("FlashSource");
    source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
    find<QLineEdit>("FlashBin")->setText("   ");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(log_lines().back(), "Select a .bin firmware file");
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(tool.runs().isEmpty());
}

TEST_F(FlashDialogTest, ToolFailuresAreLoggedAndAFailedEraseWritesNothing)
{
    open();
    download_newest();
    tool.set_fail("write_flash=2");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Flashing error: esptool exited with code 2")) << log().toStdString();
    EXPECT_EQ(tool.runs().size(), 2);
    EXPECT_TRUE(button("FlashStart")->isEnabled());

    tool.set_fail("erase_flash=2");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().count("Flashing error: ") == 2; }, WAIT_MS))
        << log().toStdString();
    ASSERT_EQ(tool.runs().size(), 3);
    EXPECT_EQ(tool.runs().back().arguments.mid(4), QStringList({"erase_flash"}));
}

TEST_F(FlashDialogTest, WithoutTheToolStartIsDisabledWithTheInstallHint)
{
    FakeFlashTool none{QString()};
    open();
    const QString hint = "esptool is not installed. Install: pipx install esptool";
    EXPECT_EQ(log_lines().front(), hint);
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_EQ(button("FlashStart")->toolTip(), hint);
    EXPECT_FALSE(button("FlashDetect")->isEnabled());
    wait_versions_loaded();
    EXPECT_FALSE(button("FlashDownload")->isEnabled());
    EXPECT_TRUE(button("FlashRefresh")->isEnabled());
}

TEST_F(FlashDialogTest, ClosingDuringAStalledDownloadParksTheThread)
{
    site.set_image(GENERIC_NEW, image, FirmwareTestSite::Shape::STALL);
    open();
    wait_versions_loaded();
    const int parked_before = parked_thread_count();
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.request_lines().size() == 2; }, WAIT_MS));
    const QString log_before = log();

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    EXPECT_GE(clock.elapsed(), FlashDialog::THREAD_WAIT_MS - 100);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(parked_thread_count(), parked_before + 1);
    // Cutting the stalled transfer ends it; the parked thread then ends and goes, and its failure
    // reaches nobody.
    site.cut_stalled();
    ASSERT_TRUE(QTest::qWaitFor([&] { return parked_thread_count() == parked_before; }, WAIT_MS));
    EXPECT_EQ(log(), log_before);
}

TEST_F(FlashDialogTest, ClosingWhileWritingAsksAndStoppingEndsTheTool)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QFile file(local.filePath("own.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();

    tool.set_hang("write_flash");
    open();
    wait_versions_loaded();
    QComboBox* source = combo("FlashSource");
    source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
    find<QLineEdit>("FlashBin")->setText("  " + file.fileName() + " ");
    find<QCheckBox>("FlashErase")->setChecked(false);
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Writing at")) << log().toStdString();

    // Keep flashing: the dialog stays.
    answer_stop_question("Keep flashing");
    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    const qint64 pid = tool.runs().back().pid;
    EXPECT_TRUE(FakeFlashTool::process_alive(pid));

    answer_stop_question("Stop");
    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(FakeFlashTool::process_alive(pid));
    EXPECT_EQ(log_lines().back(),
              "Flashing interrupted. The board has no working firmware until it is flashed again.");
    EXPECT_FALSE(log().contains("Flashing error"));
}

} // namespace
} // namespace tavelo
