// The flash dialog offscreen against the loopback download site and the scripted flashing tool: the
// image sources, versions, downloads and the board choice, as the user sees them in the log and on
// the controls, and closing in the middle of a step.
#include "core/firmware/firmware_catalogue.h"
#include "core/platform/private_download_dir.h"
#include "core/platform/task.h"
#include "support/firmware_image.h"
#include "support/flash_dialog_fixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QSettings>

#include <functional>

namespace tavelo {
namespace {

using test::FakeFlashTool;
using test::FirmwareTestSite;
using test::FlashDialogTest;
using test::GENERIC_NEW;
using test::IMAGE_BYTES;
using test::PORT;
using test::S3_IMAGE;
using test::WAIT_MS;

// The fixture's default page for ESP32_GENERIC lists two images, and opening selects that board
// first.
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
    // Each version item's data is the absolute image URL, built from the site in use.
    EXPECT_EQ(versions->itemData(0).toString(), site.site() + "/resources/firmware/" + GENERIC_NEW);
    // One loading line, then its result.
    EXPECT_EQ(log_lines(), QStringList({"Loading versions…", "Versions found: 2"}));
    EXPECT_EQ(site.request_lines(), QList<QByteArray>({"GET /download/ESP32_GENERIC/ HTTP/1.1"}));
    // Opening and listing versions must not take the port from the window's board.
    EXPECT_EQ(releases, 0);
    // Nothing downloaded yet: Start can do nothing and looks it.
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_TRUE(button("FlashDetect")->isEnabled());
    // The defaults for ESP32_GENERIC: address 0x1000, baud 460800, erase checked.
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x1000");
    EXPECT_EQ(combo("FlashBaud")->currentText(), "460800");
    EXPECT_TRUE(find<QCheckBox>("FlashErase")->isChecked());
}

TEST_F(FlashDialogTest, WithoutNetworkTheFailureIsLoggedAndTheDialogIdle)
{
    // A port nobody listens on.
    qputenv(FIRMWARE_SITE_ENV, "http://127.0.0.1:1");
    open();
    // Said once, in the interface's language.
    ASSERT_TRUE(wait_for_log("Could not get the version list: ")) << log().toStdString();
    EXPECT_EQ(log_lines().size(), 2);
    EXPECT_EQ(log_lines().front(), "Loading versions…");
    // The catalogue's own message text must not leak into the log; the dialog logs its translated
    // line instead.
    EXPECT_FALSE(log().contains(QString::fromUtf8("Не удалось"))) << log().toStdString();
    EXPECT_EQ(combo("FlashVersion")->count(), 0);
    EXPECT_TRUE(idle());
    // Download stays enabled so the user can try again.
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
    // Letting queued events run would surface a reload triggered by the switch; the request count
    // stays at the first page.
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
        // Moving to index 3 and waiting for that load to finish first means the requests counted
        // next come from the detection alone.
        combo("FlashBoard")->setCurrentIndex(3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, WAIT_MS));
        const int requests = int(site.request_lines().size());
        QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
        const QString detected = QStringLiteral("Detected chip %1 → board %2").arg(c.chip, c.board);
        ASSERT_TRUE(wait_for_log(detected)) << log().toStdString();
        wait_versions_loaded();
        EXPECT_EQ(combo("FlashBoard")->currentData().toString(), c.board);
        EXPECT_EQ(combo("FlashAddress")->currentText(), c.address);
        EXPECT_EQ(combo("FlashVersion")->count(), c.versions);
        // A detection loads exactly one page, the detected board's.
        EXPECT_EQ(site.request_lines().mid(requests),
                  QList<QByteArray>({"GET /download/" + QByteArray(c.board) + "/ HTTP/1.1"}));
        EXPECT_EQ(tool.runs().back().arguments,
                  QStringList({"--port", PORT, "--baud", "460800", "flash_id"}));
    }
    // The port is taken from the window's board once and kept until the dialog closes.
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(dialog->took_port());
    // One "Detecting" line per detection, with no repeats from the reloads they start.
    EXPECT_EQ(log_lines().count("Detecting board chip…"), 2);
}

TEST_F(FlashDialogTest, ChangingTheBoardLoadsItsVersionsAndAddressAtOnce)
{
    for (const BoardChoice& board : ESP32_BOARDS) {
        const QString id = QString::fromLatin1(board.id);
        // Every board gets a one-image page, so each step must end with exactly one version.
        site.set_board_page(id, {"/resources/firmware/" + id + "-20240222-v1.22.2.bin"});
    }
    open();
    wait_versions_loaded();
    QComboBox* boards = combo("FlashBoard");
    // From the last board backwards, so that every step is a change.
    for (int i = int(ESP32_BOARDS.size()) - 1; i >= 0; --i) {
        const QString id = QString::fromLatin1(ESP32_BOARDS[i].id);
        SCOPED_TRACE(id.toStdString());
        const int requests = int(site.request_lines().size());
        boards->setCurrentIndex(i);
        // The address follows the board at once, before its versions arrive.
        EXPECT_EQ(combo("FlashAddress")->currentText(), default_address(id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() == 1; }, WAIT_MS))
            << log().toStdString();
        EXPECT_EQ(combo("FlashVersion")->itemData(0).toString(),
                  site.site() + "/resources/firmware/" + id + "-20240222-v1.22.2.bin");
        EXPECT_EQ(site.request_lines().mid(requests),
                  QList<QByteArray>({"GET /download/" + id.toLatin1() + "/ HTTP/1.1"}));
        // Each change logs exactly one loading line and its result as the last two lines.
        EXPECT_EQ(log_lines().mid(log_lines().size() - 2),
                  QStringList({"Loading versions…", "Versions found: 1"}));
    }
}

TEST_F(FlashDialogTest, ABoardChosenWhileAnotherLoadsReplacesThatLoad)
{
    site.set_board_page("ESP32_GENERIC_C3", {"/resources/firmware/ESP32_GENERIC_C3-20240222-v1.22.2.bin"});
    open();
    wait_versions_loaded();
    // The S3 page is asked for, and before its answer is heard the board changes again.
    combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_S3"));
    combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_C3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() == 1; }, WAIT_MS));
    // After the C3 result, pending events are drained so a late S3 reply would have its chance to
    // overwrite; the checks show it does not.
    QTest::qWait(0);
    EXPECT_EQ(combo("FlashVersion")->itemText(0), QStringLiteral("v1.22.2 · 20240222"));
    EXPECT_TRUE(combo("FlashVersion")->itemData(0).toString().contains("ESP32_GENERIC_C3"));
    // The address follows the last choice, C3, not the replaced S3 load.
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x0");
}

TEST_F(FlashDialogTest, TheBoardChoiceIsRememberedAcrossOpenings)
{
    // A settings file in the fixture's local folder, shared by both openings below.
    AppSettings settings(std::make_unique<QSettings>(local.filePath("settings.ini"), QSettings::IniFormat));
    open(PORT, &settings);
    wait_versions_loaded();
    combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_S3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, WAIT_MS));
    // reject() closes the dialog and reset() destroys it, so the second open starts from the
    // settings alone.
    dialog->reject();
    dialog.reset();

    const int requests = int(site.request_lines().size());
    open(PORT, &settings);
    // The remembered board is selected on opening, before its versions are loaded.
    EXPECT_EQ(combo("FlashBoard")->currentData().toString(), "ESP32_GENERIC_S3");
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && combo("FlashVersion")->count() == 1; }, WAIT_MS));
    // Only the remembered board's page is fetched, not the first board's.
    EXPECT_EQ(site.request_lines().mid(requests),
              QList<QByteArray>({"GET /download/ESP32_GENERIC_S3/ HTTP/1.1"}));
}

TEST_F(FlashDialogTest, DownloadThenFlashErasesWritesAndSaysDone)
{
    open();
    download_newest();
    // One progress line per 64 KiB chunk, with the sizes in KiB.
    EXPECT_TRUE(log().contains("… 32%  (64 / 195 KB)")) << log().toStdString();
    EXPECT_TRUE(log().contains("… 100%  (195 / 195 KB)")) << log().toStdString();
    // The saved path is whatever follows the fixed prefix on the last log line.
    const QString path = log_lines().back().mid(QStringLiteral("Firmware downloaded: ").size());
    EXPECT_EQ(QFileInfo(path).absolutePath(), private_download_dir());
    EXPECT_EQ(QFileInfo(path).fileName(), GENERIC_NEW);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), image);
    // Downloading alone does not take the port.
    EXPECT_EQ(releases, 0);

    combo("FlashBaud")->setCurrentText("921600");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    // Start takes the port at once, within the click.
    EXPECT_EQ(releases, 1);
    // Start stays disabled while flashing runs and comes back once the done line is logged.
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    ASSERT_TRUE(
        wait_for_log("Flashing finished. The board will be connected again when you close this window."))
        << log().toStdString();
    EXPECT_TRUE(button("FlashStart")->isEnabled());

    const QStringList lines = log_lines();
    const qsizetype running = lines.indexOf("Flashing in progress…");
    const qsizetype erased = lines.indexOf("Flash erased in 2.1 s");
    const qsizetype written = lines.indexOf("Verified: what was written matches the firmware.");
    // Both later indices must also exist, since indexOf gives -1 for a missing line and would pass
    // the EXPECT_LT order checks.
    ASSERT_GE(running, 0);
    EXPECT_LT(running, erased);
    EXPECT_LT(erased, written);
    // Progress goes to the bar, not into the log a line per step.
    EXPECT_FALSE(log().contains("Writing at")) << log().toStdString();
    const QList<FakeFlashTool::Run> runs = tool.runs();
    ASSERT_EQ(runs.size(), 2);
    // Erase runs first because the erase box is checked by default, then write at the board's
    // 0x1000 with the chosen baud and the downloaded path.
    EXPECT_EQ(runs[0].arguments, QStringList({"--port", PORT, "--baud", "921600", "erase_flash"}));
    EXPECT_EQ(runs[1].arguments,
              QStringList({"--port", PORT, "--baud", "921600", "write_flash", "-z", "0x1000", path}));
}

TEST_F(FlashDialogTest, TheSourceAndTheLocalImageAreRememberedAcrossOpenings)
{
    AppSettings settings(std::make_unique<QSettings>(local.filePath("settings.ini"), QSettings::IniFormat));
    open(PORT, &settings);
    wait_versions_loaded();
    // A local image whose header marks an ESP32-S3 sets the address to 0x0, whatever the board is.
    use_local_image(test::firmware_like_image(IMAGE_BYTES, test::IMAGE_CHIP_ESP32_S3));
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x0");
    dialog->reject();
    dialog.reset();

    const int requests = int(site.request_lines().size());
    open(PORT, &settings);
    EXPECT_EQ(combo("FlashSource")->currentData().toInt(), FlashDialog::SOURCE_FILE);
    EXPECT_TRUE(find<QLineEdit>("FlashBin")->isVisible());
    EXPECT_EQ(find<QLineEdit>("FlashBin")->text(), local_image_path());
    // The address is the remembered image's, not the board's.
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x0");
    EXPECT_TRUE(button("FlashStart")->isEnabled());
    // Pending events are drained so a version load would show up as a request; none may happen.
    QTest::qWait(0);
    EXPECT_EQ(site.request_lines().size(), requests) << "no versions loaded for a local image";

    // Back to downloading: remembered as well.
    combo("FlashSource")->setCurrentIndex(combo("FlashSource")->findData(FlashDialog::SOURCE_DOWNLOAD));
    // Back on the download source, the address returns to the board's 0x1000.
    EXPECT_EQ(combo("FlashAddress")->currentText(), "0x1000");
    wait_versions_loaded();
    dialog->reject();
    dialog.reset();
    open(PORT, &settings);
    EXPECT_EQ(combo("FlashSource")->currentData().toInt(), FlashDialog::SOURCE_DOWNLOAD);
    // The local path is kept in settings even while downloading is the chosen source.
    EXPECT_EQ(find<QLineEdit>("FlashBin")->text(), local_image_path());
}

TEST_F(FlashDialogTest, ADownloadOfUnknownSizeLogsNoProgress)
{
    open();
    wait_versions_loaded();
    combo("FlashVersion")->setCurrentIndex(1); // the older image, served without Content-Length
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Firmware downloaded: ")) << log().toStdString();
    EXPECT_FALSE(log().contains("KB)"));
    // The third line, after the two loading lines, is the download start, with no progress lines
    // following it.
    EXPECT_EQ(log_lines().mid(2, 1), QStringList({"Downloading firmware…"}));
}

TEST_F(FlashDialogTest, AFailedDownloadLeavesNothingToFlash)
{
    const struct
    {
        const char* label;
        const char* board;
        QString image_name;
        // A whole download of the same image came first.
        bool good_one_before; // a whole download of the same image came first
    } cases[] = {{"a short download", "ESP32_GENERIC_S3", S3_IMAGE, false},
                 {"a short download after a good one", "ESP32_GENERIC", GENERIC_NEW, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        open();
        wait_versions_loaded();
        combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData(c.board));
        wait_versions_loaded();
        if (c.good_one_before) {
            download_newest();
            // The same name is then served cut short, so the second download fails over an earlier
            // good file.
            site.set_image(c.image_name, image, FirmwareTestSite::Shape::SHORT);
        }
        QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
        ASSERT_TRUE(wait_for_log("Download failed: ")) << log().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, WAIT_MS));
        // Start can do nothing, looks it, and says why.
        EXPECT_FALSE(button("FlashStart")->isEnabled());
        // The tooltip repeats the failure, which is the last log line.
        EXPECT_EQ(button("FlashStart")->toolTip(), log_lines().back());
        EXPECT_EQ(releases, 0);
        EXPECT_TRUE(tool.runs().isEmpty());
        if (!c.good_one_before) {
            // Only when no whole copy came first can the absence of the file be required.
            EXPECT_FALSE(QFileInfo::exists(private_download_dir() + "/" + c.image_name));
        }
        // Each case opens a fresh dialog.
        dialog.reset();
    }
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
         [&] {
             combo("FlashBoard")->setCurrentIndex(combo("FlashBoard")->findData("ESP32_GENERIC_S3"));
             // An ASSERT inside the lambda returns only from the lambda, so the loop goes on to
             // the next case.
             ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, WAIT_MS));
         }},
        {"a detection",
         [&] {
             QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
             ASSERT_TRUE(wait_for_log("Detected chip ESP32 → board ESP32_GENERIC")) << log().toStdString();
             wait_versions_loaded();
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.label);
        download_newest();
        EXPECT_TRUE(button("FlashStart")->isEnabled());
        // Each change is undone below by returning to the first board and version.
        c.change();
        combo("FlashBoard")->setCurrentIndex(0);
        wait_versions_loaded();
        combo("FlashVersion")->setCurrentIndex(0);
        // Back at the same board and version, the earlier image is still not the one to flash.
        EXPECT_FALSE(button("FlashStart")->isEnabled());
        EXPECT_EQ(button("FlashStart")->toolTip(), "Press “Download” first.");
    }
    for (const FakeFlashTool::Run& run : tool.runs()) {
        // Every run is a detection: no erase or write was ever started.
        EXPECT_EQ(run.arguments.last(), "flash_id") << "nothing but detection ran";
    }
}

TEST_F(FlashDialogTest, ClosingDuringAStalledDownloadEndsIt)
{
    // The newest image stalls after its head, so the download stays in progress until something
    // ends it.
    site.set_image(GENERIC_NEW, image, FirmwareTestSite::Shape::STALL);
    open();
    wait_versions_loaded();
    const int running_before = running_task_count();
    QTest::mouseClick(button("FlashDownload"), Qt::LeftButton);
    // Two requests mean the versions page plus the image, so the stalled transfer has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return site.request_lines().size() == 2; }, WAIT_MS));
    // The download runs as one extra task.
    EXPECT_EQ(running_task_count(), running_before + 1);
    const QString log_before = log();

    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // Closing cancels the transfer instead of waiting for its time-out, and its failure reaches nobody.
    EXPECT_EQ(running_task_count(), running_before);
    // Pending events are drained so a late failure would reach the log; the log must stay
    // unchanged.
    QTest::qWait(0);
    EXPECT_EQ(log(), log_before);
}

} // namespace
} // namespace tavelo
