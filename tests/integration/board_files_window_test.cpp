// The board's files as a learner uses them in the real window, offscreen, against the test board:
// folders, files from disk, saving back to the board, progress and cancel, and honest results.
// Waits are on conditions with bounds, never fixed sleeps.
#include "base/i18n.h"
#include "core/board/board_session.h"
#include "core/cloud/credential_store.h"
#include "core/settings/app_settings.h"
#include "support/test_board.h"
#include "support/wait_until.h"
#include "ui/board_files_panel.h"
#include "ui/code_editor.h"
#include "ui/device_file_tree.h"
#include "ui/main_window.h"
#include "ui/problems_view.h"
#include "ui/repl_console.h"
#include "ui/storage_bar.h"
#include "ui/transfer_status.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;
using tavelo::test::wait_until;

namespace {

// Bound for each wait on the board; whole-file transfers use 60 seconds and the package install 30
// seconds.
constexpr int BOARD_WAIT_MS = 20000;

// A binary payload, not text, so a transfer that changes, drops or reorders any byte fails the
// byte-for-byte comparisons.
QByteArray random_bytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// Makes the parent folders first, so a path such as lib/umqtt/simple.py can be written straight
// into the board's files folder; false when the file cannot be opened or is written short.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An empty array when the file cannot be opened, which no wait here mistakes for a match since
// every expected content is non-empty.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test builds its own board, settings file and window through start(); the prompt hooks
// record what the window asked and answer from the fields below, which a test sets before the
// action that asks.
class BoardFilesWindowTest : public ::testing::Test
{
protected:
    // Called first in each test, before connect_board(); the board runs before the window exists,
    // so the port list the window asks for already names it.
    void start(TestBoardOptions board_options = {})
    {
        // Russian is set both globally and in the settings, so the texts the tests compare with
        // are the Russian ones whichever the window reads.
        set_language(QStringLiteral("ru"));
        board = std::make_unique<TestBoard>(board_options);
        board->start();
        // The settings live in an INI file inside the test's temporary folder, so no test reads or
        // changes the user's own settings.
        settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        settings->set_language(QStringLiteral("ru"));

        MainWindow::Options options;
        // Lists the test board only while it runs; after unplug() the port is gone.
        options.port_provider = [this] {
            QList<PortInfo> ports;
            if (board && board->running()) {
                PortInfo port;
                port.device = board->device_path();
                ports.append(port);
            }
            return ports;
        };
        // Warnings are collected instead of shown; tests end by asserting the list is empty, or by
        // counting it.
        options.prompts.warning = [this](const QString&, const QString& message) {
            warnings.append(message);
        };
        // Every yes/no question is recorded and answered with answer_yes, which a test sets to
        // false to decline.
        options.prompts.yes_no = [this](const QString&, const QString& question) {
            questions.append(question);
            return answer_yes;
        };
        // Records the text the window proposes and answers with text_answer, which is where
        // act_mkdir gets its folder name.
        options.prompts.text = [this](const QString&, const QString&, const QString& proposed) {
            proposals.append(proposed);
            return text_answer;
        };
        options.prompts.save_path = [this](const QString&, const QString&, const QString&) {
            return save_answer;
        };
        options.prompts.open_paths = [this](const QString&, const QString&) { return open_answer; };
        options.prompts.directory = [this](const QString&) { return directory_answer; };
        options.prompts.choice = [this](const QString&, const QString&, const QStringList&) {
            return choice_answer;
        };
        options.prompts.package_name = [this]() -> std::optional<QString> { return package_answer; };
        options.prompts.save_discard_cancel = [this](const QString&, const QString&) {
            return unsaved_answer;
        };
        // Shown because several tests check isVisible(), which stays false for a window never
        // shown.
        window = std::make_unique<MainWindow>(settings.get(), options);
        window->show();
    }

    // The window goes before the board it talks to; close() is called here because most tests
    // leave the window open.
    void TearDown() override
    {
        if (window) {
            window->close();
            window.reset();
        }
        board.reset();
    }

    // Waits for the connection and then for /boot.py in the tree, so the root has been listed
    // before a test acts on it.
    void connect_board()
    {
        window->connect_to(board->device_path());
        // An ASSERT in a void helper only returns from the helper; the test goes on, but the
        // recorded failure fails it.
        ASSERT_TRUE(wait_until([&] { return window->is_connected(); }, BOARD_WAIT_MS));
        ASSERT_TRUE(wait_until([&] { return tree()->item_for(QStringLiteral("/boot.py")) != nullptr; },
                               BOARD_WAIT_MS));
    }

    DeviceFileTree* tree() const { return window->file_tree; }
    QString board_file(const QString& path) const { return QDir(board->files_dir()).filePath(path); }
    QString console_text() const { return window->console->console_text(); }

    // Opens a folder as a learner does, and waits for its rows.
    bool open_folder(const QString& path)
    {
        // False when the folder's row is not in the tree yet; callers wait for it with wait_row
        // first.
        QTreeWidgetItem* row = tree()->item_for(path);
        if (row == nullptr) {
            return false;
        }
        row->setExpanded(true);
        // The wait ends once the folder's row reports LOADED_ROLE as true after being expanded.
        return wait_until(
            [&] {
                // Looked up again on each poll, since a refresh replaces the tree's items, as the
                // first test shows.
                QTreeWidgetItem* folder = tree()->item_for(path);
                return folder && folder->data(0, DeviceFileTree::LOADED_ROLE).toBool();
            },
            BOARD_WAIT_MS);
    }

    // With present set to false it waits for the row to go, as after a delete.
    bool wait_row(const QString& path, bool present = true)
    {
        return wait_until([&] { return (tree()->item_for(path) != nullptr) == present; }, BOARD_WAIT_MS);
    }

    // Holds the settings file and every local file a test writes, and is removed with the fixture.
    QTemporaryDir dir;
    // Members are destroyed in reverse order, window first and dir last; TearDown has already
    // dropped the window and the board.
    std::unique_ptr<TestBoard> board;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<MainWindow> window;
    QStringList warnings;
    QStringList questions;
    QStringList proposals;
    bool answer_yes = true;
    std::optional<QString> text_answer;
    QString save_answer;
    QStringList open_answer;
    QString directory_answer;
    int choice_answer = 0;
    std::optional<QString> package_answer;
    MainWindow::Prompts::SaveChoice unsaved_answer = MainWindow::Prompts::SaveChoice::DISCARD;
};

TEST_F(BoardFilesWindowTest, NestedFoldersOpenAndABoardFileIsSavedBackToTheBoard)
{
    start();
    connect_board();
    const QByteArray simple = "# umqtt simple\nprint('mqtt')\n";
    ASSERT_TRUE(write_file(board_file(QStringLiteral("lib/umqtt/simple.py")), simple));
    ASSERT_TRUE(write_file(board_file(QStringLiteral("lib/data.txt")), "42\n"));
    // Files written straight into the board's folder appear in the tree only after a refresh is
    // requested.
    emit tree()->refresh_requested();
    ASSERT_TRUE(wait_row(QStringLiteral("/lib")));

    ASSERT_TRUE(open_folder(QStringLiteral("/lib"))) << console_text().toStdString();
    EXPECT_NE(tree()->item_for(QStringLiteral("/lib/data.txt")), nullptr);
    ASSERT_TRUE(open_folder(QStringLiteral("/lib/umqtt")));
    QTreeWidgetItem* row = tree()->item_for(QStringLiteral("/lib/umqtt/simple.py"));
    ASSERT_NE(row, nullptr);
    // The row shows the name and the size in bytes; simple.size() is 29 here, so the row ends with
    // "simple.py  (29 Б)".
    EXPECT_TRUE(row->text(0).endsWith(QStringLiteral("simple.py  (%1 Б)").arg(simple.size())));

    // A refresh keeps the open folders open, listed in the same visit.
    emit tree()->refresh_requested();
    // A refresh rebuilds the rows, so an item at the same path that differs from the old pointer
    // shows the refresh has happened.
    ASSERT_TRUE(wait_until([&] { return tree()->item_for(QStringLiteral("/lib/umqtt/simple.py")) != row; },
                           BOARD_WAIT_MS));
    EXPECT_NE(tree()->item_for(QStringLiteral("/lib/umqtt/simple.py")), nullptr);
    EXPECT_EQ(tree()->open_folders(), (QStringList{QStringLiteral("/lib"), QStringLiteral("/lib/umqtt")}));

    // Opened into the editor, it stays tied to its board path.
    emit tree()->open_requested(QStringLiteral("/lib/umqtt/simple.py"));
    ASSERT_TRUE(wait_until([&] { return window->editor->toPlainText() == QString::fromUtf8(simple); },
                           BOARD_WAIT_MS));
    // The tab names the board as the file's origin; the padding spaces are part of the text.
    EXPECT_EQ(window->editor_tab()->text(), QStringLiteral("  simple.py — плата  "));
    EXPECT_EQ(window->editor_origin().path, QStringLiteral("/lib/umqtt/simple.py"));

    // Ctrl+S writes it back to the board; the marker goes once the board has it.
    window->editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->editor, QStringLiteral("x = 1"));
    // Typing adds the ● marker of unsaved changes to the tab.
    EXPECT_EQ(window->editor_tab()->text(), QStringLiteral("  simple.py — плата ●  "));
    window->act_save->trigger();
    // The keys were typed at the end of the last line, so the board's file becomes the old text
    // followed directly by x = 1.
    const QByteArray saved = simple + "x = 1";
    ASSERT_TRUE(
        wait_until([&] { return read_file(board_file(QStringLiteral("lib/umqtt/simple.py"))) == saved; },
                   BOARD_WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return !window->is_modified(); }, BOARD_WAIT_MS));
    EXPECT_EQ(window->editor_tab()->text(), QStringLiteral("  simple.py — плата  "));
    // The temporary .tavelo-part file of the write must not stay beside the saved one.
    EXPECT_FALSE(QFile::exists(board_file(QStringLiteral("lib/umqtt/simple.py.tavelo-part"))));

    // Many operations later the board's greeting has been shown once.
    EXPECT_EQ(console_text().count(QStringLiteral("Type \"help()\" for more information.")), 1)
        << console_text().toStdString();

    // Closing with unsaved edits and Save: the window closes only after the board has the text.
    QTest::keyClick(window->editor, Qt::Key_Return);
    QTest::keyClicks(window->editor, QStringLiteral("y = 2"));
    unsaved_answer = MainWindow::Prompts::SaveChoice::SAVE;
    // close() first returns false, the save to the board being under way; the wait below then sees
    // the window hide.
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, BOARD_WAIT_MS));
    // Both edits reached the board: the first save's text, then the new line typed before closing.
    EXPECT_EQ(read_file(board_file(QStringLiteral("lib/umqtt/simple.py"))), saved + "\ny = 2");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(BoardFilesWindowTest, BinaryFileFromDiskGoesIntoTheSelectedFolderAndComesBackByteForByte)
{
    start();
    connect_board();
    // act_mkdir takes its name from the text prompt.
    text_answer = QStringLiteral("lib");
    window->act_mkdir->trigger();
    ASSERT_TRUE(wait_row(QStringLiteral("/lib")));
    // The selected folder decides where the upload goes.
    tree()->view()->setCurrentItem(tree()->item_for(QStringLiteral("/lib")));

    // 100 KB, 102400 bytes, which the last progress report must give as both done and total.
    const QByteArray blob = random_bytes(100 * 1024);
    const QString local = dir.filePath(QStringLiteral("blob.bin"));
    ASSERT_TRUE(write_file(local, blob));
    open_answer = {local};
    // The spy is connected before the upload starts, so no progress report is missed.
    QSignalSpy progress(&window->session(), &BoardSession::transfer_progress);
    window->findChild<BoardFilesPanel*>()->upload_files_action()->trigger();
    ASSERT_TRUE(
        wait_until([&] { return read_file(board_file(QStringLiteral("lib/blob.bin"))) == blob; }, 60000));
    ASSERT_TRUE(wait_until(
        [&] {
            return window->transfer_status()->text() == QStringLiteral("Загружено на плату: /lib/blob.bin");
        },
        BOARD_WAIT_MS))
        << window->transfer_status()->text().toStdString();
    ASSERT_FALSE(progress.isEmpty());
    // The first argument of each report carries a TransferProgress.
    const auto last = progress.last().at(0).value<TransferProgress>();
    EXPECT_EQ(last.done, blob.size());
    EXPECT_EQ(last.total, blob.size());

    // Back down, byte for byte, to a chosen local file.
    ASSERT_TRUE(open_folder(QStringLiteral("/lib")));
    save_answer = dir.filePath(QStringLiteral("back.bin"));
    // The save prompt answers save_answer, so the file lands at that local path.
    emit tree()->download_requested(QStringLiteral("/lib/blob.bin"));
    ASSERT_TRUE(wait_until([&] { return QFile::exists(save_answer); }, 60000));
    EXPECT_EQ(read_file(save_answer), blob);

    // A whole folder comes down under its own name.
    directory_answer = dir.filePath(QStringLiteral("copies"));
    QDir().mkpath(directory_answer);
    emit tree()->download_folder_requested(QStringLiteral("/lib"));
    // The folder keeps its own name under the chosen directory: copies/lib/blob.bin.
    const QString copy = QDir(directory_answer).filePath(QStringLiteral("lib/blob.bin"));
    ASSERT_TRUE(wait_until([&] { return QFile::exists(copy); }, 60000));
    EXPECT_EQ(read_file(copy), blob);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(BoardFilesWindowTest, AFolderWithFilesIsDeletedAfterAQuestionNamingHowMany)
{
    start();
    connect_board();
    ASSERT_TRUE(write_file(board_file(QStringLiteral("lib/a.py")), "a\n"));
    ASSERT_TRUE(write_file(board_file(QStringLiteral("lib/sub/b.py")), "b\n"));
    emit tree()->refresh_requested();
    ASSERT_TRUE(wait_row(QStringLiteral("/lib")));

    // The question that follows counts both files under /lib, the one in sub included.
    emit tree()->delete_requested(QStringLiteral("/lib"), true);
    ASSERT_TRUE(wait_until([&] { return !questions.isEmpty(); }, BOARD_WAIT_MS));
    EXPECT_EQ(questions.front(), QStringLiteral("Удалить папку «lib» со всем содержимым (файлов: 2)?"));
    ASSERT_TRUE(wait_row(QStringLiteral("/lib"), false));
    EXPECT_FALSE(QFileInfo::exists(board_file(QStringLiteral("lib"))));
    EXPECT_TRUE(wait_until(
        [&] { return window->transfer_status()->text() == QStringLiteral("Удалено с платы: /lib"); }));
    EXPECT_FALSE(console_text().contains(QStringLiteral("[ошибка"))) << console_text().toStdString();

    // The board's refusal in words, and no problem of the learner's program.
    ASSERT_TRUE(write_file(board_file(QStringLiteral("full/c.py")), "c\n"));
    emit tree()->refresh_requested();
    ASSERT_TRUE(wait_row(QStringLiteral("/full")));
    // With false the board is asked to remove /full as a single entry and refuses, since it is a
    // folder.
    window->session().remove(QStringLiteral("/full"), false);
    ASSERT_TRUE(wait_until(
        [&] { return console_text().contains(QStringLiteral("[ошибка: /full: это папка]")); }, BOARD_WAIT_MS))
        << console_text().toStdString();
    EXPECT_EQ(window->problems()->problem_count(), 0);
}

TEST_F(BoardFilesWindowTest, BoardNamesCannotLeaveTheirFolder)
{
    start();
    connect_board();
    // Each name is tried both as a new folder and as an upload, so three names give the six
    // warnings below.
    for (const QString& name : {QStringLiteral("../evil"), QStringLiteral("a/b"), QStringLiteral("..")}) {
        text_answer = name;
        window->act_mkdir->trigger();
        window->act_upload->trigger();
    }
    EXPECT_EQ(warnings.size(), 6) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.front().startsWith(QStringLiteral("Имя «../evil» не подходит")));
    // Nothing was created anywhere, on the board or beside it.
    EXPECT_EQ(QDir(board->files_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("boot.py")});
}

TEST_F(BoardFilesWindowTest, MissingPackageIsAFailureAndStopIsQuiet)
{
    start();
    connect_board();
    // A package name the install cannot find.
    package_answer = QStringLiteral("nosuchpkg123");
    window->act_package->trigger();
    ASSERT_TRUE(wait_until(
        [&] {
            return console_text().contains(
                QStringLiteral("[ошибка: Пакет «nosuchpkg123» не установлен: Package not found"));
        },
        30000))
        << console_text().toStdString();
    // The install's own output is kept in the console beside the failure line, and no success line
    // follows.
    EXPECT_TRUE(console_text().contains(QStringLiteral("Package may be partially installed")));
    EXPECT_FALSE(console_text().contains(QStringLiteral("Пакет «nosuchpkg123» установлен")));
    EXPECT_EQ(window->problems()->problem_count(), 0);

    window->act_run->trigger();
    // act_run runs what the editor holds; waiting for "temp: " in the console makes sure the
    // program is running before the stop.
    ASSERT_TRUE(wait_until([&] { return console_text().contains(QStringLiteral("temp: ")); }, BOARD_WAIT_MS));
    window->act_stop->trigger();
    ASSERT_TRUE(wait_until([&] { return !window->is_running(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(wait_until([&] { return console_text().contains(QStringLiteral("[остановлено]")); }));
    // The stop shows a short notice instead of the board's KeyboardInterrupt, adds no problem and
    // brings the run button back.
    EXPECT_FALSE(console_text().contains(QStringLiteral("KeyboardInterrupt")))
        << console_text().toStdString();
    EXPECT_EQ(window->problems()->problem_count(), 0);
    EXPECT_TRUE(window->btn_run->isVisible());
}

TEST_F(BoardFilesWindowTest, DisconnectedShowsNoBoardAndASaveThatCannotReachItKeepsTheText)
{
    start();
    connect_board();
    // The storage bar and the MicroPython label are first awaited with the board's values, so the
    // checks after disconnecting show they were reset and not just never filled.
    ASSERT_TRUE(
        wait_until([&] { return window->storage_bar()->value_text().contains(u'/'); }, BOARD_WAIT_MS));
    ASSERT_TRUE(
        wait_until([&] { return window->status_micropython()->text() != QStringLiteral("MicroPython 1.22"); },
                   BOARD_WAIT_MS));
    emit tree()->open_requested(QStringLiteral("/boot.py"));
    ASSERT_TRUE(wait_until([&] { return window->editor_origin().path == QStringLiteral("/boot.py"); },
                           BOARD_WAIT_MS));
    QTest::keyClicks(window->editor, QStringLiteral("# mine"));
    const QString edited = window->editor->toPlainText();

    // While connected, the connect button disconnects.
    window->btn_connect->click();
    ASSERT_TRUE(wait_until([&] { return !window->is_connected(); }, BOARD_WAIT_MS));
    // With no board, the tree holds a single placeholder row.
    ASSERT_EQ(tree()->view()->topLevelItemCount(), 1);
    EXPECT_EQ(tree()->view()->topLevelItem(0)->text(0), QStringLiteral("Плата не подключена"));
    EXPECT_EQ(window->storage_bar()->value_text(), QStringLiteral("—"));
    EXPECT_EQ(window->status_micropython()->text(), QStringLiteral("MicroPython 1.22"));

    // Save from the guard cannot reach the board: the learner is offered this computer instead, and
    // the window closes once the text is there.
    unsaved_answer = MainWindow::Prompts::SaveChoice::SAVE;
    save_answer = dir.filePath(QStringLiteral("boot_copy.py"));
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(wait_until([&] { return !window->isVisible(); }, BOARD_WAIT_MS))
        << questions.join('|').toStdString() << warnings.join('|').toStdString();
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_TRUE(questions.last().startsWith(QStringLiteral("Не удалось сохранить «/boot.py» на плате")))
        << questions.last().toStdString();
    EXPECT_EQ(QString::fromUtf8(read_file(save_answer)), edited);
}

TEST_F(BoardFilesWindowTest, ASaveThatCannotReachTheBoardNeverDropsTheText)
{
    start();
    connect_board();
    emit tree()->open_requested(QStringLiteral("/boot.py"));
    ASSERT_TRUE(wait_until([&] { return window->editor_origin().path == QStringLiteral("/boot.py"); },
                           BOARD_WAIT_MS));
    QTest::keyClicks(window->editor, QStringLiteral("# mine"));
    const QString edited = window->editor->toPlainText();
    // The board goes away without the window asking for it, unlike the disconnect button.
    board->unplug();
    ASSERT_TRUE(wait_until([&] { return !window->is_connected(); }, BOARD_WAIT_MS));

    // Declining to save elsewhere keeps everything as it was: text, marker, window.
    answer_yes = false;
    unsaved_answer = MainWindow::Prompts::SaveChoice::SAVE;
    EXPECT_FALSE(window->close());
    // The offer to save on this computer was made, and the no in answer_yes declined it.
    ASSERT_TRUE(wait_until([&] { return questions.size() >= 1; }, BOARD_WAIT_MS));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->editor->toPlainText(), edited);
    EXPECT_TRUE(window->is_modified());
    // Back to DISCARD, so the close in TearDown does not try the unreachable save again.
    unsaved_answer = MainWindow::Prompts::SaveChoice::DISCARD;
}

// A suite of its own for the slow test, so it can be picked or left out by name.
class SlowBoardFilesWindowTest : public BoardFilesWindowTest
{};

TEST_F(SlowBoardFilesWindowTest, ACancelledUploadKeepsTheBoardsOldFile)
{
    TestBoardOptions options;
    options.baud = 115200; // a real board's line: 20 KB take a couple of seconds
    start(options);
    connect_board();
    const QByteArray old_content = "old content\n";
    ASSERT_TRUE(write_file(board_file(QStringLiteral("data.bin")), old_content));
    const QString local = dir.filePath(QStringLiteral("data.bin"));
    // 20 * 1024 is 20480 bytes, the total the status text names.
    ASSERT_TRUE(write_file(local, random_bytes(20 * 1024)));
    open_answer = {local};
    window->findChild<BoardFilesPanel*>()->upload_files_action()->trigger();

    // After about a second the status bar shows the file, bytes and percent, with Cancel.
    ASSERT_TRUE(wait_until([&] { return window->transfer_status()->showing_progress(); }, BOARD_WAIT_MS));
    EXPECT_TRUE(
        window->transfer_status()->text().startsWith(QStringLiteral("Загрузка на плату: /data.bin — ")))
        << window->transfer_status()->text().toStdString();
    EXPECT_TRUE(window->transfer_status()->text().contains(QStringLiteral(" из 20480 Б (")));
    // Cancelled while the progress is showing, so the transfer is still under way.
    window->transfer_status()->cancel_button()->click();
    ASSERT_TRUE(
        wait_until([&] { return window->transfer_status()->text() == QStringLiteral("Передача отменена"); },
                   BOARD_WAIT_MS))
        << window->transfer_status()->text().toStdString();
    // The board keeps its old bytes, and the partial .tavelo-part file is gone after the cancel.
    EXPECT_EQ(read_file(board_file(QStringLiteral("data.bin"))), old_content);
    EXPECT_TRUE(
        wait_until([&] { return !QFile::exists(board_file(QStringLiteral("data.bin.tavelo-part"))); }));
    EXPECT_FALSE(console_text().contains(QStringLiteral("[ошибка"))) << console_text().toStdString();
}

} // namespace
