// The window's self-update wiring against the loopback update server: checks, the background
// download, the restart question and what the user is shown.
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/platform/task.h"
#include "core/settings/app_settings.h"
#include "core/update/update_platform.h"
#include "core/update/update_version.h"
#include "ui/update_controller.h"

#include "support/update_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

using test::UpdateServer;
using Endpoint = UpdateServer::Endpoint;
using Fault = UpdateServer::Fault;

// Upper bound for every wait on the server or the controller; each wait returns as soon as its
// condition holds, so the bound only matters when a test fails.
constexpr int SIGNAL_TIMEOUT_MS = 15000;
// The file the loopback server offers as version 0.2.8; the download and staging tests expect that
// version in their messages.
const QString ASSET = QStringLiteral("tavelo-studio-0.2.8-linux.tar.gz");

// Gives each test fresh settings that point at the loopback server, one offered update, and a
// controller whose restart question is recorded in _questions and answered from _answer instead of
// being shown.
class UpdateUiTest : public test::UpdateServerTest
{
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        // Clears the update environment variables so the shell running the tests cannot override
        // the settings made below.
        for (const char* name : {UPDATE_URL_ENV, UPDATE_CHANNEL_ENV, UPDATE_REPO_ENV}) {
            qunsetenv(name);
        }
        // Messages are compared as English text, so the language is set before any controller
        // exists; TearDown sets it back to "ru".
        set_language("en");
        // Downloads and staging folders land in the test's own folder.
        _saved_tmpdir = qgetenv("TMPDIR");
        QDir().mkpath(_dir.filePath("tmp"));
        // QDir::tempPath follows TMPDIR on Unix, and the download tests look there for leftover
        // folders.
        qputenv("TMPDIR", QFile::encodeName(_dir.filePath("tmp")));
        _settings = std::make_unique<AppSettings>(
            std::make_unique<QSettings>(_dir.filePath("settings.ini"), QSettings::IniFormat));
        // The manifest is read from the loopback server, so every check in these tests reaches
        // only this process.
        _settings->set_update_url(_server->manifest_base().toString());
        _settings->set_update_repo("");
        // Not a real archive: staging it fails before any apply script is written, so a Yes in this
        // process can never replace the test's own folder.
        serve_bytes(ASSET, "not an archive");
        _server->offer("0.2.8", ASSET);
        // Made after the settings are complete; set_ask swaps the modal question for a lambda that
        // stores "title|text" and returns _answer, which starts as false, meaning No.
        _controller = std::make_unique<UpdateController>(_settings.get(), nullptr);
        _controller->set_ask([this](const QString& title, const QString& text) {
            _questions.append(title + u'|' + text);
            return _answer;
        });
        // With support off, a manual check only warns "update.unavailable" (first test), so every
        // other test needs it on.
        set_self_update_supported(true);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: controller, support flag, language, then TMPDIR.
        _controller.reset();
        set_self_update_supported(false);
        set_language("ru");
        qputenv("TMPDIR", _saved_tmpdir);
    }

    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<UpdateController> _controller;
    // Every restart question asked, as "title|text", in order.
    QStringList _questions;
    // The answer to each recorded question; false declines, so the process keeps running.
    bool _answer = false;
    QByteArray _saved_tmpdir;
};

TEST_F(UpdateUiTest, UnavailableIsShownOnlyToAManualCheck)
{
    QSignalSpy warnings(_controller.get(), &UpdateController::warning);
    set_self_update_supported(false);
    _controller->auto_check();
    _controller->check_updates(false);
    // Neither the automatic check nor the quiet check(false) warns while self-update is
    // unsupported.
    EXPECT_TRUE(warnings.isEmpty());
    _controller->check_updates(true);
    ASSERT_EQ(warnings.size(), 1);
    // warnings[0][0] is the first argument of the first warning emitted.
    EXPECT_EQ(warnings[0][0].toString(), tr("update.unavailable"));

    set_self_update_supported(true);
    _settings->set_update_url("");
    _controller->check_updates(true);
    ASSERT_EQ(warnings.size(), 2);
    // A copy that could update but has nowhere to look says that, not that it cannot update.
    EXPECT_EQ(warnings[1][0].toString(), tr("update.no_source"));
    // Neither the unsupported case nor the empty URL sends a single request.
    EXPECT_TRUE(_server->requests().isEmpty());
}

TEST_F(UpdateUiTest, ANewerVersionThanTheLastRunIsToldOnce)
{
    QSignalSpy console(_controller.get(), &UpdateController::console_message);
    const QString running = running_version();
    // Only a last-run version older than the running one is reported; an empty one (first start),
    // the same one and a newer one say nothing. In every case the stored version becomes the
    // running one.
    const struct
    {
        const char* label;
        QString last_run;
        bool told;
    } cases[] = {
        {"first start", QString(), false},
        {"same version", running, false},
        {"after an update", "0.0.1", true},
        {"an older copy started again", "999.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The spy is shared by all cases, so it is emptied before each.
        console.clear();
        _settings->set_last_run_version(c.last_run);
        _controller->report_new_version();
        _controller->report_new_version(); // the second start of the same version says nothing
        // The second call already sees last_run equal to running, so even "after an update" gives
        // exactly one message.
        ASSERT_EQ(console.size(), c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(console[0][0].toString(),
                      "\n" + tr("update.updated_to", {{QStringLiteral("version"), running}}) + "\n");
        }
        EXPECT_EQ(_settings->last_run_version(), running);
    }
}

TEST_F(UpdateUiTest, FoundUpdateIsDownloadedInTheBackgroundThenAskedAbout)
{
    QSignalSpy console(_controller.get(), &UpdateController::console_message);
    QSignalSpy quits(_controller.get(), &UpdateController::quit_requested);
    _controller->auto_check();
    // auto_check starts at once, unlike schedule_auto_check, which waits before starting.
    EXPECT_TRUE(_controller->checking());
    // The question comes only after the download finished; _answer is false, so it is declined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _questions.size() == 1; }, SIGNAL_TIMEOUT_MS));
    ASSERT_EQ(console.size(), 1);
    EXPECT_EQ(console[0][0].toString(), "\nDownloading update to version 0.2.8…\n");
    EXPECT_EQ(_questions[0], "Update ready|Version 0.2.8 downloaded. Restart and update now?");
    EXPECT_EQ(_controller->pending_update()->version, "0.2.8");
    // false because auto_check started it; the check_updates(true) below makes it true.
    EXPECT_FALSE(_controller->manual_update());
    EXPECT_TRUE(quits.isEmpty());

    // Declined: still running, and a later check finds the same update again.
    _controller->check_updates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _questions.size() == 2; }, SIGNAL_TIMEOUT_MS));
    EXPECT_TRUE(_controller->manual_update());
    // The second check downloads the payload again, so the server counts two payload requests.
    EXPECT_EQ(_server->count(Endpoint::Payload), 2);
}

TEST_F(UpdateUiTest, AutomaticChecksOnlyWhenEnabledAndOnlyAfterTheDelay)
{
    _settings->set_auto_update(false);
    _controller->auto_check();
    // With auto-update off, auto_check does nothing: not even the manifest is requested.
    EXPECT_FALSE(_controller->checking());
    EXPECT_TRUE(_server->requests().isEmpty());

    _settings->set_auto_update(true);
    _controller->schedule_auto_check();
    // schedule_auto_check defers the check, so the manifest request appears only after a wait.
    EXPECT_FALSE(_controller->checking()); // nothing on the way to the first paint
    ASSERT_TRUE(QTest::qWaitFor([&] { return _server->count(Endpoint::Manifest) == 1; }, SIGNAL_TIMEOUT_MS));
    // The server lives on this thread: let the check end before the fixture goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->checking(); }, SIGNAL_TIMEOUT_MS));
}

TEST_F(UpdateUiTest, FailedCheckIsShownOnlyWhenAskedFor)
{
    QSignalSpy warnings(_controller.get(), &UpdateController::warning);
    _server->set_fault(Endpoint::Manifest, Fault::NotFound);
    _controller->check_updates(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->checking(); }, SIGNAL_TIMEOUT_MS));
    // Delivers any queued warning before asserting that none came.
    QCoreApplication::processEvents();
    EXPECT_TRUE(warnings.isEmpty());

    _controller->check_updates(true);
    // wait() runs the event loop until the next warning arrives or the time runs out.
    ASSERT_TRUE(warnings.wait(SIGNAL_TIMEOUT_MS));
    // Failures are worded in the interface's language like everything else.
    EXPECT_EQ(warnings[0][0].toString(), "The update check failed: 404 Not Found");
    // The next warning comes out in the new language, so the failure is worded when reported, not
    // when the controller was made.
    set_language("ru");
    _controller->check_updates(true);
    ASSERT_TRUE(warnings.wait(SIGNAL_TIMEOUT_MS));
    EXPECT_EQ(warnings[1][0].toString(), QStringLiteral("Проверка обновлений не удалась: 404 Not Found"));
}

TEST_F(UpdateUiTest, DownloadFailureIsShownAfterAnAutomaticCheckToo)
{
    QSignalSpy warnings(_controller.get(), &UpdateController::warning);
    // A payload that fails its checksum is reported even after the quiet check(false), unlike a
    // failed manifest check.
    _server->set_fault(Endpoint::Payload, Fault::WrongDigest);
    _controller->check_updates(false);
    ASSERT_TRUE(warnings.wait(SIGNAL_TIMEOUT_MS));
    // Only the start is compared; the whole text shows in the failure output.
    EXPECT_TRUE(warnings[0][0].toString().startsWith("The update's checksum did not match: expected 0000"))
        << warnings[0][0].toString().toStdString();
    EXPECT_TRUE(_questions.isEmpty());
    // Nothing of the failed download is left, not even its private folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !_controller->downloading(); }, SIGNAL_TIMEOUT_MS));
    // Leftover download folders would match this pattern in the test's tmp folder.
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"tavelo-download-*"}, QDir::Dirs), QStringList());

    // A host that sends more than the manifest declared is cut off at the declared size.
    _server->set_fault(Endpoint::Payload, Fault::None);
    // Declares 4 bytes while the served file has 14 ("not an archive"), so the download stops with
    // the size message.
    _server->declare_size(4);
    _controller->check_updates(false);
    ASSERT_TRUE(warnings.wait(SIGNAL_TIMEOUT_MS));
    EXPECT_EQ(warnings[1][0].toString(),
              "Could not download the update: the file is larger than the allowed 4 bytes");
    EXPECT_TRUE(_questions.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !_controller->downloading(); }, SIGNAL_TIMEOUT_MS));
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"tavelo-download-*"}, QDir::Dirs), QStringList());
}

TEST_F(UpdateUiTest, StagingFailureIsShownAndTheApplicationGoesOn)
{
    QSignalSpy warnings(_controller.get(), &UpdateController::warning);
    QSignalSpy quits(_controller.get(), &UpdateController::quit_requested);
    // Yes goes on to staging; the served file is not an archive, so staging fails and no quit is
    // requested.
    _answer = true;
    _controller->check_updates(false);
    ASSERT_TRUE(warnings.wait(SIGNAL_TIMEOUT_MS));
    EXPECT_TRUE(warnings[0][0].toString().startsWith("Could not apply the update: "));
    EXPECT_TRUE(quits.isEmpty());
    // Nothing staged is left in the temporary folder.
    EXPECT_TRUE(QDir::temp().entryList({"tavelo-update-*"}).isEmpty());
    // The update is still pending after the failed staging.
    EXPECT_TRUE(_controller->pending_update().has_value());
}

TEST_F(UpdateUiTest, RestartQuestionIsARealQuestionBox)
{
    // A controller of its own without set_ask, so the real message box is shown.
    UpdateController controller(_settings.get(), nullptr);
    QString seen;
    // Answers the box when it shows: the question runs modally on this thread.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            seen = box->windowTitle() + u'|' + box->text();
            // Clicking No closes the box and ends its modal loop.
            box->button(QMessageBox::No)->click();
        }
    });
    // Polls every 20 ms; the timer still fires while the box's modal loop runs on this thread.
    answerer.start(20);
    controller.check_updates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, SIGNAL_TIMEOUT_MS));
    EXPECT_EQ(seen, "Update ready|Version 0.2.8 downloaded. Restart and update now?");
}

TEST_F(UpdateUiTest, ClosingDuringAStalledDownloadAbortsItWithoutHanging)
{
    _server->set_fault(Endpoint::Payload, Fault::Stall);
    QSignalSpy warnings(_controller.get(), &UpdateController::warning);
    _controller->check_updates(false);
    // Waits for both the controller's flag and the server's payload count, so the transfer is in
    // flight when shutdown comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _controller->downloading(); }, SIGNAL_TIMEOUT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return _server->count(Endpoint::Payload) == 1; }, SIGNAL_TIMEOUT_MS));
    // Returns with downloading already false, so no wait follows it.
    _controller->shutdown();
    EXPECT_FALSE(_controller->downloading());
    // The stalled transfer was aborted: nothing of it runs on.
    EXPECT_EQ(running_task_count(), 0);
    QCoreApplication::processEvents();
    // An abort on shutdown is not reported as a download failure.
    EXPECT_TRUE(warnings.isEmpty());
}

} // namespace
} // namespace tavelo
