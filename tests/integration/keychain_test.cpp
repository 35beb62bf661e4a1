// The portal token against a real Secret Service. The test command runs this inside a private D-Bus
// session with an unlocked gnome-keyring and sets TAVELO_REQUIRE_KEYRING, so a missing store is a
// failure there; run by hand without one, the cases that need it are skipped.
#include "core/settings/app_settings.h"
#include "core/cloud/credential_store.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

// Each run files its entries under a service of its own, so it can never read, overwrite or delete
// the token of a real installation, and runs cannot see each other's leftovers.
QString unique_service()
{
    return QStringLiteral("Tavelo Studio Tests ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString unique_token()
{
    return QStringLiteral("tvl_") + QUuid::createUuid().toString(QUuid::Id128);
}

class KeychainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        CredentialStore probe(_service);
        if (!probe.write(QStringLiteral("probe"), QStringLiteral("probe-value"))) {
            const std::string reason = "no usable credential store: " + probe.last_error().toStdString();
            if (qEnvironmentVariableIsSet("TAVELO_REQUIRE_KEYRING")) {
                FAIL() << reason;
            }
            GTEST_SKIP() << reason;
        }
        probe.remove(QStringLiteral("probe"));
    }

    std::unique_ptr<AppSettings>
    open_settings(CredentialStore::Backend backend = CredentialStore::Backend::System)
    {
        return std::make_unique<AppSettings>(std::make_unique<QSettings>(ini_path(), QSettings::IniFormat),
                                             std::make_unique<CredentialStore>(_service, backend));
    }

    // The stored token arrives through the event loop after construction.
    static bool wait_loaded(const AppSettings& settings)
    {
        return QTest::qWaitFor([&] { return settings.token_loaded(); }, 10000);
    }

    // What the system store holds, asked without anything this test's settings remember in memory.
    QString system_entry()
    {
        CredentialStore fresh(_service);
        return fresh.read(QString::fromLatin1(TOKEN_CREDENTIAL_KEY));
    }

    QByteArray settings_file_bytes()
    {
        QFile file(ini_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString ini_path() const { return _dir.filePath(QStringLiteral("settings.ini")); }

    QTemporaryDir _dir;
    QString _service = unique_service();
};

TEST_F(KeychainTest, TokenIsStoredReadAndDeletedInTheSystemStoreOnly)
{
    const QString token = unique_token();
    auto settings = open_settings();
    settings->set_tavelo_token(token);
    settings->set_tavelo_login(QStringLiteral("anna@example.org"));
    settings->sync();

    EXPECT_EQ(settings->tavelo_token(), token);
    EXPECT_EQ(system_entry(), token);
    // The next run of the application finds it again, once the store has answered.
    settings.reset();
    settings = open_settings();
    ASSERT_TRUE(wait_loaded(*settings));
    EXPECT_EQ(settings->tavelo_token(), token);

    const QByteArray ini = settings_file_bytes();
    EXPECT_TRUE(ini.contains("anna@example.org")) << "the settings file was not written at all";
    EXPECT_FALSE(ini.contains(token.toUtf8())) << ini.constData();

    settings->clear_tavelo_auth();
    EXPECT_EQ(settings->tavelo_token(), QString());
    EXPECT_EQ(system_entry(), QString());
    EXPECT_FALSE(settings_file_bytes().contains(token.toUtf8()));
}

TEST_F(KeychainTest, NewTokenReplacesTheOldAndAnEmptyOneRemovesIt)
{
    auto settings = open_settings();
    const QString first = unique_token();
    const QString second = unique_token();
    settings->set_tavelo_token(first);
    settings->set_tavelo_token(second);
    EXPECT_EQ(system_entry(), second);
    settings->set_tavelo_token(QString());
    EXPECT_EQ(system_entry(), QString());
    EXPECT_EQ(settings->tavelo_token(), QString());
    // Removing what is not there is not an error.
    CredentialStore store(_service);
    EXPECT_TRUE(store.remove(QString::fromLatin1(TOKEN_CREDENTIAL_KEY))) << store.last_error().toStdString();
}

TEST_F(KeychainTest, WithoutAStoreTheTokenLivesInMemoryForThisRunOnly)
{
    const QString token = unique_token();
    auto settings = open_settings(CredentialStore::Backend::MemoryOnly);
    settings->set_tavelo_token(token);
    settings->set_tavelo_login(QStringLiteral("anna@example.org"));
    settings->sync();

    EXPECT_EQ(settings->tavelo_token(), token);
    EXPECT_EQ(system_entry(), QString()) << "the memory fallback leaked into the system store";
    EXPECT_FALSE(settings_file_bytes().contains(token.toUtf8()));

    settings.reset();
    settings = open_settings(CredentialStore::Backend::MemoryOnly);
    EXPECT_TRUE(settings->token_loaded());
    EXPECT_EQ(settings->tavelo_token(), QString()) << "the token outlived its run";
}

TEST_F(KeychainTest, TheStoredTokenArrivesWithoutAnyCallWaitingForTheStore)
{
    const QString token = unique_token();
    {
        CredentialStore store(_service);
        ASSERT_TRUE(store.write(QString::fromLatin1(TOKEN_CREDENTIAL_KEY), token))
            << store.last_error().toStdString();
    }
    // A timer due at once fires only when an event loop runs: none may run inside these calls.
    bool loop_ran = false;
    QTimer::singleShot(0, [&] { loop_ran = true; });
    auto settings = open_settings();
    QObject window;
    int told = 0;
    settings->when_token_loaded(&window, [&] { ++told; });
    EXPECT_FALSE(settings->token_loaded());
    EXPECT_EQ(settings->tavelo_token(), QString());
    EXPECT_FALSE(loop_ran);

    ASSERT_TRUE(wait_loaded(*settings));
    EXPECT_EQ(settings->tavelo_token(), token);
    EXPECT_EQ(told, 1);

    // Signing out and in again is remembered at once and filed behind, in order.
    const QString next = unique_token();
    loop_ran = false;
    QTimer::singleShot(0, [&] { loop_ran = true; });
    settings->clear_tavelo_auth();
    settings->set_tavelo_token(next);
    EXPECT_EQ(settings->tavelo_token(), next);
    EXPECT_FALSE(loop_ran);
    EXPECT_EQ(system_entry(), next);
    settings->clear_tavelo_auth();
    EXPECT_EQ(system_entry(), QString());
}

} // namespace
} // namespace tavelo
