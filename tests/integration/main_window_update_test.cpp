// The window's update menu and its automatic check against the loopback update server. Questions and
// warnings go to the window's prompts, which the test answers.
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/settings/app_settings.h"
#include "core/update/update_platform.h"
#include "ui/main_window.h"
#include "ui/repl_console.h"

#include "support/update_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::UpdateServer;
using Endpoint = UpdateServer::Endpoint;

constexpr int WAIT_MS = 15000;
const QString ASSET = QStringLiteral("tavelo-studio-0.2.8-linux.tar.gz");

// Each test starts with a fresh settings file in Russian, pointed at the loopback update server,
// which offers version 0.2.8 with ASSET as its download.
class MainWindowUpdateTest : public test::UpdateServerTest
{
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        // These variables are cleared so that only the URL stored in the settings below decides
        // where the window looks for updates.
        for (const char* name : {UPDATE_URL_ENV, UPDATE_CHANNEL_ENV, UPDATE_REPO_ENV}) {
            qunsetenv(name);
        }
        // QDir::tempPath follows TMPDIR on Unix, so temporary files the update code makes land in
        // the test's own folder. The previous value is kept so TearDown can put it back.
        _saved_tmpdir = qgetenv("TMPDIR");
        QDir().mkpath(_dir.filePath("tmp"));
        qputenv("TMPDIR", QFile::encodeName(_dir.filePath("tmp")));
        _settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(_dir.filePath("settings.ini"), QSettings::IniFormat));
        // Every expected message and menu text in these tests is Russian, so the language is set
        // before any window exists.
        _settings->set_language("ru");
        _settings->set_update_url(_server->manifest_base().toString());
        // Not an archive: a Yes here could never stage anything over the test's own folder.
        serve_bytes(ASSET, "not an archive");
        _server->offer("0.2.8", ASSET);
    }
    // The window is destroyed first so that nothing it started outlives the platform flags. Both
    // flags are reset so the next test starts from an unpackaged build that cannot update itself.
    void TearDown() override
    {
        _window.reset();
        set_self_update_supported(false);
        set_system_package(false);
        qputenv("TMPDIR", _saved_tmpdir);
    }

    // The window gets no serial ports. Its warnings and questions are recorded instead of shown.
    MainWindow& make_window()
    {
        MainWindow::Options options;
        options.port_provider = [] { return QList<PortInfo>(); };
        options.prompts.warning = [this](const QString&, const QString& message) {
            _warnings.append(message);
        };
        // The title and question are stored as "title|question" so one comparison checks both. The
        // answer is always No, so a ready update never restarts the test process.
        options.prompts.yes_no = [this](const QString& title, const QString& question) {
            _questions.append(title + u'|' + question);
            return false;
        };
        _window = std::make_unique<MainWindow>(_settings.get(), options);
        return *_window;
    }

    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<MainWindow> _window;
    QStringList _warnings;
    QStringList _questions;
    QByteArray _saved_tmpdir;
};

TEST_F(MainWindowUpdateTest, GearMenuOffersTheCheckAndAnUnpackagedBuildSaysItCannotUpdate)
{
    MainWindow& window = make_window();
    const QList<QAction*> entries = window.gear_menu()->actions();
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0], window.act_settings);
    EXPECT_EQ(entries[1], window.act_check_update);
    EXPECT_EQ(window.act_check_update->text(), "Проверить обновления…");

    // In an unpackaged build the check ends with one warning before any request is made. The
    // warning is compared through tr so it follows the same translation.
    window.act_check_update->trigger();
    EXPECT_EQ(_warnings, QStringList{tr("update.unavailable")});
    EXPECT_TRUE(_server->requests().isEmpty());
}

TEST_F(MainWindowUpdateTest, AutomaticCheckShowsTheDownloadAndAsksBeforeRestarting)
{
    // This is set before the window is built, so the automatic check it starts sees a build that
    // may update itself.
    set_self_update_supported(true);
    MainWindow& window = make_window();
    // The restart question comes only after the download has finished, so waiting for it also
    // waits for the whole check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_questions.isEmpty(); }, WAIT_MS));
    EXPECT_EQ(_questions.front(), "Обновление готово|Версия 0.2.8 загружена. Перезапустить приложение и "
                                  "обновиться сейчас?");
    EXPECT_TRUE(window.console->console_text().contains("Загрузка обновления до версии 0.2.8…"));
    EXPECT_TRUE(_warnings.isEmpty());
}

TEST_F(MainWindowUpdateTest, WithAutomaticUpdatesOffOnlyTheMenuChecks)
{
    set_self_update_supported(true);
    // The window reads this at start; with it off, no check is scheduled.
    _settings->set_auto_update(false);
    MainWindow& window = make_window();
    // The automatic check would have asked 1.5 s after start.
    EXPECT_FALSE(QTest::qWaitFor([&] { return _server->count(Endpoint::Manifest) > 0; },
                                 MainWindow::UPDATE_CHECK_DELAY_MS + 1000));
    window.act_check_update->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_questions.isEmpty(); }, WAIT_MS));
    // Exactly one manifest request shows that the menu fetched it once and no automatic check ran
    // alongside.
    EXPECT_EQ(_server->count(Endpoint::Manifest), 1);
}

TEST_F(MainWindowUpdateTest, AnInstalledSystemPackageOnlySaysWhereTheNewVersionIs)
{
    // With a system package, a newer version is only reported: one warning, repeated in the
    // console, and no question.
    set_system_package(true);
    _settings->set_auto_update(false);
    MainWindow& window = make_window();
    window.act_check_update->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_warnings.isEmpty(); }, WAIT_MS));
    const QString said = "Вышла версия 0.2.8. Обновите пакет tavelo-studio менеджером пакетов или скачайте "
                         "новый пакет: https://github.com/tavelo-edu/tavelo-studio/releases/latest";
    EXPECT_EQ(_warnings, QStringList{said});
    EXPECT_TRUE(window.console->console_text().contains(said));
    // The package manager replaces the files: nothing is downloaded, nothing asked.
    EXPECT_EQ(_server->count(Endpoint::Payload), 0);
    EXPECT_TRUE(_questions.isEmpty());
}

} // namespace
} // namespace tavelo
