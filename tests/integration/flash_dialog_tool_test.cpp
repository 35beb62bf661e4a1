// The flash dialog's runs of the flashing tool, offscreen against the scripted tool: taking the port
// from the window's board, refusing an image built for another chip, Stop, the tool's failures in
// words, and closing while it writes.
#include "support/firmware_image.h"
#include "support/flash_dialog_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>

namespace tavelo {
namespace {

using test::FakeFlashTool;
using test::FlashDialogTest;
using test::PORT;
using test::WAIT_MS;

constexpr qint64 IMAGE_SIZE = 100000;

// With a port the label shows it; opened with an empty port, the label, Start's tooltip and a
// disabled Detect all say the same sentence, and no tool run is recorded.
TEST_F(FlashDialogTest, ThePortIsShownAndWithoutOneNothingRuns)
{
    open();
    EXPECT_EQ(find<QLabel>("FlashPort")->text(), PORT);
    // Destroying the first dialog lets the second open() build a new one under the empty port.
    dialog.reset();

    open(QString());
    const QString no_port = "No port selected. Close this window, plug in the board and choose its port.";
    EXPECT_EQ(find<QLabel>("FlashPort")->text(), no_port);
    // An image is chosen here so that the missing port alone is what keeps Start disabled.
    use_local_image(image);
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_EQ(button("FlashStart")->toolTip(), no_port);
    EXPECT_FALSE(button("FlashDetect")->isEnabled());
    EXPECT_TRUE(tool.runs().isEmpty());
}

// Without a connected board the notice stays hidden and detecting takes no port; with one, the
// notice shows until Detect takes the port and then hides.
TEST_F(FlashDialogTest, TheDisconnectNoticeShowsOnlyWhileABoardIsToBeDisconnected)
{
    board_connected = false;
    open();
    EXPECT_FALSE(find<QLabel>("FlashNeedDisconnect")->isVisible());
    wait_versions_loaded();
    QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Detected chip ESP32-S3")) << log().toStdString();
    EXPECT_FALSE(dialog->took_port()) << "there was no board to take it from";
    dialog.reset();

    board_connected = true;
    open();
    EXPECT_EQ(find<QLabel>("FlashNeedDisconnect")->text(),
              "The board will be disconnected from REPL for flashing.");
    EXPECT_TRUE(find<QLabel>("FlashNeedDisconnect")->isVisible());
    wait_versions_loaded();
    QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Detected chip ESP32-S3")) << log().toStdString();
    EXPECT_TRUE(dialog->took_port());
    EXPECT_FALSE(find<QLabel>("FlashNeedDisconnect")->isVisible());
}

TEST_F(FlashDialogTest, AnImageForAnotherChipIsRefusedBeforeAnythingIsErased)
{
    // Each case pairs the chip name the scripted tool reports with the chip the generated image is
    // built for. An ESP32-D0WD-V3 board accepts an ESP32 image, so a reported variant name still
    // matches its base chip, while ESP32-C3 does not.
    const struct
    {
        const char* board_chip; // what the tool reports
        // One of the test::IMAGE_CHIP_ constants passed to firmware_like_image.
        int image_chip;
        const char* refusal; // empty: flashed
    } cases[] = {
        {"ESP32", test::IMAGE_CHIP_ESP32_S3,
         "Flashing error: The firmware is for ESP32-S3, but the board has ESP32. Choose the firmware for "
         "ESP32."},
        {"ESP32-C3", test::IMAGE_CHIP_ESP32,
         "Flashing error: The firmware is for ESP32, but the board has ESP32-C3."},
        {"ESP32-D0WD-V3", test::IMAGE_CHIP_ESP32, ""},
        {"ESP32-S3", test::IMAGE_CHIP_ESP32_S3, ""},
    };
    // One dialog serves every case, so runs pile up in the tool across iterations.
    open();
    wait_versions_loaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board_chip);
        tool.set_chip(c.board_chip);
        use_local_image(test::firmware_like_image(IMAGE_SIZE, c.image_chip));
        // Only the runs after this index belong to the current case.
        const qsizetype runs_before = tool.runs().size();
        QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
        // Waits for the end of either path, a refusal or a finished flash, since both leave the
        // dialog idle with Start enabled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && button("FlashStart")->isEnabled(); }, WAIT_MS));
        const QList<FakeFlashTool::Run> runs = tool.runs().mid(runs_before);
        ASSERT_FALSE(runs.isEmpty());
        // flash_id is the last argument of the first run, so the chip is checked before anything
        // else runs.
        EXPECT_EQ(runs.front().arguments.last(), "flash_id") << "the chip is asked first";
        if (QByteArray(c.refusal).isEmpty()) {
            // A match gives the chip query plus two more runs.
            EXPECT_EQ(runs.size(), 3);
            EXPECT_TRUE(log_lines().back().startsWith("Flashing finished.")) << log().toStdString();
        } else {
            // A mismatch stops after the query alone, so the board keeps its old contents.
            EXPECT_EQ(runs.size(), 1) << "nothing erased, nothing written";
            EXPECT_TRUE(log_lines().back().startsWith(c.refusal)) << log().toStdString();
        }
    }
}

TEST_F(FlashDialogTest, StopEndsTheToolRun)
{
    // The write run never finishes by itself, so only Stop can end it.
    tool.set_hang("write_flash");
    open();
    wait_versions_loaded();
    use_local_image(image);
    // Erase is off, so no erase run comes before the hanging write.
    find<QCheckBox>("FlashErase")->setChecked(false);
    EXPECT_FALSE(button("FlashStop")->isVisible());
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    // The write's progress shows on the bar, not as a line of the log.
    ASSERT_TRUE(wait_for_progress(25)) << log().toStdString();
    EXPECT_FALSE(log().contains("Writing at"));
    ASSERT_TRUE(button("FlashStop")->isVisible());
    // The last run is the hanging write; its pid lets the test check the real process.
    const qint64 pid = tool.runs().back().pid;
    EXPECT_TRUE(FakeFlashTool::process_alive(pid));

    QTest::mouseClick(button("FlashStop"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Flashing interrupted.")) << log().toStdString();
    // Stop must kill the tool's process, not only reset the dialog.
    EXPECT_FALSE(FakeFlashTool::process_alive(pid));
    EXPECT_FALSE(find<QProgressBar>("FlashProgress")->isVisible());
    EXPECT_TRUE(button("FlashStart")->isEnabled());
    EXPECT_FALSE(button("FlashStop")->isVisible());
    // An interruption the user asked for is not reported as an error, and the dialog stays open.
    EXPECT_FALSE(log().contains("Flashing error"));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(FlashDialogTest, ToolFailuresAreSaidInWordsWithWhatToTry)
{
    // The code 2 comes from the "write_flash=2" failure arranged in the first case.
    const QString generic =
        "esptool stopped with an error (code 2). Try again: hold the BOOT button on the "
        "board while it connects, use another USB cable, or choose a lower flash baud rate.";
    const QString busy = "Port " + PORT + " is in use by another program. Close it and try again.";
    const struct
    {
        const char* label;
        std::function<void(FakeFlashTool&)> arrange;
        const char* button;
        QString line;
    } cases[] = {
        {"a failed write", [](FakeFlashTool& fake) { fake.set_fail("write_flash=2"); }, "FlashStart",
         "Flashing error: " + generic},
        {"a busy port while flashing", [](FakeFlashTool& fake) { fake.set_busy(); }, "FlashStart",
         "Flashing error: " + busy},
        {"a busy port while detecting", [](FakeFlashTool& fake) { fake.set_busy(); }, "FlashDetect",
         "Could not detect the chip: " + busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFlashTool fresh; // its own steering, nothing left from the case before
        open();
        wait_versions_loaded();
        use_local_image(image);
        c.arrange(fresh);
        // Each case presses the button its table row names, so the busy port is tried both while
        // flashing and while detecting.
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        // The last log line must equal the expected text exactly, so extra or missing wording
        // fails the case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log_lines().back() == c.line; }, WAIT_MS))
            << log().toStdString();
        EXPECT_TRUE(idle());
        // Closing the dialog lets the next case open a fresh one.
        dialog.reset();
    }
}

TEST_F(FlashDialogTest, TheToolStartsOnlyOnceThePortIsReleased)
{
    // The fixture does not answer the request to release the port, and releases counts the
    // requests.
    answer_release = false;
    open();
    download_newest();
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    EXPECT_EQ(releases, 1);
    // Start stays disabled while the dialog waits for the port.
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    // The worker still holds the port: the tool must not be started meanwhile.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !tool.runs().isEmpty(); }, 1000));
    // Gives the late release answer by hand.
    dialog->port_released();
    ASSERT_TRUE(wait_for_log("Flashing finished. The board will be connected again")) << log().toStdString();
    // Two runs make up this flash.
    EXPECT_EQ(tool.runs().size(), 2);

    // Given once, the port is not asked for again.
    QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Detected chip")) << log().toStdString();
    // Detecting after a flash reuses the taken port, so the count stays 1.
    EXPECT_EQ(releases, 1);
    dialog.reset();

    // A port that is never released: the dialog says so and is idle again, nothing started.
    open();
    wait_versions_loaded();
    // The timeout is cut to 300 ms so the unanswered request fails quickly.
    dialog->set_port_release_timeout_ms(300);
    QTest::mouseClick(button("FlashDetect"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("The port " + PORT + " was not released.")) << log().toStdString();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(button("FlashDetect")->isEnabled());
    EXPECT_FALSE(dialog->took_port());
    // Still the three runs from the first dialog, because this dialog started none.
    EXPECT_EQ(tool.runs().size(), 3);
    // A late answer starts nothing.
    dialog->port_released();
    // qWait(0) handles pending events, giving anything the late answer queued a chance to run
    // before the count is checked.
    QTest::qWait(0);
    EXPECT_EQ(tool.runs().size(), 3);
}

TEST_F(FlashDialogTest, StartWithoutAnImageLooksDisabledAndSaysWhatIsMissing)
{
    open();
    wait_versions_loaded();
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_EQ(button("FlashStart")->toolTip(), "Press “Download” first.");

    QComboBox* source = combo("FlashSource");
    source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
    // A path of only spaces counts as no file.
    find<QLineEdit>("FlashBin")->setText("   ");
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_EQ(button("FlashStart")->toolTip(), "Select a .bin firmware file");
    find<QLineEdit>("FlashBin")->setText("own.bin");
    EXPECT_TRUE(button("FlashStart")->isEnabled());
    // Enabling Start asks for no port and runs nothing.
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(tool.runs().isEmpty());
}

TEST_F(FlashDialogTest, ToolFailuresAreLoggedAndAFailedEraseWritesNothing)
{
    open();
    download_newest();
    tool.set_fail("write_flash=2");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Flashing error: esptool stopped with an error (code 2)."))
        << log().toStdString();
    // The failed write leaves two runs.
    EXPECT_EQ(tool.runs().size(), 2);
    EXPECT_TRUE(button("FlashStart")->isEnabled());

    tool.set_fail("erase_flash=2");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    // The count reaches 2 because the first error line is still in the log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().count("Flashing error: ") == 2; }, WAIT_MS))
        << log().toStdString();
    ASSERT_EQ(tool.runs().size(), 3);
    // From the fifth argument on, the last run is exactly erase_flash, so no write run follows the
    // failed erase.
    EXPECT_EQ(tool.runs().back().arguments.mid(4), QStringList({"erase_flash"}));
}

TEST_F(FlashDialogTest, WithoutTheFlasherStartIsDisabledAndTheDamageSaid)
{
    // While this fake, built with an empty string, is in scope, the dialog reports the flasher
    // missing.
    FakeFlashTool none{QString()};
    open();
    const QString hint = "The flasher tavelo-flash is missing beside the program (" +
                         QCoreApplication::applicationDirPath() +
                         "): the installation is damaged. Reinstall Tavelo Studio.";
    EXPECT_EQ(log_lines().front(), hint);
    EXPECT_FALSE(button("FlashStart")->isEnabled());
    EXPECT_EQ(button("FlashStart")->toolTip(), hint);
    EXPECT_FALSE(button("FlashDetect")->isEnabled());
    wait_versions_loaded();
    // Download needs the flasher and stays disabled, but Refresh can still load the version list.
    EXPECT_FALSE(button("FlashDownload")->isEnabled());
    EXPECT_TRUE(button("FlashRefresh")->isEnabled());
}

TEST_F(FlashDialogTest, TheLogFollowsANewFlashPastAnOldError)
{
    open();
    wait_versions_loaded();
    use_local_image(image);
    tool.set_fail("write_flash=2");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Flashing error: ")) << log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, WAIT_MS));

    // The learner scrolls up to read the error, then flashes again.
    auto* view = find<QPlainTextEdit>("FlashLog");
    QScrollBar* scroll = view->verticalScrollBar();
    // The log must overflow its view, or scrolling away and back proves nothing.
    ASSERT_GT(scroll->maximum(), 0) << "the log is longer than its view";
    scroll->setValue(0);
    // Clears the write failure, so the second flash finishes.
    tool.set_fail("");
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Flashing finished.")) << log().toStdString();
    // A new flash brings the log back to its end even though the user had scrolled to the top.
    EXPECT_EQ(scroll->value(), scroll->maximum());
    // The last line is in view: its place lies inside the viewport.
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    // The scroll value alone could hide a layout gap, so the last line's place is also checked
    // against the viewport.
    EXPECT_TRUE(view->viewport()->rect().contains(view->cursorRect(end).center()));
}

TEST_F(FlashDialogTest, TheFlashersLinesAreWordedInTheInterfaceLanguage)
{
    set_language("ru");
    open();
    wait_versions_loaded();
    use_local_image(image);
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_log("Прошивка завершена.")) << log().toStdString();
    for (const char* line : {"Программа прошивки esptool.py 4.7.0", "Подключение к загрузчику платы…",
                             "Чип платы: ESP32-S3 (QFN56) (revision v0.2)", "Флеш-память стёрта за 2.1 с",
                             "Проверено: записанное совпадает с прошивкой.", "Перезапуск платы…"}) {
        EXPECT_TRUE(log_lines().contains(QString::fromUtf8(line))) << line;
    }
    // None of the tool's raw English phrases may leak into the worded log.
    for (const char* line : {"Connecting", "Hash of data verified", "Writing at", "Chip is"}) {
        EXPECT_FALSE(log().contains(QString::fromLatin1(line))) << line;
    }
    // The tool's own lines stay at hand for a technical log.
    find<QCheckBox>("FlashToolLines")->setChecked(true);
    EXPECT_TRUE(log_lines().contains("Hash of data verified."));
    EXPECT_TRUE(log_lines().contains("Writing at 0x00001000... (25 %)"));
    EXPECT_TRUE(
        log_lines().contains("Прошивка завершена. Плата снова подключится, когда вы закроете это окно."));
    // Turning the option off hides the raw lines again, with no new run needed.
    find<QCheckBox>("FlashToolLines")->setChecked(false);
    EXPECT_FALSE(log().contains("Hash of data verified"));
}

TEST_F(FlashDialogTest, ClosingWhileWritingAsksAndStoppingEndsTheTool)
{
    // As in the Stop test, the write never ends by itself, so closing meets a running tool.
    tool.set_hang("write_flash");
    open();
    wait_versions_loaded();
    use_local_image(image);
    find<QCheckBox>("FlashErase")->setChecked(false);
    QTest::mouseClick(button("FlashStart"), Qt::LeftButton);
    ASSERT_TRUE(wait_for_progress(25)) << log().toStdString();

    // Keep flashing: the dialog stays.
    answer_stop_question("Keep flashing");
    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    const qint64 pid = tool.runs().back().pid;
    EXPECT_TRUE(FakeFlashTool::process_alive(pid));

    answer_stop_question("Stop");
    QTest::mouseClick(button("FlashClose"), Qt::LeftButton);
    // Choosing Stop closes the dialog and kills the tool.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(FakeFlashTool::process_alive(pid));
    // The last line warns that the board is left without working firmware.
    EXPECT_EQ(log_lines().back(),
              "Flashing interrupted. The board has no working firmware until it is flashed again.");
    EXPECT_FALSE(log().contains("Flashing error"));
}

} // namespace
} // namespace tavelo
