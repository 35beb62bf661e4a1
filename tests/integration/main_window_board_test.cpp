// The real window, offscreen, against the test board: what a learner does, checked by what the
// window shows. Waits are on conditions with bounds, never fixed sleeps.
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/plot/plot_buffer.h"
#include "core/settings/app_settings.h"
#include "support/fake_flash_tool.h"
#include "support/scoped_environment.h"
#include "support/test_board.h"
#include "support/wait_until.h"
#include "ui/code_editor.h"
#include "ui/device_file_tree.h"
#include "ui/dialogs/flash_dialog.h"
#include "ui/main_window.h"
#include "ui/problems_view.h"
#include "ui/repl_console.h"
#include "ui/storage_bar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::wait_until;

namespace {

constexpr const char* BOARD_SERIAL = "TB-0001";
constexpr int BOARD_WAIT_MS = 20000;
// Another learner's board on the same machine: its device name sorts before any pseudo-terminal's
// ("/dev/n" < "/dev/p"), so it is listed first.
constexpr const char* OTHER_BOARD_DEVICE = "/dev/null";
constexpr const char* OTHER_BOARD_SERIAL = "TB-0002";

PortInfo usb_board(const QString& device, const QString& serial)
{
    PortInfo port;
    port.device = device;
    port.description = QStringLiteral("CP2102 USB to UART");
    port.vid = 0x10C4;
    port.pid = 0xEA60;
    port.serial_number = serial;
    return port;
}

// Types text one key per character, each key carrying its character as a keyboard layout gives it
// (QTest's own typing knows ASCII keys only).
void type_keys(QWidget* widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        i += length - 1;
    }
}

class MainWindowBoardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_language(QStringLiteral("ru"));
        board = std::make_unique<TestBoard>();
        board->start();
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        settings->set_language(QStringLiteral("ru"));

        MainWindow::Options options;
        // The test board as a USB board with a serial number, so reconnecting can find it again.
        options.port_provider = [this] {
            QList<PortInfo> ports;
            TestBoard* listed = list_spare ? spare.get() : board.get();
            if (listed && listed->running()) {
                ports.append(usb_board(listed->device_path(), QString::fromLatin1(BOARD_SERIAL)));
            }
            if (list_other_board) {
                ports.append(usb_board(QString::fromLatin1(OTHER_BOARD_DEVICE),
                                       QString::fromLatin1(OTHER_BOARD_SERIAL)));
            }
            return ports;
        };
        options.prompts.warning = [this](const QString&, const QString& message) {
            warnings.append(message);
        };
        options.prompts.yes_no = [this](const QString&, const QString& question) {
            questions.append(question);
            return answer_yes;
        };
        options.prompts.text = [this](const QString&, const QString&,
                                      const QString&) -> std::optional<QString> { return text_answer; };
        options.prompts.save_path = [this](const QString&, const QString&, const QString&) {
            return save_answer;
        };
        options.prompts.package_name = [this]() -> std::optional<QString> { return package_answer; };
        options.prompts.save_discard_cancel = [this](const QString&, const QString& question) {
            unsaved_questions.append(question);
            return unsaved_answer;
        };
        window = std::make_unique<MainWindow>(settings.get(), options);
        window->show();
    }

    void TearDown() override
    {
        if (window) {
            window->close();
            window.reset();
        }
        board.reset();
        spare.reset();
        set_language(QStringLiteral("ru"));
    }

    QString console_text() const { return window->console->console_text(); }

    bool wait_console(const QString& text, int timeout_ms = BOARD_WAIT_MS)
    {
        return wait_until([&] { return console_text().contains(text); }, timeout_ms);
    }

    void connect_board()
    {
        ASSERT_EQ(window->port_combo->currentData().toString(), board->device_path());
        window->btn_connect->click();
        ASSERT_TRUE(wait_until([&] { return window->is_connected(); }, BOARD_WAIT_MS))
            << warnings.join('\n').toStdString();
        // The first listing follows every connect.
        ASSERT_TRUE(
            wait_until([&] { return window->file_tree->item_for(QStringLiteral("/boot.py")) != nullptr; },
                       BOARD_WAIT_MS));
    }

    QStringList listed_names() const
    {
        QStringList names;
        const QTreeWidget* view = window->file_tree->view();
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            names.append(view->topLevelItem(i)->data(0, DeviceFileTree::NAME_ROLE).toString());
        }
        return names;
    }

    QTemporaryDir dir;
    std::unique_ptr<TestBoard> board;
    // A second board that takes the first one's place in the port list when list_spare is set.
    std::unique_ptr<TestBoard> spare;
    bool list_spare = false;
    // A second likely board with another serial number, listed when set.
    bool list_other_board = false;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainWindow> window;
    QStringList warnings;
    QStringList questions;
    bool answer_yes = true;
    std::optional<QString> text_answer;
    QString save_answer;
    std::optional<QString> package_answer;
    QStringList unsaved_questions;
    MainWindow::Prompts::SaveChoice unsaved_answer = MainWindow::Prompts::SaveChoice::DISCARD;
};

TEST_F(MainWindowBoardTest, ConsoleRunStopAndProblems)
{
    connect_board();
    EXPECT_TRUE(window->console->console_text().contains(
        QStringLiteral("[подключено к %1]").arg(board->device_path())));
    EXPECT_EQ(window->status_connection()->text(), QStringLiteral("● Подключено: ESP32"));
    EXPECT_EQ(window->status_baud()->text(), QStringLiteral("115200 бод"));
    EXPECT_TRUE(wait_until(
        [&] { return window->status_micropython()->text() != QStringLiteral("MicroPython 1.22"); }));
    EXPECT_TRUE(window->status_micropython()->text().contains(
        QRegularExpression(QStringLiteral(R"(^MicroPython \d+\.\d+\.\d+$)"))))
        << window->status_micropython()->text().toStdString();
    EXPECT_EQ(settings->last_port(), board->device_path());

    // The prompt answers what is typed.
    window->console->setFocus();
    QTest::keyClicks(window->console, QStringLiteral("1+1"));
    QTest::keyClick(window->console, Qt::Key_Return);
    EXPECT_TRUE(wait_console(QStringLiteral("1+1\n2\n>>> ")));

    // Russian and an emoji typed key by key reach the board whole (its line editor keeps ASCII
    // only, so the line goes through paste mode), and Backspace still edits the line.
    type_keys(window->console, QStringLiteral("print(\"привет 🙂!"));
    QTest::keyClick(window->console, Qt::Key_Backspace);
    type_keys(window->console, QStringLiteral("\")"));
    QTest::keyClick(window->console, Qt::Key_Return);
    EXPECT_TRUE(wait_console(QStringLiteral("=== print(\"привет 🙂\")\nпривет 🙂\n>>> ")))
        << console_text().toStdString();

    // F5 runs the start-up example: output streams while it runs and the chart fills.
    int width = window->width();
    window->editor->setFocus();
    QTest::keyClick(window->editor, Qt::Key_F5);
    ASSERT_TRUE(window->is_running());
    EXPECT_TRUE(window->btn_run->isHidden());
    EXPECT_TRUE(window->btn_stop->isVisible());
    EXPECT_TRUE(wait_console(QStringLiteral("temp: ")));
    EXPECT_TRUE(window->is_running());
    const auto temp_points = [&]() -> size_t {
        for (const PlotSeries& series : window->plot_buffer().series()) {
            if (series.name == QStringLiteral("temp")) {
                return series.values.size();
            }
        }
        return 0;
    };
    EXPECT_TRUE(wait_until([&] { return temp_points() >= 2; }));
    EXPECT_TRUE(window->plot_timer_active());

    // Run giving its place to Stop never makes the window grow.
    EXPECT_EQ(window->width(), width);

    // A language switch mid-run keeps the text, the chart and the running timer.
    const QString text = window->editor->toPlainText();
    const size_t points = temp_points();
    set_language(QStringLiteral("en"));
    EXPECT_EQ(window->editor->toPlainText(), text);
    EXPECT_GE(temp_points(), points);
    EXPECT_TRUE(window->plot_timer_active());
    EXPECT_EQ(window->btn_stop->text(), QStringLiteral("Stop"));
    set_language(QStringLiteral("ru"));
    // Words of another length may widen a window at its smallest; the swap below must not.
    width = window->width();

    // Stop ends the run quietly: said as such, no error and no problem.
    window->btn_stop->click();
    ASSERT_TRUE(wait_until([&] { return !window->is_running(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(wait_console(QStringLiteral("[остановлено]")));
    EXPECT_FALSE(console_text().contains(QStringLiteral("KeyboardInterrupt")));
    EXPECT_FALSE(console_text().contains(QStringLiteral("[ошибка")));
    EXPECT_EQ(window->problems()->problem_count(), 0);
    EXPECT_TRUE(window->btn_run->isVisible());
    EXPECT_TRUE(window->btn_run->isEnabled());
    // Run and Stop swapping places never makes the window grow.
    EXPECT_EQ(window->width(), width);

    // A failing program lists its frames; the program's own frame leads to its line.
    window->editor->setPlainText(QStringLiteral("def f(x):\n    return 1 / x\n\nprint('start')\nf(0)\n"));
    window->act_run->trigger();
    ASSERT_TRUE(wait_until([&] { return !window->is_running(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(wait_until([&] { return window->problems()->problem_count() == 2; }));
    EXPECT_EQ(window->problems_caption()->text(), QStringLiteral("Проблемы (2)"));
    ProblemsView* problems = window->problems();
    ASSERT_EQ(problems->count(), 3);
    EXPECT_TRUE(problems->item(0)->text().startsWith(QStringLiteral("ZeroDivisionError")));
    emit problems->itemActivated(problems->item(1));
    EXPECT_EQ(window->editor->textCursor().blockNumber(), 1);
    // One click on the headline leads to the innermost line of the program.
    window->editor->moveCursor(QTextCursor::Start);
    problems->scrollToItem(problems->item(0));
    QTest::mouseClick(problems->viewport(), Qt::LeftButton, Qt::NoModifier,
                      problems->visualItemRect(problems->item(0)).center());
    EXPECT_EQ(window->editor->textCursor().blockNumber(), 1);
    // The next run starts with an empty list.
    window->editor->setPlainText(QStringLiteral("print('ok')\n"));
    window->act_run->trigger();
    EXPECT_EQ(window->problems()->problem_count(), 0);
    ASSERT_TRUE(wait_until([&] { return !window->is_running(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(console_text().endsWith(QStringLiteral("[программа завершена]\n")) ||
                console_text().contains(QStringLiteral("[программа завершена]")));
}

TEST_F(MainWindowBoardTest, BoardFiles)
{
    connect_board();
    EXPECT_EQ(listed_names(), QStringList{QStringLiteral("boot.py")});

    // Deploy the editor's program as main.py: listed, and the memory bar shows usage.
    window->act_deploy_main->trigger();
    ASSERT_TRUE(
        wait_until([&] { return listed_names().contains(QStringLiteral("main.py")); }, BOARD_WAIT_MS));
    EXPECT_TRUE(window->storage_bar()->value_text().endsWith(QStringLiteral(" / 2 МБ")));
    EXPECT_GT(window->storage_bar()->fill_width(), 0);
    QFile deployed(QDir(board->files_dir()).filePath(QStringLiteral("main.py")));
    ASSERT_TRUE(deployed.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(deployed.readAll()), MainWindow::DEMO_CODE);

    // Upload under a chosen name, and a new folder.
    text_answer = QStringLiteral("blink.py");
    window->act_upload->trigger();
    text_answer = QStringLiteral("lib");
    window->act_mkdir->trigger();
    ASSERT_TRUE(wait_until(
        [&] {
            return listed_names() == QStringList{QStringLiteral("lib"), QStringLiteral("blink.py"),
                                                 QStringLiteral("boot.py"), QStringLiteral("main.py")};
        },
        BOARD_WAIT_MS))
        << listed_names().join(',').toStdString();

    // A binary board file comes down byte for byte.
    QByteArray binary(3000, '\0');
    for (char& byte : binary) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    {
        QFile file(QDir(board->files_dir()).filePath(QStringLiteral("data.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(binary);
    }
    save_answer = dir.filePath(QStringLiteral("data.bin"));
    emit window->file_tree->download_requested(QStringLiteral("data.bin"));
    ASSERT_TRUE(wait_until([&] { return QFile::exists(save_answer); }, BOARD_WAIT_MS));
    QFile local(save_answer);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(local.readAll(), binary);

    // Delete a folder and a file, each after a question.
    emit window->file_tree->delete_requested(QStringLiteral("lib"), true);
    emit window->file_tree->delete_requested(QStringLiteral("blink.py"), false);
    // A folder's question waits for the board to count what it holds.
    ASSERT_TRUE(wait_until([&] { return questions.size() == 2; }, BOARD_WAIT_MS));
    ASSERT_TRUE(wait_until(
        [&] {
            return !listed_names().contains(QStringLiteral("lib")) &&
                   !listed_names().contains(QStringLiteral("blink.py"));
        },
        BOARD_WAIT_MS))
        << listed_names().join(',').toStdString();

    // A board file over unsaved edits asks once; Cancel keeps the edits as they were.
    window->editor->setPlainText(QStringLiteral("print('my edits')\n"));
    window->editor->document()->setModified(true);
    unsaved_answer = MainWindow::Prompts::SaveChoice::CANCEL;
    emit window->file_tree->open_requested(QStringLiteral("boot.py"));
    ASSERT_TRUE(wait_until([&] { return !unsaved_questions.isEmpty(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(unsaved_questions.front().contains(QStringLiteral("main.py")))
        << unsaved_questions.front().toStdString();
    EXPECT_EQ(window->editor->toPlainText(), QStringLiteral("print('my edits')\n"));
    EXPECT_TRUE(window->is_modified());
    EXPECT_EQ(window->editor_tab()->text(), QStringLiteral("  main.py ●  "));

    // Discard: the board file opens into the editor under its own name, tied to its board path.
    unsaved_answer = MainWindow::Prompts::SaveChoice::DISCARD;
    emit window->file_tree->open_requested(QStringLiteral("boot.py"));
    QFile boot(QDir(board->files_dir()).filePath(QStringLiteral("boot.py")));
    ASSERT_TRUE(boot.open(QIODevice::ReadOnly));
    const QString boot_text = QString::fromUtf8(boot.readAll());
    ASSERT_TRUE(wait_until([&] { return window->editor->toPlainText() == boot_text; }, BOARD_WAIT_MS));
    EXPECT_EQ(window->editor_tab()->text(), QStringLiteral("  boot.py — плата  "));
    EXPECT_TRUE(window->current_path().isEmpty());
    // One question per open: the first open's answer came before the second's result (in order).
    EXPECT_EQ(unsaved_questions.size(), 2);

    // A package through the board's own mip.
    package_answer = QStringLiteral("umqtt.simple");
    window->act_package->trigger();
    EXPECT_TRUE(wait_console(QStringLiteral("Пакет «umqtt.simple» установлен"), 30000))
        << console_text().toStdString();
    EXPECT_TRUE(console_text().contains(QStringLiteral("Установка «umqtt.simple»… (нужен Wi-Fi на плате)")));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(MainWindowBoardTest, LanguageSwitchWhileConnectedKeepsTheLearnersState)
{
    connect_board();
    window->act_deploy_main->trigger();
    ASSERT_TRUE(
        wait_until([&] { return listed_names().contains(QStringLiteral("main.py")); }, BOARD_WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return window->storage_bar()->value_text().contains(u'/'); }));
    window->console->setFocus();
    QTest::keyClicks(window->console, QStringLiteral("6*7"));
    QTest::keyClick(window->console, Qt::Key_Return);
    ASSERT_TRUE(wait_console(QStringLiteral("6*7\n42\n")));
    window->editor->setFocus();
    window->editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->editor, QStringLiteral("x = 1"));
    window->dock()->setCurrentIndex(0);
    window->side_tabs()->setCurrentIndex(1);
    const QString console_before = console_text();
    const QStringList names_before = listed_names();
    const QString usage_before = window->storage_bar()->value_text();
    ASSERT_TRUE(window->plot_timer_active());

    set_language(QStringLiteral("en"));

    EXPECT_TRUE(console_text().startsWith(console_before));
    EXPECT_EQ(listed_names(), names_before);
    // The same figures, in the language's unit.
    EXPECT_EQ(window->storage_bar()->value_text().section(u' ', 0, 2), usage_before.section(u' ', 0, 2));
    EXPECT_TRUE(window->storage_bar()->value_text().endsWith(QStringLiteral(" MB")))
        << window->storage_bar()->value_text().toStdString();
    EXPECT_EQ(window->dock()->currentIndex(), 0);
    EXPECT_EQ(window->dock()->tabText(0), QStringLiteral("Console"));
    EXPECT_EQ(window->side_tabs()->currentIndex(), 1);
    EXPECT_EQ(window->side_tabs()->tabText(0), QStringLiteral("Board"));
    EXPECT_TRUE(window->plot_timer_active());
    EXPECT_EQ(window->btn_connect->text(), QStringLiteral("Disconnect"));
    // The edit can still be undone.
    ASSERT_TRUE(window->editor->document()->isUndoAvailable());
    window->editor->undo();
    EXPECT_EQ(window->editor->toPlainText(), MainWindow::DEMO_CODE);

    // The console still talks to the board.
    window->console->setFocus();
    QTest::keyClicks(window->console, QStringLiteral("2+3"));
    QTest::keyClick(window->console, Qt::Key_Return);
    EXPECT_TRUE(wait_console(QStringLiteral("2+3\n5\n")));
}

TEST_F(MainWindowBoardTest, UnplugMidRunOffersOneReconnectToTheSameBoard)
{
    connect_board();
    window->act_run->trigger();
    ASSERT_TRUE(wait_console(QStringLiteral("temp: ")));

    // The board resets and comes back under another device name with the same serial number, and
    // the old line is gone; another likely board, listed first, is selected meanwhile.
    const QString old_device = board->device_path();
    spare = std::make_unique<TestBoard>();
    spare->start();
    const QString other = QString::fromLatin1(OTHER_BOARD_DEVICE);
    window->port_combo->addItem(QStringLiteral("   ") + other, other);
    window->port_combo->setCurrentIndex(window->port_combo->count() - 1);
    list_spare = true;
    list_other_board = true;
    board->unplug();
    ASSERT_TRUE(wait_until([&] { return questions.size() == 1; }, BOARD_WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return window->is_connected(); }, BOARD_WAIT_MS))
        << warnings.join('\n').toStdString();
    EXPECT_NE(spare->device_path(), old_device);
    EXPECT_EQ(settings->last_port(), spare->device_path());
    EXPECT_EQ(window->port_combo->currentData().toString(), spare->device_path());
    EXPECT_EQ(window->port_combo->itemData(0).toString(), other);
    EXPECT_EQ(questions.front(), tavelo::tr(QStringLiteral("msg.reconnect_q")));
    const QString loss = QStringLiteral("[%1]").arg(tavelo::tr(SerialWorker::LOST_LINK_MESSAGE));
    EXPECT_EQ(console_text().count(loss), 1) << console_text().toStdString();
    EXPECT_FALSE(window->is_running());
    EXPECT_TRUE(window->btn_run->isVisible());
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(MainWindowBoardTest, EnglishInterfaceShowsEnglishBoardErrors)
{
    static const QRegularExpression cyrillic(QStringLiteral("[\u0400-\u04FF]"));
    set_language(QStringLiteral("en"));

    // A port that cannot be opened.
    window->connect_to(QStringLiteral("/dev/tavelo-no-such-port"));
    ASSERT_TRUE(wait_until([&] { return !warnings.isEmpty(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(
        warnings.front().startsWith(QStringLiteral("Port /dev/tavelo-no-such-port is not available.")))
        << warnings.front().toStdString();
    EXPECT_FALSE(warnings.front().contains(cyrillic)) << warnings.front().toStdString();
    warnings.clear();

    window->port_combo->setCurrentIndex(window->port_combo->findData(board->device_path()));
    connect_board();
    EXPECT_EQ(window->status_baud()->text(), QStringLiteral("115200 baud"));
    EXPECT_TRUE(window->storage_bar()->value_text().endsWith(QStringLiteral(" MB")) ||
                window->storage_bar()->value_text() == QStringLiteral("—"));

    // The board refuses an operation: its own words inside the interface's.
    emit window->file_tree->delete_requested(QStringLiteral("nothing.py"), false);
    ASSERT_TRUE(wait_console(QStringLiteral("[error: nothing.py: no such file or folder]")));

    // The link is lost mid-run.
    window->act_run->trigger();
    ASSERT_TRUE(wait_console(QStringLiteral("temp: ")));
    board->unplug();
    ASSERT_TRUE(wait_console(QStringLiteral("[The board is disconnected. Check the cable and reconnect.]")));
    EXPECT_FALSE(console_text().contains(cyrillic)) << console_text().toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(MainWindowBoardTest, UnplugWithNoBoardLeftAsksNothing)
{
    connect_board();
    board->unplug();
    board.reset(); // gone from the port list too
    ASSERT_TRUE(wait_until([&] { return !window->is_connected(); }, BOARD_WAIT_MS));
    EXPECT_FALSE(window->plot_timer_active());
    EXPECT_EQ(window->status_connection()->text(), QStringLiteral("○ Отключено"));
    QTest::qWait(200); // the question would come on the next turn of the event loop
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(MainWindowBoardTest, ClosingDuringARunEndsWithinTwoSeconds)
{
    connect_board();
    window->act_run->trigger();
    ASSERT_TRUE(wait_console(QStringLiteral("temp: ")));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->worker()->isRunning());
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST_F(MainWindowBoardTest, TheFlashDialogGivesTheBoardBackWhenItCloses)
{
    test::FakeFlashTool tool;
    test::ScopedEnvironment site;
    // Nobody listens there: the versions fail at once and the dialog is idle.
    site.set(FIRMWARE_SITE_ENV, "http://127.0.0.1:1");
    QTemporaryDir images;
    QFile image(images.filePath(QStringLiteral("own.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(4096, '\xff'));
    image.close();

    const struct
    {
        const char* label;
        const char* button;
        QString done; // the log line that ends the step
    } steps[] = {
        {"detect", "FlashDetect", QStringLiteral("Обнаружен чип ESP32-S3")},
        {"flash", "FlashStart", QStringLiteral("Прошивка завершена.")},
    };
    connect_board();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        ASSERT_TRUE(window->is_connected());
        const QString reconnecting =
            QStringLiteral("[Tavelo] Снова подключаюсь к плате на %1 после прошивки…")
                .arg(board->device_path());
        const qsizetype reconnects = console_text().count(reconnecting);
        bool driven = false;
        // The dialog is modal: it is driven from inside its own event loop.
        QTimer::singleShot(0, window.get(), [&] {
            auto* dialog = qobject_cast<FlashDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            const auto log = [dialog] {
                return dialog->findChild<QPlainTextEdit*>(QStringLiteral("FlashLog"))->toPlainText();
            };
            auto* refresh = dialog->findChild<QPushButton*>(QStringLiteral("FlashRefresh"));
            EXPECT_TRUE(wait_until([&] { return refresh->isEnabled(); }, BOARD_WAIT_MS));
            auto* source = dialog->findChild<QComboBox*>(QStringLiteral("FlashSource"));
            source->setCurrentIndex(source->findData(FlashDialog::SOURCE_FILE));
            dialog->findChild<QLineEdit*>(QStringLiteral("FlashBin"))->setText(image.fileName());
            dialog->findChild<QPushButton*>(QString::fromLatin1(step.button))->click();
            EXPECT_TRUE(wait_until([&] { return log().contains(step.done); }, BOARD_WAIT_MS))
                << log().toStdString();
            // The worker let go of the port for the tool.
            EXPECT_FALSE(window->is_connected());
            driven = true;
            dialog->reject();
        });
        window->act_flash->trigger();
        EXPECT_TRUE(driven);
        EXPECT_TRUE(wait_until([&] { return window->is_connected(); }, BOARD_WAIT_MS))
            << console_text().toStdString();
        EXPECT_EQ(console_text().count(reconnecting), reconnects + 1) << console_text().toStdString();
    }
}

} // namespace
