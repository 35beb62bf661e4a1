// The sign-in dialog and the cloud files panel, offscreen, against the loopback test portal. The
// browser is the platform launcher (xdg-open) running a stand-in that fetches the sign-in address with
// the application's HTTP client. The panel's questions are answered by a script instead of modal
// dialogs; everything else is the real widget, its threads and the real client.
#include "ui/cloud_files.h"
#include "ui/dialogs/auth_dialog.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/platform/task.h"
#include "core/settings/app_settings.h"

#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/scoped_environment.h"
#include "support/trusted_test_ca.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace tavelo {
namespace {

using test::TestPortal;

constexpr int OP_TIMEOUT_MS = 30000;

using test::random_bytes;

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CloudUiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(test::trusted_test_ca().ok()) << test::trusted_test_ca().error().toStdString();
    }
    void SetUp() override
    {
        set_language("en");
        ASSERT_TRUE(_dir.isValid());
        _portal = std::make_unique<TestPortal>(test::trusted_test_ca().server_configuration());
        ASSERT_TRUE(_portal->start());
        _settings_path = _dir.filePath("settings.ini");
        _settings =
            std::make_unique<AppSettings>(std::make_unique<QSettings>(_settings_path, QSettings::IniFormat));
        _settings->set_portal_url(_portal->portal_url());
        _account = std::make_unique<CloudAccount>(_settings.get());
        _env.set(API_URL_ENV, _portal->api_url().toUtf8());
        _env.set(CDN_URL_ENV, _portal->cdn_url().toUtf8());
        // The launcher's generic path (no desktop session), which runs BROWSER; the stand-in trusts
        // the test CA through SSL_CERT_FILE as the application would.
        const QString stand_in = QCoreApplication::applicationDirPath() + "/tavelo_test_browser";
        ASSERT_TRUE(QFile::exists(stand_in)) << stand_in.toStdString();
        _env.set("BROWSER", stand_in.toLocal8Bit());
        _env.set("SSL_CERT_FILE", test::trusted_test_ca().ca_cert_path().toLocal8Bit());
        test::without_desktop_session(_env);
    }
    void TearDown() override
    {
        if (_panel) {
            _panel->shutdown();
            _panel.reset();
        }
        set_language(DEFAULT_LANGUAGE);
    }

    // A panel whose questions come from the queues below.
    CloudFilesPanel& make_panel()
    {
        _panel = std::make_unique<CloudFilesPanel>(_settings.get(), _account.get());
        _panel->resize(400, 500);
        _panel->show();
        CloudFilesPanel::Prompts prompts;
        prompts.text = [this](const QString& title, const QString& label, const QString& text) {
            _asked.append(title + "|" + label + "|" + text);
            return pop(_texts);
        };
        prompts.choice = [this](const QString& title, const QString& label, const QStringList& entries) {
            _asked.append(title + "|" + label + "|" + entries.join(","));
            return pop(_choices);
        };
        prompts.open_files = [this](const QString&) { return pop(_files).value_or(QStringList()); };
        prompts.save_file = [this](const QString&, const QString& proposed) {
            _asked.append(proposed);
            return pop(_save_paths).value_or(QString());
        };
        prompts.confirm = [this](const QString& title, const QString& question) {
            _asked.append(title + "|" + question);
            return pop(_confirms).value_or(false);
        };
        _panel->set_prompts(prompts);
        return *_panel;
    }

    template <typename T> static std::optional<T> pop(std::deque<T>& queue)
    {
        if (queue.empty()) {
            return std::nullopt;
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    }

    bool idle() const
    {
        return QTest::qWaitFor([this] { return !_panel->is_busy(); }, OP_TIMEOUT_MS);
    }

    QListWidget* list() const { return _panel->findChild<QListWidget*>("CloudList"); }
    QString crumbs() const { return _panel->findChild<QLabel*>("CloudCrumbs")->text(); }
    QToolButton* button(const char* name) const { return _panel->findChild<QToolButton*>(name); }

    QStringList entries() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i) {
            texts.append(list()->item(i)->text());
        }
        return texts;
    }
    QListWidgetItem* entry(const QString& text) const
    {
        for (int i = 0; i < list()->count(); ++i) {
            if (list()->item(i)->text() == text) {
                return list()->item(i);
            }
        }
        return nullptr;
    }
    void double_click(const QString& text) const
    {
        QListWidgetItem* item = entry(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        const QPoint center = list()->visualItemRect(item).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, center);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, center);
    }
    // Triggers the context menu entry `action` on the list entry `text`, as the popup offers it.
    void context_action(const QString& text, const QString& action) const
    {
        QListWidgetItem* item = entry(text);
        ASSERT_NE(item, nullptr) << text.toStdString();
        const std::unique_ptr<QMenu> menu = _panel->make_context_menu(list()->visualItemRect(item).center());
        for (QAction* candidate : menu->actions()) {
            if (candidate->text() == action) {
                candidate->trigger();
                return;
            }
        }
        FAIL() << "no menu entry " << action.toStdString();
    }
    QString row_parent(const QString& name) const
    {
        for (const auto value : _portal->rows()) {
            if (value.toObject().value("filename").toString() == name) {
                return value.toObject().value("parent_id").toString();
            }
        }
        return "<absent>";
    }
    QString write_file(const QString& name, const QByteArray& content) const
    {
        QFile file(_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    QTemporaryDir _dir;
    test::ScopedEnvironment _env;
    std::unique_ptr<TestPortal> _portal;
    QString _settings_path;
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<CloudAccount> _account;
    std::unique_ptr<CloudFilesPanel> _panel;
    std::deque<QString> _texts;
    std::deque<int> _choices;
    std::deque<QStringList> _files;
    std::deque<QString> _save_paths;
    std::deque<bool> _confirms;
    QStringList _asked;
};

TEST_F(CloudUiTest, SignInBrowseManageAndSignOut)
{
    _portal->add_folder("docs", "Docs");
    _portal->add_file("inside", "a.txt", "aaa", "docs");
    _portal->add_file("top", "root.txt", QByteArray(1536, 'r'));
    CloudFilesPanel& panel = make_panel();
    EXPECT_EQ(entries(), QStringList{"Sign in to Tavelo to see your files"});
    EXPECT_FALSE(button("CloudRefresh")->isEnabled());
    EXPECT_FALSE(button("CloudUpload")->isEnabled());

    QSignalSpy account(_account.get(), &CloudAccount::changed);
    QSignalSpy status(&panel, &CloudFilesPanel::status_message);
    QSignalSpy errors(&panel, &CloudFilesPanel::error);
    panel.sign_in(); // the modal sign-in dialog ends once the stand-in browser has been sent back
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.size() == 1; }, OP_TIMEOUT_MS))
        << errors.value(0).value(0).toString().toStdString();
    ASSERT_TRUE(idle());
    EXPECT_EQ(_settings->tavelo_token(), _portal->token());
    EXPECT_EQ(_settings->tavelo_login(), "maria@example.org");
    EXPECT_EQ(_settings->tavelo_name(), QStringLiteral("Иванова Мария"));
    EXPECT_EQ(_settings->tavelo_avatar(), "avatar-1");
    EXPECT_EQ(_settings->tavelo_user_id(), "4242");
    EXPECT_FALSE(read_file(_settings_path).contains(_portal->token().toUtf8()));
    EXPECT_EQ(status.value(0).value(0).toString(), "Signing in to Tavelo…");
    EXPECT_EQ(status.value(1).value(0).toString(), "Signed in to Tavelo");
    EXPECT_EQ(status.value(2).value(0).toString(), "Loading file list…");

    EXPECT_EQ(crumbs(), "My files");
    EXPECT_EQ(entries(), (QStringList{"📁 Docs", "📄 root.txt  (1.5 KB)"}));
    EXPECT_TRUE(button("CloudRefresh")->isEnabled());
    double_click("📁 Docs");
    EXPECT_EQ(crumbs(), "My files / Docs");
    EXPECT_EQ(entries(), QStringList{"📄 a.txt  (3 B)"});
    QTest::mouseClick(button("CloudUp"), Qt::LeftButton);
    EXPECT_EQ(crumbs(), "My files");

    _texts = {"  Новая  "};
    QTest::mouseClick(button("CloudNewFolder"), Qt::LeftButton);
    EXPECT_TRUE(panel.is_busy());
    EXPECT_FALSE(list()->isEnabled());
    ASSERT_TRUE(idle());
    EXPECT_EQ(entries(), (QStringList{"📁 Docs", "📁 Новая", "📄 root.txt  (1.5 KB)"}));

    const QByteArray big = random_bytes(8 * 1024 * 1024 + 100);
    const QString big_path = write_file("big.bin", big);
    const QString small_path = write_file("small.py", "print('hi')\n");
    _files = {{big_path, small_path}};
    QTest::mouseClick(button("CloudUpload"), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(_portal->seen("/edu/addFile").size(), 3); // two chunks and one
    EXPECT_TRUE(entry("📄 big.bin  (8.0 MB)"));
    EXPECT_TRUE(entry("📄 small.py  (12 B)"));

    const QString saved = _dir.filePath("downloaded.bin");
    _save_paths = {saved};
    context_action("📄 big.bin  (8.0 MB)", "Download…");
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.last(), "big.bin");
    EXPECT_EQ(status.last().value(0).toString(), "Downloaded: " + saved);
    EXPECT_EQ(read_file(saved), big);

    _texts = {"renamed.py"};
    context_action("📄 small.py  (12 B)", "Rename");
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.last(), "Rename|New name:|small.py");
    EXPECT_TRUE(entry("📄 renamed.py  (12 B)"));

    _choices = {2}; // My files, Docs, Новая
    context_action("📄 renamed.py  (12 B)", "Move");
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.last(), QStringLiteral("Move|Move to folder:|My files,Docs,Новая"));
    EXPECT_FALSE(entry("📄 renamed.py  (12 B)"));
    const QString new_folder_id = row_parent("renamed.py");
    EXPECT_NE(new_folder_id, "");
    double_click("📁 Новая");
    EXPECT_EQ(entries(), QStringList{"📄 renamed.py  (12 B)"});
    QTest::mouseClick(button("CloudUp"), Qt::LeftButton);

    _confirms = {true};
    context_action("📁 Новая", "Delete");
    ASSERT_TRUE(idle());
    EXPECT_EQ(_asked.last(), QStringLiteral("Delete|Delete folder “Новая” and all its contents?"));
    EXPECT_FALSE(entry("📁 Новая"));
    EXPECT_EQ(row_parent("renamed.py"), "<absent>");
    EXPECT_EQ(errors.size(), 0);

    panel.sign_out();
    EXPECT_EQ(account.size(), 2);
    EXPECT_EQ(status.last().value(0).toString(), "Signed out of Tavelo");
    EXPECT_EQ(_settings->tavelo_token(), QString());
    EXPECT_EQ(_settings->tavelo_login(), QString());
    EXPECT_EQ(_settings->portal_url(), _portal->portal_url());
    EXPECT_EQ(entries(), QStringList{"Sign in to Tavelo to see your files"});
    EXPECT_EQ(crumbs(), "My files");
    EXPECT_FALSE(button("CloudNewFolder")->isEnabled());
}

TEST_F(CloudUiTest, ASavedTokenLoadsAtOnceAndPromptsThatChangeNothingSendNothing)
{
    _settings->set_tavelo_token(_portal->token());
    _portal->add_folder("a", "same");
    _portal->add_folder("b", "same");
    _portal->add_folder("c", "child", "a");
    _portal->add_file("f", "f.txt", "x", "a");
    CloudFilesPanel& panel = make_panel();
    // While the first listing loads: the empty entry, disabled.
    EXPECT_EQ(entries(), QStringList{"Folder is empty"});
    EXPECT_FALSE(list()->isEnabled());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(list()->isEnabled());
    EXPECT_EQ(entries(), (QStringList{"📁 same", "📁 same"}));

    const int edits = _portal->seen("/edu/cloud/editItems").size();
    // Informational entries and cancelled or unchanged answers do nothing.
    double_click("📁 same");
    ASSERT_EQ(panel.current_folder(), "a");
    _texts = {" f.txt ", "   "};
    context_action("📄 f.txt  (1 B)", "Rename");
    context_action("📄 f.txt  (1 B)", "Rename");
    _choices = {2}; // My files, child, same (a, which already holds f), same (b)
    context_action("📄 f.txt  (1 B)", "Move");
    EXPECT_EQ(_asked.last(), "Move|Move to folder:|My files,child,same,same");
    _confirms = {false};
    context_action("📄 f.txt  (1 B)", "Delete");
    EXPECT_EQ(_asked.last(), QStringLiteral("Delete|Delete file “f.txt”?"));
    EXPECT_FALSE(panel.is_busy());
    EXPECT_EQ(_portal->seen("/edu/cloud/editItems").size(), edits);

    // Moving a folder never offers itself or what is below it; the second "same" is its own target.
    QTest::mouseClick(button("CloudUp"), Qt::LeftButton);
    _choices = {1};
    context_action(entries().first(), "Move");
    EXPECT_EQ(_asked.last(), "Move|Move to folder:|My files,same");
    ASSERT_TRUE(idle());
    EXPECT_EQ(_portal->seen("/edu/cloud/editItems").last().request.body,
              R"({"itemsToMove":[{"file_id":"a","parent_id":"b"}]})");

    // After a reload that no longer holds the current folder, the root is shown.
    double_click("📁 same");
    double_click("📁 same");
    ASSERT_EQ(panel.current_folder(), "a");
    _portal->set_raw_rows({});
    QTest::mouseClick(button("CloudRefresh"), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(panel.current_folder(), QString());
    EXPECT_EQ(crumbs(), "My files");
    EXPECT_EQ(entries(), QStringList{"Folder is empty"});
    double_click("Folder is empty");
    EXPECT_FALSE(panel.is_busy());
}

TEST_F(CloudUiTest, FailuresReachTheErrorSignalAndLeaveStateAsItWas)
{
    _settings->set_tavelo_token(_portal->token());
    CloudFilesPanel& panel = make_panel();
    ASSERT_TRUE(idle());
    QSignalSpy errors(&panel, &CloudFilesPanel::error);

    // The second file's upload fails: the first stays uploaded.
    _portal->set_fault("/edu/addFile", TestPortal::Fault::ServerError500, 1);
    _files = {{write_file("one.txt", "1"), write_file("two.txt", "2")}};
    QTest::mouseClick(button("CloudUpload"), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.last().value(0).toString(), QStringLiteral("Upload failed: 500 Internal Server Error"));
    EXPECT_NE(row_parent("one.txt"), "<absent>");
    EXPECT_EQ(row_parent("two.txt"), "<absent>");
    EXPECT_TRUE(button("CloudUpload")->isEnabled());
    QTest::mouseClick(button("CloudRefresh"), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_EQ(entries(), QStringList{"📄 one.txt  (1 B)"});

    // A sign-in whose profile call fails stores nothing and stays as it was.
    panel.sign_out();
    QSignalSpy account(_account.get(), &CloudAccount::changed);
    _portal->set_fault("/client/getMe", TestPortal::Fault::ServerError500);
    panel.sign_in();
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 2; }, OP_TIMEOUT_MS));
    EXPECT_EQ(errors.last().value(0).toString(), QStringLiteral("Network error: 500 Internal Server Error"));
    EXPECT_EQ(account.size(), 0);
    EXPECT_EQ(_settings->tavelo_token(), QString());
    EXPECT_FALSE(panel.is_signed_in());

    // A portal that sends the browser back without a token: no result, nothing shown or stored.
    _portal->set_sign_in(TestPortal::SignIn::NoToken);
    panel.sign_in();
    EXPECT_FALSE(panel.is_busy());
    EXPECT_EQ(errors.size(), 2);
    EXPECT_FALSE(panel.is_signed_in());

    // A refused saved token shows as the listing's error.
    _settings->set_tavelo_token("stale-token");
    CloudFilesPanel& stale = make_panel();
    QSignalSpy stale_errors(&stale, &CloudFilesPanel::error);
    ASSERT_TRUE(idle());
    ASSERT_EQ(stale_errors.size(), 1);
    // The portal's own words, as it sent them.
    EXPECT_EQ(stale_errors.last().value(0).toString(), QStringLiteral("Требуется вход"));
}

// The interface in English words real failures of the portal in English, each said once; in Russian,
// in the Russian wording.
TEST_F(CloudUiTest, FailuresReadInTheInterfaceLanguage)
{
    _settings->set_tavelo_token(_portal->token());
    _portal->add_file("f", "f.txt", "x");
    CloudFilesPanel& panel = make_panel();
    ASSERT_TRUE(idle());
    QSignalSpy errors(&panel, &CloudFilesPanel::error);
    struct Case
    {
        const char* language;
        TestPortal::Fault fault;
        QString expected;
    };
    const Case cases[] = {
        {"en", TestPortal::Fault::ServerError500, "Network error: 500 Internal Server Error"},
        {"en", TestPortal::Fault::JsonArray, "Invalid server reply: the reply is not a JSON object"},
        {"ru", TestPortal::Fault::JsonArray,
         QStringLiteral("Некорректный ответ сервера: ответ не является объектом JSON")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        set_language(c.language);
        _portal->set_fault("/edu/cloud/getItems", c.fault, 0, 1);
        const int before = errors.size();
        QTest::mouseClick(button("CloudRefresh"), Qt::LeftButton);
        ASSERT_TRUE(idle());
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.last().value(0).toString(), c.expected);
    }
    // A file's size follows the language too.
    set_language("en");
    EXPECT_EQ(entries(), QStringList{"📄 f.txt  (1 B)"});
    set_language("ru");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("📄 f.txt  (1 Б)")});
}

TEST_F(CloudUiTest, ShutdownWhileAnOperationStallsAbortsItsTransfer)
{
    _settings->set_tavelo_token(_portal->token());
    CloudFilesPanel& panel = make_panel();
    ASSERT_TRUE(idle());
    const int running_before = running_task_count();
    _portal->set_fault("/edu/cloud/getItems", TestPortal::Fault::StallMidBody);
    QSignalSpy errors(&panel, &CloudFilesPanel::error);
    QTest::mouseClick(button("CloudRefresh"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return _portal->seen("/edu/cloud/getItems").size() == 2; }, OP_TIMEOUT_MS));
    ASSERT_TRUE(panel.is_busy());
    EXPECT_EQ(running_task_count(), running_before + 1);

    // The stalled reply never ends by itself (the portal keeps the connection open): shutting down
    // aborts the transfer, so nothing is left running, and its failure is not reported.
    panel.shutdown();
    EXPECT_EQ(running_task_count(), running_before);
    EXPECT_FALSE(panel.is_busy());
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 0);
}

// Signed out, every button that needs an account is disabled and says why; the hint wraps instead of
// hiding behind a scroll bar.
TEST_F(CloudUiTest, SignedOutActionsAreDisabledWithTheirReason)
{
    make_panel();
    for (const char* name :
         {"CloudUp", "CloudNewFolder", "CloudUpload", "CloudSaveProgram", "CloudRefresh"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(button(name)->isEnabled());
        EXPECT_TRUE(button(name)->toolTip().endsWith("\nAvailable once you sign in to Tavelo"))
            << button(name)->toolTip().toStdString();
    }
    EXPECT_EQ(button("CloudNewFolder")->toolTip(), "New folder\nAvailable once you sign in to Tavelo");
    // In a narrow panel the hint takes as many lines as it needs, and no horizontal scroll bar; also
    // with the theme's padded entries.
    _panel->setStyleSheet(DARK_QSS);
    _panel->resize(150, 500);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return list()->visualItemRect(list()->item(0)).height() >= 2 * list()->fontMetrics().height();
        },
        OP_TIMEOUT_MS));
    EXPECT_LE(list()->visualItemRect(list()->item(0)).width(), list()->viewport()->width());
    EXPECT_FALSE(list()->horizontalScrollBar()->isVisible());

    _settings->set_tavelo_token(_portal->token());
    _account->sign_in(_portal->token(), CloudProfile{}, QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("CloudSaveProgram")->isEnabled(); }, OP_TIMEOUT_MS));
    EXPECT_EQ(button("CloudNewFolder")->toolTip(), "New folder");
}

// Long folder names are shortened in the path line, which keeps the current folder in view; the
// tooltip has the whole path.
TEST_F(CloudUiTest, LongFolderNamesInThePathAreShortenedWithTheWholePathInTheTooltip)
{
    _settings->set_tavelo_token(_portal->token());
    const QString long_name = "Lessons of the autumn term, robotics club";
    _portal->add_folder("long", long_name);
    _portal->add_folder("inner", "Blink", "long");
    CloudFilesPanel& panel = make_panel();
    ASSERT_TRUE(idle());
    double_click(QStringLiteral("📁 ") + long_name);
    double_click(QStringLiteral("📁 Blink"));
    ASSERT_EQ(panel.current_folder(), "inner");
    EXPECT_TRUE(crumbs().endsWith(QStringLiteral("… / Blink"))) << crumbs().toStdString();
    EXPECT_FALSE(crumbs().contains(long_name));
    EXPECT_EQ(_panel->findChild<QLabel*>("CloudCrumbs")->toolTip(), "My files / " + long_name + " / Blink");
    // Narrower than the line: what does not fit goes from the left, the current folder stays.
    _panel->resize(120, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return crumbs().startsWith(QStringLiteral("…")); }, OP_TIMEOUT_MS));
    EXPECT_TRUE(crumbs().endsWith("Blink")) << crumbs().toStdString();
    QTest::mouseClick(button("CloudUp"), Qt::LeftButton);
    QTest::mouseClick(button("CloudUp"), Qt::LeftButton);
    EXPECT_EQ(_panel->findChild<QLabel*>("CloudCrumbs")->toolTip(), QString());
}

// A file that is not UTF-8 text, or is larger than the editor takes, is not opened: the panel says
// why and offers the download, which the learner may take. A large one is not fetched to find out.
TEST_F(CloudUiTest, FilesTheEditorCannotTakeAreOfferedForDownload)
{
    _settings->set_tavelo_token(_portal->token());
    _portal->add_file("bin", "photo.jpg", QByteArray::fromHex("ffd8ffe000104a464946"));
    _portal->add_file("big", "log.txt", QByteArray(CloudFilesPanel::MAX_EDITOR_BYTES + 1, 'a'));
    _portal->add_file("ok", "main.py", QByteArray("print('привет')\n"));
    CloudFilesPanel& panel = make_panel();
    ASSERT_TRUE(idle());
    QSignalSpy opened(&panel, &CloudFilesPanel::file_opened);

    const QString saved = _dir.filePath("photo.jpg");
    _confirms = {true};
    _save_paths = {saved};
    context_action("📄 photo.jpg  (10 B)", "Open");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(_asked.contains(QStringLiteral(
        "Open|“photo.jpg” is not UTF-8 text, so the editor cannot open it. Download it to this "
        "computer?")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(read_file(saved), QByteArray::fromHex("ffd8ffe000104a464946"));

    const int fetched = _portal->seen("/get").size();
    _confirms = {false};
    double_click("📄 log.txt  (1.0 MB)");
    EXPECT_EQ(_asked.last(), QStringLiteral("Open|“log.txt” is too large for the editor (1.0 MB; files up to "
                                            "1.0 MB open). Download it to this computer?"));
    EXPECT_EQ(_portal->seen("/get").size(), fetched);
    EXPECT_EQ(opened.size(), 0);

    double_click("📄 main.py  (22 B)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, OP_TIMEOUT_MS));
    EXPECT_EQ(opened.last().value(0).value<CloudItem>().file_id, "ok");
    EXPECT_EQ(opened.last().value(1).toString(), QStringLiteral("print('привет')\n"));
}

// The sign-in dialog on its own.
class SsoDialogTest : public CloudUiTest
{
protected:
    // Runs `inspect` on the open dialog once its modal loop runs, then presses Cancel.
    std::optional<SsoResult> run_and_cancel(const QString& portal,
                                            std::function<void(TaveloSsoDialog&)> inspect)
    {
        QTimer::singleShot(0, [inspect] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<TaveloSsoDialog*>(widget);
                if (dialog && dialog->isVisible()) {
                    inspect(*dialog);
                    auto* box = dialog->findChild<QDialogButtonBox*>();
                    QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                    return;
                }
            }
            ADD_FAILURE() << "no sign-in dialog open";
        });
        return TaveloSsoDialog::get_token(nullptr, portal);
    }

    static QString hint_of(TaveloSsoDialog& dialog)
    {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->wordWrap()) {
                return label->text();
            }
        }
        return {};
    }
    // Waits (bounded) until the opener has answered and the hint says what became of it.
    static QString settled_hint(TaveloSsoDialog& dialog)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return hint_of(dialog) != "Opening Tavelo in your browser…"; },
                                    OP_TIMEOUT_MS));
        return hint_of(dialog);
    }

    // Visits the loopback start address the dialog shows, as the browser would; returns where it
    // redirects to (empty when it does not).
    static QUrl follow_start(const QString& address)
    {
        const QUrl start(address);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(start.port()));
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write("GET " + start.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
        if (!answer.startsWith("HTTP/1.0 302")) {
            return {};
        }
        const qsizetype at = answer.indexOf("\r\nLocation: ");
        const qsizetype end = answer.indexOf("\r\n", at + 2);
        return at < 0 ? QUrl() : QUrl::fromEncoded(answer.mid(at + 12, end - at - 12));
    }
};

TEST_F(SsoDialogTest, CancelClosesAtOnceAndClosesTheLoopbackPort)
{
    _env.set("BROWSER", "true"); // a browser that goes nowhere
    QString address;
    QStringList texts;
    const std::optional<SsoResult> result = run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        auto* field = dialog.findChild<QLineEdit*>();
        address = field->text();
        EXPECT_EQ(field->cursorPosition(), 0);
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_EQ(dialog.windowTitle(), "Sign in to Tavelo");
        EXPECT_GE(dialog.minimumWidth(), 430);
        settled_hint(dialog);
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
    });
    EXPECT_FALSE(result);
    // The loopback start address, which carries no state of the sign-in.
    EXPECT_TRUE(address.startsWith("http://127.0.0.1:")) << address.toStdString();
    EXPECT_TRUE(QUrl(address).path().startsWith("/start/")) << address.toStdString();
    EXPECT_TRUE(texts.contains("Sign in on the Tavelo website"));
    EXPECT_TRUE(
        texts.contains("We opened Tavelo in your browser. Sign in there and the app will pick it up. No "
                       "password is typed into the app."));
    EXPECT_TRUE(texts.contains("Open the browser again"));
    EXPECT_TRUE(texts.contains("Cancel"));

    const int port = QUrl(address).port();
    ASSERT_GT(port, 0);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_FALSE(socket.waitForConnected(3000)) << "the loopback port is still open: " << port;
}

TEST_F(SsoDialogTest, WithoutABrowserTheHintSaysSoAndTheAddressStaysForCopying)
{
    QTemporaryDir empty_path;
    _env.set("PATH", empty_path.path().toLocal8Bit()); // no xdg-open to be found
    QString hint;
    QString address;
    QUrl redirected;
    run_and_cancel(_portal->portal_url(), [&](TaveloSsoDialog& dialog) {
        hint = settled_hint(dialog);
        address = dialog.findChild<QLineEdit*>()->text();
        EXPECT_EQ(dialog.findChild<QLineEdit*>()->cursorPosition(), 0);
        EXPECT_EQ(_portal->seen("/lk/auth.php").size(), 0);
        // Copied into a browser by hand, the address leads to the portal's sign-in page.
        redirected = follow_start(address);
    });
    EXPECT_EQ(hint, "The browser did not open. Copy the address below and open it manually.");
    EXPECT_TRUE(address.startsWith("http://127.0.0.1:")) << address.toStdString();
    EXPECT_TRUE(
        redirected.toString(QUrl::FullyEncoded).startsWith(_portal->portal_url() + "/lk/auth.php?return="))
        << redirected.toString().toStdString();
}

// An opener that exits with an error is reported as soon as it ends: the dialog never claims that it
// opened the browser, and it counts down the time it will still wait.
TEST_F(SsoDialogTest, AFailingOpenerIsReportedAndTheWaitCountsDown)
{
    _env.set("BROWSER", "false"); // xdg-open runs it, it fails, and xdg-open exits with an error
    QStringList hints;
    QString first_countdown;
    QString later_countdown;
    run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        const QLabel* countdown = dialog.findChild<QLabel*>("SsoCountdown");
        ASSERT_NE(countdown, nullptr);
        first_countdown = countdown->text();
        hints.append(hint_of(dialog));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (hint_of(dialog) != hints.last()) {
                    hints.append(hint_of(dialog));
                }
                return hints.last() != "Opening Tavelo in your browser…";
            },
            OP_TIMEOUT_MS));
        EXPECT_TRUE(QTest::qWaitFor([&] { return countdown->text() != first_countdown; }, OP_TIMEOUT_MS));
        later_countdown = countdown->text();
        EXPECT_TRUE(dialog.isVisible());
    });
    EXPECT_EQ(hints, (QStringList{"Opening Tavelo in your browser…",
                                  "The browser did not open. Copy the address below and open it manually."}));
    EXPECT_EQ(first_countdown, "Waiting for the sign-in: 5:00 left");
    EXPECT_TRUE(
        QRegularExpression("^Waiting for the sign-in: 4:5\\d left$").match(later_countdown).hasMatch())
        << later_countdown.toStdString();
}

TEST_F(SsoDialogTest, ALanguageSwitchRetranslatesTheOpenDialogAndKeepsItsHint)
{
    QTemporaryDir empty_path;
    _env.set("PATH", empty_path.path().toLocal8Bit()); // no browser: the hint says so
    QStringList texts;
    QString address_before;
    QString address_after;
    run_and_cancel(_portal->portal_url(), [&](TaveloSsoDialog& dialog) {
        address_before = dialog.findChild<QLineEdit*>()->text();
        settled_hint(dialog);
        set_language("ru");
        texts.append(dialog.windowTitle());
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
        address_after = dialog.findChild<QLineEdit*>()->text();
    });
    ASSERT_EQ(texts.size(), 6);
    EXPECT_TRUE(texts[3].startsWith(QStringLiteral("Ждём вход ещё "))) << texts[3].toStdString();
    texts.removeAt(3);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Вход в Tavelo"), QStringLiteral("Войдите на сайте Tavelo"),
                                  QStringLiteral("Браузер не открылся сам. Скопируйте адрес ниже и откройте "
                                                 "его вручную."),
                                  QStringLiteral("Открыть браузер ещё раз"), QStringLiteral("Отмена")}));
    EXPECT_EQ(address_after, address_before);
}

TEST_F(SsoDialogTest, ACallbackArrivingWhileTheDialogClosesSignsNobodyIn)
{
    _env.set("BROWSER", "true");
    QByteArray answer;
    const std::optional<SsoResult> result = run_and_cancel(QString(), [&](TaveloSsoDialog& dialog) {
        // The callback is served on the flow's own thread; its result reaches the dialog only after
        // this slot, in which Cancel is pressed.
        const QUrl portal = follow_start(dialog.findChild<QLineEdit*>()->text());
        const QString auth = QUrl::fromPercentEncoding(portal.toString(QUrl::FullyEncoded).toLatin1());
        const QUrl back(auth.section(QStringLiteral("return="), 1));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(back.port()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("GET /sso?" + back.query(QUrl::FullyEncoded).toLatin1() +
                     "&sso_token=late HTTP/1.1\r\n\r\n");
        while (socket.waitForReadyRead(5000)) {
            answer += socket.readAll();
        }
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.0 200")) << answer.left(80).toStdString();
    EXPECT_FALSE(result);
    QCoreApplication::processEvents(); // the waiter's late report
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<TaveloSsoDialog*>(widget) && widget->isVisible());
    }
}

} // namespace
} // namespace tavelo
