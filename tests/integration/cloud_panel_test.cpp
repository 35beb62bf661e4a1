// The cloud files panel: signing in and out, browsing and managing files, failures, and what it shows
// while signed out.
#include "support/cloud_ui_fixture.h"

namespace tavelo {
namespace {

using test::CloudUiTest;
using test::OP_TIMEOUT_MS;
using test::random_bytes;
using test::read_file;
using test::TestPortal;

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

// A cloud file's name is whatever somebody typed on the portal: the save dialog starts from its plain
// local file name, never from a path it spells.
TEST_F(CloudUiTest, ADownloadProposesThePlainLocalNameOfTheCloudFile)
{
    _settings->set_tavelo_token(_portal->token());
    const struct
    {
        const char* id;
        QString name;
        QString proposed;
    } cases[] = {{"up", "../../x.py", "x.py"},
                 {"abs", "/tmp/y.py", "y.py"},
                 {"win", "..\\..\\z.py", "z.py"},
                 {"dots", "..", "_"}};
    for (const auto& c : cases) {
        _portal->add_file(c.id, c.name, "x");
    }
    make_panel();
    ASSERT_TRUE(idle());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        _save_paths = {QString()}; // the dialog cancelled: nothing is downloaded
        context_action(QStringLiteral("📄 %1  (1 B)").arg(c.name), "Download…");
        EXPECT_EQ(_asked.last(), c.proposed);
    }
    EXPECT_TRUE(_portal->seen("/get").isEmpty());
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

} // namespace
} // namespace tavelo
