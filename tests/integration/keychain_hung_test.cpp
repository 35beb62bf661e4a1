// A credential store that never answers: D-Bus is pointed at a socket that accepts the connection
// and then stays silent, so the real QtKeychain job hangs and only the time-out ends the wait. It
// has an executable of its own because the process's D-Bus connection is made once and kept.
#include "core/settings/app_settings.h"
#include "core/cloud/credential_store.h"

#include <QFile>
#include <QLocalServer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

constexpr int SHORT_TIMEOUT_MS = 300;

class KeychainHungTest : public ::testing::Test
{
protected:
    // One silent bus for the whole process, since its D-Bus connection is made once and kept.
    static void SetUpTestSuite()
    {
        static QTemporaryDir dir;
        static QLocalServer silent; // listens, never answers the D-Bus greeting
        if (silent.isListening()) {
            return;
        }
        ASSERT_TRUE(dir.isValid());
        const QString socket_path = dir.filePath(QStringLiteral("bus"));
        ASSERT_TRUE(silent.listen(socket_path)) << silent.errorString().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + socket_path));
    }
};

TEST_F(KeychainHungTest, AStoreThatNeverAnswersIsGivenUpAndTheTokenKeptInMemory)
{
    CredentialStore store(QStringLiteral("Tavelo Studio Tests"), CredentialStore::Backend::System,
                          SHORT_TIMEOUT_MS);
    EXPECT_FALSE(store.write(QStringLiteral("k"), QStringLiteral("secret-2")));
    EXPECT_TRUE(store.last_error().contains(QStringLiteral("did not answer")))
        << store.last_error().toStdString();
    EXPECT_EQ(store.read(QStringLiteral("k")), QStringLiteral("secret-2"));

    // Once it has hung, the store is not asked again (each call would wait out the time-out).
    EXPECT_FALSE(store.remove(QStringLiteral("k")));
    EXPECT_TRUE(store.last_error().contains(QStringLiteral("earlier"))) << store.last_error().toStdString();
    EXPECT_EQ(store.read(QStringLiteral("k")), QString());
    EXPECT_FALSE(store.write(QStringLiteral("k"), QStringLiteral("secret-3")));
    EXPECT_EQ(store.read(QStringLiteral("k")), QStringLiteral("secret-3"));
}

TEST_F(KeychainHungTest, SettingsNeverWaitForAStoreThatDoesNotAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The full time-out a user gets to answer an unlock prompt.
    AppSettings settings(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        std::make_unique<CredentialStore>(QStringLiteral("Tavelo Studio Tests")));
    // A timer due at once fires only when an event loop runs. Waiting for the store in a local loop
    // (up to the time-out) would run it; the GUI thread's callers must not.
    bool loop_ran = false;
    QTimer::singleShot(0, [&] { loop_ran = true; });

    EXPECT_FALSE(settings.token_loaded());
    EXPECT_EQ(settings.tavelo_token(), QString());
    settings.set_tavelo_token(QStringLiteral("tvl-1"));
    EXPECT_EQ(settings.tavelo_token(), QStringLiteral("tvl-1"));
    EXPECT_TRUE(settings.token_loaded());
    settings.clear_tavelo_auth();
    EXPECT_EQ(settings.tavelo_token(), QString());
    EXPECT_FALSE(loop_ran);

    // The check can see a loop: once one runs, the timer fires.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loop_ran; }, 5000));
    EXPECT_EQ(settings.tavelo_token(), QString());
}

} // namespace
} // namespace tavelo
