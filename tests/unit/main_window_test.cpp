// The window built offscreen with its own settings file, a scripted port list and scripted answers
// to its questions; no board (the end-to-end suite drives a real one).
#include "app/app.h"
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/files/traceback_frames.h"
#include "core/plot/plot_buffer.h"
#include "core/settings/app_settings.h"
#include "core/update/update_version.h"
#include "support/wait_until.h"
#include "ui/code_editor.h"
#include "ui/dock_plotter.h"
#include "ui/find_bar.h"
#include "ui/main_window.h"
#include "ui/problems_view.h"
#include "ui/repl_console.h"
#include "ui/storage_bar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace tavelo;

namespace {

// Builds a port as the port provider would return it; the serial number is set only when one is
// given, so an empty argument leaves that field at its default.
PortInfo usb_port(const QString& device, quint16 vid, quint16 pid, const QString& serial = {})
{
    PortInfo port;
    port.device = device;
    port.description = QStringLiteral("USB Serial");
    port.vid = vid;
    port.pid = pid;
    if (!serial.isEmpty()) {
        port.serial_number = serial;
    }
    return port;
}

// What the window asked, and the answers it gets.
struct Asked
{
    // Messages of the warning prompts, in the order they were shown.
    QStringList warnings;
    // Collects the texts of the yes/no, save path, flash, information and save/discard/cancel
    // prompts, so a test can check both what was asked and how often.
    QStringList questions;
    // Counts save-path prompts, which lets a test prove that no file dialog appeared.
    int save_dialogs = 0;
    // Returned by the save-path prompt; the close tests use an empty answer as a cancelled dialog.
    QString save_answer;
    // Returned by the open prompt as the chosen file.
    QString open_answer;
    // Answer to the unsaved-changes question; CANCEL by default, so a question the test did not
    // expect leaves everything in place.
    MainWindow::Prompts::SaveChoice unsaved_answer = MainWindow::Prompts::SaveChoice::CANCEL;
};

// Each test gets a fresh temporary folder, a settings file inside it, a port list it can change at
// any time, and prompts that record what was asked instead of showing dialogs.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is set to Russian both globally and in the new settings, so the texts
        // asserted below are Russian; tests that switch to English depend on TearDown to switch
        // back.
        set_language(QStringLiteral("ru"));
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        settings->set_language(QStringLiteral("ru"));
    }

    void TearDown() override
    {
        // Destroying the window first means the switch back to Russian reaches no window.
        window.reset();
        set_language(QStringLiteral("ru"));
    }

    MainWindow& make_window()
    {
        // Each prompt is a lambda over the fixture, so a test sets its answers in asked before
        // triggering an action and reads the record afterwards.
        MainWindow::Options options;
        // The provider reads ports on every call, so reassigning ports changes what the next
        // periodic refresh sees.
        options.port_provider = [this] { return ports; };
        options.prompts.warning = [this](const QString&, const QString& message) {
            asked.warnings.append(message);
        };
        options.prompts.yes_no = [this](const QString&, const QString& question) {
            asked.questions.append(question);
            // Every yes/no question is answered no.
            return false;
        };
        options.prompts.save_path = [this](const QString&, const QString& proposed, const QString&) {
            ++asked.save_dialogs;
            asked.questions.append(proposed);
            return asked.save_answer;
        };
        options.prompts.open_path = [this](const QString&, const QString&) { return asked.open_answer; };
        // Records the device and whether a release callback came along, calls that callback if
        // there is one, and reports that nothing was flashed.
        options.prompts.flash = [this](const QString& device, std::function<void()> release) {
            asked.questions.append(QStringLiteral("flash ") + device + (release ? " release" : ""));
            if (release) {
                release();
            }
            return false;
        };
        options.prompts.information = [this](const QString& title, const QString& message) {
            asked.questions.append(title + u'|' + message);
        };
        options.prompts.save_discard_cancel = [this](const QString&, const QString& question) {
            asked.questions.append(question);
            return asked.unsaved_answer;
        };
        // The window gets a plain pointer to settings, which the fixture owns and keeps until
        // after the window is gone.
        window = std::make_unique<MainWindow>(settings.get(), options);
        return *window;
    }

    // Writes the bytes into the temporary folder and returns the full path; a failed open or short
    // write shows up as a test failure instead of stopping the test.
    QString write_file(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    QList<PortInfo> ports;
    Asked asked;
    // Declared last, so it is destroyed before the ports, settings and folder that its lambdas and
    // settings pointer refer to.
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, FreshWindowShowsTheExampleAndTheDisconnectedState)
{
    // Checks the start-up state: the demo program with 12 newline characters, a tab named main.py,
    // Russian captions, the disconnected status and every board action disabled.
    MainWindow& w = make_window();
    EXPECT_EQ(w.editor->toPlainText(), MainWindow::DEMO_CODE);
    EXPECT_EQ(MainWindow::DEMO_CODE.count(u'\n'), 12);
    EXPECT_EQ(w.editor_tab()->text(), QStringLiteral("  main.py  "));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tavelo Studio"));
    EXPECT_EQ(w.side_tabs()->currentIndex(), 0);
    EXPECT_EQ(w.side_tabs()->tabText(0), QStringLiteral("Плата"));
    EXPECT_EQ(w.dock()->tabText(w.dock()->currentIndex()), QStringLiteral("Консоль"));
    EXPECT_TRUE(w.status_position()->text().isEmpty());
    EXPECT_EQ(w.status_connection()->text(), QStringLiteral("○ Отключено"));
    EXPECT_TRUE(w.status_baud()->text().isEmpty());
    EXPECT_EQ(w.status_micropython()->text(), QStringLiteral("MicroPython 1.22"));
    EXPECT_FALSE(w.is_modified());
    // Not connected: nothing that needs the board can be started.
    for (QAction* action : {w.act_run, w.act_stop, w.act_deploy_main, w.act_deploy_boot, w.act_upload,
                            w.act_mkdir, w.act_package})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(w.btn_run->isEnabled());
    // What cannot run says why, and F5 says it in the status bar instead of doing nothing.
    EXPECT_EQ(w.btn_run->toolTip(), QStringLiteral("Подключите плату"));
    EXPECT_EQ(w.act_deploy_main->toolTip(), QStringLiteral("Подключите плату"));
    w.show();
    // A key event only reaches the shortcut in an active window; F5 then leaves a message in the
    // status bar and raises no warning prompt.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.editor, Qt::Key_F5);
    EXPECT_EQ(w.status_message()->text(), QStringLiteral("Подключите плату, чтобы запустить программу."));
    EXPECT_TRUE(asked.warnings.isEmpty());
    EXPECT_TRUE(w.btn_stop->isHidden());
    EXPECT_FALSE(w.files_button()->isEnabled());
    EXPECT_FALSE(w.plot_timer_active());

    // The cursor position appears with the first move.
    w.editor->moveCursor(QTextCursor::Down);
    w.editor->moveCursor(QTextCursor::EndOfLine);
    EXPECT_EQ(w.status_position()->text(), QStringLiteral("Строка 2, ст. 29"));
}

TEST_F(MainWindowTest, LanguageSwitchKeepsTextChartPauseAndConsoleAndRewordsInPlace)
{
    MainWindow& w = make_window();
    // State that must survive a language switch is set up first: unsaved text, two chart points, a
    // paused chart, console output and the Chart tab selected.
    w.editor->setPlainText(QStringLiteral("print(1)\n"));
    w.editor->document()->setModified(true);
    // plot_buffer returns a const reference; the cast lets the test feed lines straight into it as
    // though the board had printed them.
    const_cast<PlotBuffer&>(w.plot_buffer()).feed(QStringLiteral("temp: 21.5\ntemp: 22\n"));
    w.plotter()->set_paused(true);
    w.console->append_line(QStringLiteral("old output"));
    // Pointers are kept for comparison after the switch, which shows the widgets were reworded and
    // not rebuilt.
    const CodeEditor* editor = w.editor;
    const QTabWidget* dock = w.dock();
    w.dock()->setCurrentIndex(1);

    set_language(QStringLiteral("en"));

    // The same widgets, re-worded: nothing was rebuilt.
    EXPECT_EQ(w.editor, editor);
    EXPECT_EQ(w.dock(), dock);

    EXPECT_EQ(w.editor->toPlainText(), QStringLiteral("print(1)\n"));
    EXPECT_TRUE(w.is_modified());
    EXPECT_EQ(w.editor_tab()->text(), QStringLiteral("  main.py ●  "));
    ASSERT_EQ(w.plot_buffer().names(), QStringList{QStringLiteral("temp")});
    EXPECT_EQ(w.plot_buffer().series().front().values.size(), 2u);
    // The chart is still paused, and its redraw timer stays off.
    EXPECT_FALSE(w.plot_timer_active());
    EXPECT_TRUE(w.console->console_text().contains(QStringLiteral("old output")));
    const QList<QToolButton*> chart_buttons = w.plotter()->findChildren<QToolButton*>();
    // The chart has three tool buttons in this order; the first reads Resume because the chart is
    // paused.
    ASSERT_EQ(chart_buttons.size(), 3);
    EXPECT_EQ(chart_buttons[0]->text(), QStringLiteral("Resume"));
    EXPECT_EQ(chart_buttons[1]->text(), QStringLiteral("Export CSV"));
    EXPECT_EQ(chart_buttons[2]->text(), QStringLiteral("Clear"));
    EXPECT_EQ(w.storage_bar()->findChild<QLabel*>(QStringLiteral("StorageLabel"))->text(),
              QStringLiteral("Board memory"));
    EXPECT_EQ(w.btn_connect->text(), QStringLiteral("Connect"));
    EXPECT_EQ(w.btn_run->text(), QStringLiteral("Run"));
    EXPECT_EQ(w.side_tabs()->tabText(0), QStringLiteral("Board"));
    EXPECT_EQ(w.dock()->tabText(0), QStringLiteral("Console"));
    EXPECT_EQ(w.dock()->tabText(1), QStringLiteral("Chart"));
    EXPECT_EQ(w.dock()->currentIndex(), 1);
    EXPECT_EQ(w.status_connection()->text(), QStringLiteral("○ Disconnected"));
    EXPECT_EQ(w.act_deploy_main->text(), QStringLiteral("Deploy as main.py"));
    EXPECT_EQ(w.problems_caption()->text(), QStringLiteral("Problems"));
}

TEST_F(MainWindowTest, StorageBarShowsMegabytesAndAFillCutToWholePixels)
{
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    StorageBar* bar = w.storage_bar();
    const int track = bar->track_width();
    ASSERT_GT(track, 0);
    // The first argument is the total and the second the used bytes: 419430 shows as 0.4 MB
    // (419430 / 1048576 ≈ 0.40) of 2, and the fill is the track times 0.2, cut to whole pixels by
    // the int cast.
    bar->set_usage(2097152, 419430);
    EXPECT_EQ(bar->value_text(), QStringLiteral("0.4 / 2 МБ"));
    EXPECT_EQ(bar->fill_width(), static_cast<int>(track * (419430.0 / 2097152.0)));
    EXPECT_LT(bar->fill_width(), track / 5.0);

    // A zero total is not shown: the earlier text stays.
    bar->set_usage(0, 10);
    EXPECT_EQ(bar->value_text(), QStringLiteral("0.4 / 2 МБ"));
    // Used above total fills the whole track, while the text still shows 4.0 of 1.
    bar->set_usage(1048576, 4 * 1048576);
    EXPECT_EQ(bar->fill_width(), track);
    EXPECT_EQ(bar->value_text(), QStringLiteral("4.0 / 1 МБ"));
    // Switching the language rewords the unit at once, without a new set_usage.
    set_language(QStringLiteral("en"));
    EXPECT_EQ(bar->value_text(), QStringLiteral("4.0 / 1 MB"));
    EXPECT_EQ(bar->fill_width(), track);
}

TEST_F(MainWindowTest, PortListKeepsTheUsersChoiceAndFollowsChanges)
{
    // The first port is listed with a star and the second with three spaces in its place, so the
    // names line up. The popup is at least as wide as the first item's text plus 56 pixels.
    ports = {usb_port(QStringLiteral("/dev/ttyUSB0"), 0x10C4, 0xEA60),
             usb_port(QStringLiteral("/dev/ttyS0"), 0x1234, 0x0001)};
    MainWindow& w = make_window();
    QComboBox* combo = w.port_combo;
    ASSERT_EQ(combo->count(), 2);
    EXPECT_TRUE(combo->itemText(0).startsWith(QStringLiteral("★ /dev/ttyUSB0")));
    EXPECT_TRUE(combo->itemText(1).startsWith(QStringLiteral("   /dev/ttyS0")));
    EXPECT_GE(combo->view()->minimumWidth(), combo->fontMetrics().horizontalAdvance(combo->itemText(0)) + 56);

    // The same ports on the next periodic refresh: the combo is not rebuilt and the choice stays.
    combo->setCurrentIndex(1);
    // These spies catch any reset or row removal, so a rebuild of the list during the wait would
    // be counted.
    QSignalSpy reset(combo->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(combo->model(), &QAbstractItemModel::rowsRemoved);
    // Waiting one interval plus 300 ms lets at least one periodic refresh run.
    QTest::qWait(MainWindow::PORTS_INTERVAL_MS + 300);
    EXPECT_EQ(reset.size() + removed.size(), 0);
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("/dev/ttyS0"));

    // With the list open, the periodic refresh leaves it alone; it catches up once closed.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // While the popup is open the refresh leaves the two old rows; the new one-port list shows up
    // within three intervals after hidePopup.
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    ports = {usb_port(QStringLiteral("/dev/ttyACM0"), 0x303A, 0x1001)};
    QTest::qWait(MainWindow::PORTS_INTERVAL_MS + 300);
    EXPECT_EQ(combo->count(), 2);
    combo->hidePopup();
    EXPECT_TRUE(test::wait_until([&] { return combo->count() == 1; }, 3 * MainWindow::PORTS_INTERVAL_MS));
    // The chosen port vanished and nothing was remembered: the first item.
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("/dev/ttyACM0"));

    // No port at all: one placeholder without data, and Connect explains.
    ports.clear();
    // The placeholder row carries no data, so Connect finds no device and warns with msg.no_port.
    EXPECT_TRUE(test::wait_until([&] { return combo->itemText(0) == QStringLiteral("Порты не найдены"); },
                                 3 * MainWindow::PORTS_INTERVAL_MS));
    EXPECT_EQ(combo->count(), 1);
    EXPECT_FALSE(combo->currentData().isValid());
    w.btn_connect->click();
    ASSERT_EQ(asked.warnings.size(), 1);
    EXPECT_EQ(asked.warnings.front(), tavelo::tr(QStringLiteral("msg.no_port")));
}

TEST_F(MainWindowTest, LastPortIsPreselected)
{
    // A remembered last port is selected when the window is built, even though it is not the first
    // item.
    settings->set_last_port(QStringLiteral("/dev/ttyS0"));
    ports = {usb_port(QStringLiteral("/dev/ttyUSB0"), 0x10C4, 0xEA60),
             usb_port(QStringLiteral("/dev/ttyS0"), 0x1234, 0x0001)};
    MainWindow& w = make_window();
    EXPECT_EQ(w.port_combo->currentData().toString(), QStringLiteral("/dev/ttyS0"));
}

TEST_F(MainWindowTest, ExportWithAnEmptyChartExplainsAndAsksForNoFile)
{
    MainWindow& w = make_window();
    // With an empty buffer, export warns with plot.export_empty before any save dialog.
    emit w.plotter()->exportRequested();
    EXPECT_EQ(asked.save_dialogs, 0);
    ASSERT_EQ(asked.warnings.size(), 1);
    EXPECT_EQ(asked.warnings.front(), tavelo::tr(QStringLiteral("plot.export_empty")));
}

TEST_F(MainWindowTest, ExportWritesTheCsvAndNamesItInTheConsole)
{
    MainWindow& w = make_window();
    const_cast<PlotBuffer&>(w.plot_buffer()).feed(QStringLiteral("temp: 1\ntemp: 2\n"));
    // plot.csv is offered as the proposed name and recorded as the first question; the file must
    // hold exactly to_csv, and the console names the saved path.
    asked.save_answer = dir.filePath(QStringLiteral("plot.csv"));
    emit w.plotter()->exportRequested();
    EXPECT_EQ(asked.questions.value(0), QStringLiteral("plot.csv"));
    QFile file(asked.save_answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), w.plot_buffer().to_csv());
    EXPECT_TRUE(w.console->console_text().contains(QStringLiteral("График сохранён: ") + asked.save_answer));
}

TEST_F(MainWindowTest, ChartClearButtonEmptiesTheChart)
{
    MainWindow& w = make_window();
    const_cast<PlotBuffer&>(w.plot_buffer()).feed(QStringLiteral("temp: 1\ntemp: 2\n"));
    QToolButton* clear = nullptr;
    // The Clear button is found by its translated text; if several matched, the loop would keep
    // the last one.
    for (QToolButton* b : w.plotter()->findChildren<QToolButton*>()) {
        clear = b->text() == tavelo::tr(QStringLiteral("btn.clear")) ? b : clear;
    }
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(w.plot_buffer().series().empty());
    EXPECT_TRUE(w.plot_buffer().to_csv().isEmpty());
}

TEST_F(MainWindowTest, OpenAndSaveLocalFilesTrackChanges)
{
    // Opening loads UTF-8 text, puts the file name in the window title and tab, and clears the
    // modified flag; a later edit adds ● to the tab.
    const QString path = write_file(QStringLiteral("blink.py"), "print('привет')\n");
    MainWindow& w = make_window();
    asked.open_answer = path;
    w.act_open->trigger();
    EXPECT_EQ(w.editor->toPlainText(), QStringLiteral("print('привет')\n"));
    EXPECT_EQ(w.editor_tab()->text(), QStringLiteral("  blink.py  "));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tavelo Studio — blink.py"));
    EXPECT_FALSE(w.is_modified());

    w.editor->insertPlainText(QStringLiteral("# x\n"));
    EXPECT_TRUE(w.is_modified());
    EXPECT_EQ(w.editor_tab()->text(), QStringLiteral("  blink.py ●  "));

    // Open with changes asks first; Cancel keeps everything.
    asked.unsaved_answer = MainWindow::Prompts::SaveChoice::CANCEL;
    asked.open_answer = dir.filePath(QStringLiteral("other.py"));
    w.act_open->trigger();
    EXPECT_EQ(asked.questions.size(), 1);
    EXPECT_TRUE(asked.questions.front().contains(QStringLiteral("blink.py")));
    EXPECT_TRUE(w.editor->toPlainText().startsWith(QStringLiteral("# x")));

    // Save writes to the current path without a dialog and clears the modified flag.
    w.act_save->trigger();
    EXPECT_FALSE(w.is_modified());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("# x\nprint('привет')\n"));
    EXPECT_EQ(asked.save_dialogs, 0); // the current path needs no question
}

TEST_F(MainWindowTest, UnreadableOrNonUtf8FileLeavesTheEditorAlone)
{
    // Bytes that are no UTF-8 text, a NUL among them.
    const QString path = write_file(QStringLiteral("binary.py"), QByteArray("\xff\xfe\x00bad", 6));
    MainWindow& w = make_window();
    // Both the non-UTF-8 file and a missing file give one warning each and leave the demo code,
    // the plain title and an empty current path.
    for (const QString& chosen : {path, dir.filePath(QStringLiteral("missing.py"))}) {
        asked.open_answer = chosen;
        w.act_open->trigger();
        EXPECT_EQ(w.editor->toPlainText(), MainWindow::DEMO_CODE);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Tavelo Studio"));
        EXPECT_TRUE(w.current_path().isEmpty());
    }
    EXPECT_EQ(asked.warnings.size(), 2);
}

TEST_F(MainWindowTest, FailedSaveLeavesTheOldFileIntact)
{
    // The write is cut off part-way by a file-size limit (which binds root too, unlike permissions):
    // the learner's existing file must survive byte for byte.
    const QString path = write_file(QStringLiteral("keep.py"), "old content\n");
    MainWindow& w = make_window();
    ASSERT_TRUE(w.open_path(path));
    w.editor->selectAll();
    w.editor->insertPlainText(QStringLiteral("new content that is longer than the limit\n"));

    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Eight bytes is shorter than both the 12-byte old content and the new text, so any write of
    // either stops part-way.
    tight.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    w.act_save->trigger();
    // The limit is restored straight after the save, so the checks below and later tests can write
    // files again.
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_EQ(asked.warnings.size(), 1);
    EXPECT_TRUE(asked.warnings.front().startsWith(QStringLiteral("Не удалось сохранить файл: ")));
    EXPECT_TRUE(w.is_modified());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old content\n"));
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.removeAll(QStringLiteral("settings.ini"));
    EXPECT_EQ(left, QStringList{QStringLiteral("keep.py")}); // no temporary file left behind
}

TEST_F(MainWindowTest, ClosingWithChangesAsksAndCancelKeepsTheWindow)
{
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.editor->insertPlainText(QStringLiteral("x = 1\n"));

    asked.unsaved_answer = MainWindow::Prompts::SaveChoice::CANCEL;
    // CANCEL makes close return false and keeps the window visible and its worker running; DISCARD
    // closes the window and stops the worker.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.worker()->isRunning());
    EXPECT_EQ(asked.questions.size(), 1);

    asked.unsaved_answer = MainWindow::Prompts::SaveChoice::DISCARD;
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.worker()->isRunning());
}

TEST_F(MainWindowTest, ClosingWithSaveChosenStaysOpenUntilTheSaveHappened)
{
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.editor->insertPlainText(QStringLiteral("x = 1\n"));
    const QString text = w.editor->toPlainText();
    asked.unsaved_answer = MainWindow::Prompts::SaveChoice::SAVE;

    // Save was chosen but did not happen: the edits exist nowhere else, so the window stays.
    struct Case
    {
        const char* what;
        QString chosen; // the save dialog's answer
        int warnings;   // a failed write explains itself; a cancelled dialog needs no message
    };
    // An empty answer stands for a cancelled dialog; a path inside a folder that does not exist
    // makes the write fail and gives one warning.
    const QList<Case> cases = {
        {"save dialog cancelled", QString(), 0},
        {"write failed", dir.filePath(QStringLiteral("no-such-folder/main.py")), 1},
    };
    // Each attempt must leave the text, the modified flag and the worker as they were, and warn
    // only when a write failed.
    for (const Case& c : cases) {
        asked.save_answer = c.chosen;
        asked.warnings.clear();
        EXPECT_FALSE(w.close()) << c.what;
        EXPECT_TRUE(w.isVisible()) << c.what;
        EXPECT_TRUE(w.worker()->isRunning()) << c.what;
        EXPECT_EQ(w.editor->toPlainText(), text) << c.what;
        EXPECT_TRUE(w.is_modified()) << c.what;
        EXPECT_EQ(asked.warnings.size(), c.warnings) << c.what;
    }

    // Once the save succeeds the window closes, and the file holds the edits (the failed write kept
    // its path as the current one; the folder now exists).
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("no-such-folder")));
    // With the folder now created, the same SAVE answer succeeds, close returns true and the
    // worker stops.
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.worker()->isRunning());
    QFile saved(cases.back().chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), text);
}

TEST_F(MainWindowTest, UnchangedExampleClosesWithoutAQuestion)
{
    MainWindow& w = make_window();
    w.show();
    // The unmodified demo program closes without asking anything.
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(asked.questions.isEmpty());
}

TEST_F(MainWindowTest, ProblemsListShowsFramesAndJumpsToTheProgramsLine)
{
    MainWindow& w = make_window();
    ProblemsView* problems = w.problems();
    EXPECT_EQ(problems->problem_count(), 0);
    QSignalSpy count(&w, &MainWindow::problems_changed);
    // The traceback has CRLF line ends, and <stdin> is named as the program's own file. The list
    // shows the error line first and then the frames innermost first, and the caption counts only
    // the two frames.
    problems->show_traceback(QStringLiteral("Traceback (most recent call last):\r\n"
                                            "  File \"<stdin>\", line 10, in <module>\r\n"
                                            "  File \"lib/util.py\", line 3, in scale\r\n"
                                            "ZeroDivisionError: divide by zero\r\n"),
                             {QStringLiteral("<stdin>")});
    ASSERT_EQ(count.size(), 1);
    EXPECT_EQ(w.problems_caption()->text(), QStringLiteral("Проблемы (2)"));
    ASSERT_EQ(problems->count(), 3);
    EXPECT_EQ(problems->item(0)->text(), QStringLiteral("ZeroDivisionError: divide by zero"));
    EXPECT_EQ(problems->item(1)->text(), QStringLiteral("lib/util.py, строка 3, в scale"));
    EXPECT_EQ(problems->item(2)->text(), QStringLiteral("<stdin>, строка 10, в <module>"));

    // A frame elsewhere leads nowhere; the program's frame selects its line.
    emit problems->itemActivated(problems->item(1));
    EXPECT_EQ(w.editor->textCursor().blockNumber(), 0);
    emit problems->itemActivated(problems->item(2));
    EXPECT_EQ(w.editor->textCursor().blockNumber(), 9);
    EXPECT_EQ(w.editor->textCursor().selectedText(), QStringLiteral("    t = sensor.read() / 100"));
}

TEST_F(MainWindowTest, GearMenuAndFlashButton)
{
    MainWindow& w = make_window();
    QStringList entries;
    // Separators are written as dashes, so the expected list also checks where they sit.
    for (const QAction* action : w.gear_menu()->actions()) {
        entries.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Настройки…"), QStringLiteral("Проверить обновления…"),
                           QStringLiteral("—"), QStringLiteral("Прошивка…"), QStringLiteral("Пакеты…"),
                           QStringLiteral("—"), QStringLiteral("О программе…")}));
    // About names the version that runs.
    w.act_about->trigger();
    ASSERT_FALSE(asked.questions.isEmpty());
    EXPECT_EQ(asked.questions.takeLast(),
              QStringLiteral(
                  "О программе|Tavelo Studio, версия %1\nСреда для программ на MicroPython для плат ESP32.")
                  .arg(running_version()));
    EXPECT_EQ(w.btn_flash->text(), QStringLiteral("Прошивка…"));

    // Without a port there is nothing to flash.
    w.btn_flash->click();
    ASSERT_EQ(asked.warnings.size(), 1);
    EXPECT_EQ(asked.warnings.front(), tavelo::tr(QStringLiteral("msg.no_port")));

    // With one, the dialog gets its device, and no way to free the port: nothing is connected.
    ports = {usb_port(QStringLiteral("/dev/ttyUSB0"), 0x10C4, 0xEA60)};
    EXPECT_TRUE(
        test::wait_until([&] { return w.port_combo->count() == 1 && w.port_combo->currentData().isValid(); },
                         3 * MainWindow::PORTS_INTERVAL_MS));
    // The flash prompt gets the chosen device and no release callback, since no connection holds
    // the port; the worker keeps running.
    w.act_flash->trigger();
    EXPECT_EQ(asked.questions, QStringList{QStringLiteral("flash /dev/ttyUSB0")});
    EXPECT_TRUE(w.worker()->isRunning());

    // A build that is not packaged cannot update itself, and says so when asked.
    w.act_check_update->trigger();
    // The update check answers asynchronously, so the test waits up to 2000 ms for the second
    // warning.
    EXPECT_TRUE(test::wait_until([&] { return asked.warnings.size() == 2; }, 2000));
    EXPECT_EQ(asked.warnings.value(1), tavelo::tr(QStringLiteral("update.unavailable")));
}

TEST_F(MainWindowTest, EditorZoomIsTheFontSizeSettingAndTheFindBarSitsUnderTheEditor)
{
    MainWindow& w = make_window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.editor->setFocus();

    // Ctrl+= in the editor: the editor, the console and the stored setting all take the new size.
    const int before = settings->font_size();
    // Ctrl+= in the editor raises the font size by one in the editor and the console and stores
    // the new size in settings.
    QTest::keyClick(w.editor, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(w.editor->font().pointSize(), before + 1);
    EXPECT_EQ(w.console->font().pointSize(), before + 1);
    EXPECT_EQ(settings->font_size(), before + 1);

    // Ctrl+F opens the bar right under the editor, and Esc gives the editor the focus back.
    QTest::keyClick(w.editor, Qt::Key_F, Qt::ControlModifier);
    auto* bar = w.findChild<FindBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->parentWidget(), w.editor->parentWidget());
    // The bar's top edge in window coordinates equals the editor's bottom edge.
    EXPECT_EQ(bar->mapTo(&w, QPoint(0, 0)).y(), w.editor->mapTo(&w, QPoint(0, w.editor->height())).y());
    // Focus goes to a widget two levels below the bar; Escape there hides the bar and gives the
    // focus back to the editor.
    EXPECT_EQ(QApplication::focusWidget()->parentWidget()->parentWidget(), bar);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), w.editor);
}

TEST(TracebackFramesTest, ReadsFramesOfEveryShape)
{
    // Only frames with a file and a numeric line number are kept, and a frame without "in" gets an
    // empty function name. The frame whose line is "x" gives nothing, and neither do the source
    // line or the error line.
    const QList<TracebackFrame> frames =
        parse_traceback(QStringLiteral("\nTraceback (most recent call last):\n"
                                       "  File \"main.py\", line 7, in <module>\n"
                                       "  File \"<stdin>\", line 12\n"
                                       "    x = 1/0\n"
                                       "  File \"a \\\"b\", line x, in f\n"
                                       "OSError: [Errno 2] ENOENT\n"));
    const QList<TracebackFrame> expected = {{QStringLiteral("main.py"), 7, QStringLiteral("<module>")},
                                            {QStringLiteral("<stdin>"), 12, QString()}};
    EXPECT_EQ(frames, expected);
    EXPECT_TRUE(parse_traceback(QStringLiteral("no traceback here")).isEmpty());
}

TEST(LaunchOptionsTest, ReadsFilePortHelpAndVersion)
{
    struct Case
    {
        QStringList arguments;
        QString file;
        QString port;
        bool help;
        bool version;
        bool error;
    };
    // The first plain argument is the file and later ones are ignored. --port takes the next
    // argument or the text after "=", and a missing or empty value sets an error. After "--", even
    // a name starting with dashes is a file, and -style causes no error.
    const QList<Case> cases = {
        {{"tavelo-studio"}, {}, {}, false, false, false},
        {{"tavelo-studio", "blink.py"}, "blink.py", {}, false, false, false},
        {{"tavelo-studio", "--port", "/dev/pts/3", "a.py", "b.py"},
         "a.py",
         "/dev/pts/3",
         false,
         false,
         false},
        {{"tavelo-studio", "--port=COM3"}, {}, "COM3", false, false, false},
        {{"tavelo-studio", "--port"}, {}, {}, false, false, true},
        {{"tavelo-studio", "--port="}, {}, {}, false, false, true},
        {{"tavelo-studio", "-h"}, {}, {}, true, false, false},
        {{"tavelo-studio", "--version"}, {}, {}, false, true, false},
        {{"tavelo-studio", "-style", "--", "--odd-name.py"}, "--odd-name.py", {}, false, false, false},
    };
    for (const Case& c : cases) {
        const LaunchOptions options = parse_launch_options(c.arguments);
        const std::string where = c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.file, c.file) << where;
        EXPECT_EQ(options.port, c.port) << where;
        EXPECT_EQ(options.help, c.help) << where;
        EXPECT_EQ(options.version, c.version) << where;
        // error is a message, so only whether it is empty is compared.
        EXPECT_EQ(!options.error.isEmpty(), c.error) << where;
    }
}

} // namespace
