// The cloud's files in the editor, against the loopback test portal: opening a cloud file into the
// editor, saving it back (the portal's stored bytes change), "Save to cloud" under a name that exists,
// and the unsaved-changes guard whose save-back answers later: it goes on only once the cloud said
// yes, and a failed save keeps the text and offers to save it on this computer.
#include "base/i18n.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "core/cloud/credential_store.h"
#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/scoped_environment.h"
#include "support/trusted_test_ca.h"
#include "ui/cloud_files.h"
#include "ui/code_editor.h"
#include "ui/main_window.h"

#include <QAction>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace tavelo {
namespace {

using test::TestPortal;

constexpr int OP_TIMEOUT_MS = 30000;

template <typename T> std::optional<T> pop(std::deque<T>& queue)
{
    if (queue.empty()) {
        return std::nullopt;
    }
    T value = queue.front();
    queue.pop_front();
    return value;
}

class MainWindowCloudTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test::trusted_test_ca().ok()) << test::trusted_test_ca().error().toStdString();
    }
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        _portal = std::make_unique<TestPortal>(test::trusted_test_ca().server_configuration());
        ASSERT_TRUE(_portal->start());
        _settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(_dir.filePath("settings.ini"), QSettings::IniFormat));
        _settings->set_language("en");
        _settings->set_portal_url(_portal->portal_url());
        _settings->set_tavelo_token(_portal->token());
        _env.set(API_URL_ENV, _portal->api_url().toUtf8());
        _env.set(CDN_URL_ENV, _portal->cdn_url().toUtf8());
        _portal->add_folder("lessons", "Lessons");
        _portal->add_file("blink", "blink.py", "print('blink')\n");
        _portal->add_file("other", "other.py", "print('other')\n");
    }
    void TearDown() override
    {
        if (_window) {
            _window->close();
            _window.reset();
        }
        set_language(DEFAULT_LANGUAGE);
    }

    MainWindow& make_window()
    {
        MainWindow::Options options;
        options.port_provider = [] { return QList<PortInfo>{}; };
        options.prompts.warning = [this](const QString&, const QString& message) { _asked.append(message); };
        options.prompts.save_discard_cancel = [this](const QString&, const QString&) {
            return pop(_save_choices).value_or(Prompts::SaveChoice::CANCEL);
        };
        options.prompts.yes_no = [this](const QString&, const QString& question) {
            _asked.append(question);
            return pop(_yes).value_or(false);
        };
        options.prompts.save_path = [this](const QString&, const QString& proposed, const QString&) {
            _asked.append(proposed);
            return pop(_local_paths).value_or(QString());
        };
        options.setup_cloud_panel = [this](CloudFilesPanel& panel) {
            CloudFilesPanel::Prompts prompts;
            prompts.text = [this](const QString&, const QString& label, const QString& text) {
                _asked.append(label + text);
                return pop(_names);
            };
            prompts.confirm = [this](const QString&, const QString& question) {
                _asked.append(question);
                return pop(_yes).value_or(false);
            };
            prompts.save_file = [this](const QString&, const QString&) {
                return pop(_local_paths).value_or(QString());
            };
            panel.set_prompts(prompts);
        };
        _window = std::make_unique<MainWindow>(_settings.get(), options);
        _window->resize(1240, 780);
        _window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return entry("blink.py") != nullptr; }, OP_TIMEOUT_MS));
        return *_window;
    }

    CloudFilesPanel* panel() const { return _window->cloud_panel(); }
    QListWidget* list() const { return panel()->findChild<QListWidget*>("CloudList"); }
    QListWidgetItem* entry(const QString& name) const
    {
        for (int i = 0; i < list()->count(); ++i) {
            if (list()->item(i)->text().startsWith(QStringLiteral("📄 ") + name + "  (")) {
                return list()->item(i);
            }
        }
        return nullptr;
    }
    // Opens a cloud file the way the keyboard does: select it, press Enter.
    void press_enter_on(const QString& name) const
    {
        QListWidgetItem* item = entry(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        list()->setCurrentItem(item);
        QTest::keyClick(list(), Qt::Key_Return);
    }
    bool idle() const
    {
        return QTest::qWaitFor([this] { return !panel()->is_busy(); }, OP_TIMEOUT_MS);
    }
    // The files of that name the portal holds now, with their stored bytes.
    QList<QByteArray> stored(const QString& name) const
    {
        QList<QByteArray> contents;
        for (const auto value : _portal->rows()) {
            const QJsonObject row = value.toObject();
            if (row.value("filename").toString() == name) {
                contents.append(_portal->content(row.value("file_id").toString()));
            }
        }
        return contents;
    }
    void type_at_end(const QString& text) const
    {
        _window->editor->moveCursor(QTextCursor::End);
        _window->editor->insertPlainText(text);
    }

    QTemporaryDir _dir;
    test::ScopedEnvironment _env;
    std::unique_ptr<TestPortal> _portal;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<MainWindow> _window;
    std::deque<Prompts::SaveChoice> _save_choices;
    std::deque<bool> _yes;
    std::deque<QString> _local_paths;
    std::deque<QString> _names;
    QStringList _asked;
};

TEST_F(MainWindowCloudTest, OpenEditAndSaveBackChangesTheStoredFile)
{
    MainWindow& w = make_window();
    press_enter_on("blink.py");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.editor->toPlainText() == "print('blink')\n"; }, OP_TIMEOUT_MS));
    EXPECT_EQ(w.editor_origin().kind, EditorOrigin::Kind::CLOUD);
    EXPECT_EQ(w.editor_tab()->text().trimmed(), QStringLiteral("blink.py — cloud"));
    EXPECT_FALSE(w.is_modified());

    type_at_end("print('more')\n");
    ASSERT_TRUE(w.is_modified());
    w.act_save->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.is_modified(); }, OP_TIMEOUT_MS))
        << _asked.join('\n').toStdString();
    ASSERT_TRUE(idle());
    // One blink.py, with the new bytes; the old copy is gone and the editor is tied to the new one.
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('blink')\nprint('more')\n"});
    EXPECT_TRUE(_portal->content("blink").isEmpty());
    EXPECT_NE(w.editor_origin().cloud_id, "blink");
    EXPECT_EQ(w.editor_origin().path, "blink.py");
    EXPECT_TRUE(_asked.isEmpty()) << _asked.join('\n').toStdString();

    // A second save goes to the file the first one made.
    type_at_end("# again\n");
    w.act_save->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.is_modified(); }, OP_TIMEOUT_MS));
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('blink')\nprint('more')\n# again\n"});
}

TEST_F(MainWindowCloudTest, SaveToCloudAsksBeforeReplacingAFileOfThatName)
{
    MainWindow& w = make_window();
    w.editor->setPlainText("print('new')\n");
    QToolButton* save = panel()->findChild<QToolButton*>("CloudSaveProgram");
    ASSERT_TRUE(save->isEnabled());

    // The name exists: the question comes first, and No sends nothing.
    _names = {"blink.py"};
    _yes = {false};
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(_asked.last(), QStringLiteral("A file “blink.py” is already in this folder. Replace it?"));
    EXPECT_FALSE(panel()->is_busy());
    EXPECT_TRUE(_portal->seen("/edu/addFile").isEmpty());
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('blink')\n"});

    // Yes replaces it: still one blink.py, holding the editor's program, which the editor is now tied to.
    _names = {"blink.py"};
    _yes = {true};
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.editor_origin().kind == EditorOrigin::Kind::CLOUD; }, OP_TIMEOUT_MS));
    ASSERT_TRUE(idle());
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('new')\n"});
    EXPECT_FALSE(w.is_modified());

    // A new name asks nothing more and lands in the current folder.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                      list()->visualItemRect(list()->item(0)).center()); // 📁 Lessons
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {},
                       list()->visualItemRect(list()->item(0)).center());
    ASSERT_EQ(panel()->current_folder(), "lessons");
    const int asked = _asked.size();
    _names = {"lesson1.py"};
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.size(), asked + 1); // the name only
    EXPECT_EQ(stored("lesson1.py"), QList<QByteArray>{"print('new')\n"});
    EXPECT_EQ(w.editor_origin().cloud_folder_id, "lessons");
}

// The guard before opening another file chose Save: the open goes on only once the cloud has the text.
// When the save fails the text stays, and saving it on this computer is offered; declined, nothing
// else happens.
TEST_F(MainWindowCloudTest, TheGuardsSaveBackGoesOnOnlyOnceTheCloudAnswered)
{
    MainWindow& w = make_window();
    press_enter_on("blink.py");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.editor_origin().cloud_id == "blink"; }, OP_TIMEOUT_MS));
    type_at_end("x = 1\n");
    const QString edited = w.editor->toPlainText();

    _portal->set_fault("/edu/addFile", TestPortal::Fault::ServerError500, 0, 1);
    _save_choices = {Prompts::SaveChoice::SAVE};
    _yes = {false}; // no local copy either
    press_enter_on("other.py");
    ASSERT_TRUE(QTest::qWaitFor([&] { return _asked.size() == 1; }, OP_TIMEOUT_MS));
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.last(),
              QStringLiteral("Could not save “blink.py” to the cloud: Upload failed: 500 Internal "
                             "Server Error\nThe program is still in the editor. Save it on "
                             "this computer?"));
    EXPECT_EQ(w.editor->toPlainText(), edited);
    EXPECT_TRUE(w.is_modified());
    EXPECT_EQ(w.editor_origin().cloud_id, "blink");

    // Failing again, the learner keeps it on this computer: then the held open goes on.
    _portal->set_fault("/edu/addFile", TestPortal::Fault::ServerError500, 0, 1);
    const QString local = _dir.filePath("blink.py");
    _save_choices = {Prompts::SaveChoice::SAVE};
    _yes = {true};
    _local_paths = {local};
    press_enter_on("other.py");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.editor->toPlainText() == "print('other')\n"; }, OP_TIMEOUT_MS))
        << _asked.join('\n').toStdString();
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), edited);
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('blink')\n"});

    // The save succeeds: the open waits for it, then goes on, and the cloud has the text.
    type_at_end("y = 2\n");
    const QString second = w.editor->toPlainText();
    _save_choices = {Prompts::SaveChoice::SAVE};
    press_enter_on("blink.py");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.editor->toPlainText() == "print('blink')\n"; }, OP_TIMEOUT_MS));
    EXPECT_EQ(stored("other.py"), QList<QByteArray>{second.toUtf8()});
}

TEST_F(MainWindowCloudTest, ClosingWithAnUnsavedCloudFileClosesOnlyOnceItIsSaved)
{
    MainWindow& w = make_window();
    press_enter_on("blink.py");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.editor_origin().cloud_id == "blink"; }, OP_TIMEOUT_MS));
    type_at_end("z = 3\n");
    _save_choices = {Prompts::SaveChoice::SAVE};
    EXPECT_FALSE(w.close()); // held until the cloud answers
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, OP_TIMEOUT_MS));
    EXPECT_EQ(stored("blink.py"), QList<QByteArray>{"print('blink')\nz = 3\n"});
}

} // namespace
} // namespace tavelo
