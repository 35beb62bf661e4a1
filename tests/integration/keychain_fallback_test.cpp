// The token when the system credential store cannot be reached. This process points D-Bus at a
// socket that does not exist before anything talks to it, so the real QtKeychain backend fails the
// way it does on a desktop without a Secret Service; that is why these cases live in an executable
// of their own.
#include "core/settings/app_settings.h"
#include "core/cloud/credential_store.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

class KeychainFallbackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir nowhere;
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                QFile::encodeName(QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("no-bus"))));
    }

    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

    std::unique_ptr<AppSettings> open_settings()
    {
        return std::make_unique<AppSettings>(
            std::make_unique<QSettings>(_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
            std::make_unique<CredentialStore>(QStringLiteral("Tavelo Studio Tests")));
    }

    QByteArray files_bytes()
    {
        QByteArray all;
        for (const QString& name : QDir(_dir.path()).entryList(QDir::Files)) {
            QFile file(_dir.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                all += file.readAll();
            }
        }
        return all;
    }

    QTemporaryDir _dir;
};

TEST_F(KeychainFallbackTest, AFailingStoreKeepsTheTokenInMemoryAndSaysWhy)
{
    CredentialStore store(QStringLiteral("Tavelo Studio Tests"));
    EXPECT_FALSE(store.write(QStringLiteral("k"), QStringLiteral("secret-1")));
    EXPECT_FALSE(store.last_error().isEmpty());
    EXPECT_FALSE(store.last_error().contains(QStringLiteral("secret-1")));
    EXPECT_EQ(store.read(QStringLiteral("k")), QStringLiteral("secret-1"));

    CredentialStore next_run(QStringLiteral("Tavelo Studio Tests"));
    EXPECT_EQ(next_run.read(QStringLiteral("k")), QString());
}

TEST_F(KeychainFallbackTest, SignInAndOutStillWorkThroughTheSettings)
{
    auto settings = open_settings();
    settings->set_tavelo_token(QStringLiteral("tvl-memory-only"));
    settings->set_tavelo_name(QStringLiteral("Анна"));
    settings->sync();
    EXPECT_EQ(settings->tavelo_token(), QStringLiteral("tvl-memory-only"));
    EXPECT_FALSE(files_bytes().contains("tvl-memory-only")) << files_bytes().constData();

    settings->clear_tavelo_auth();
    EXPECT_EQ(settings->tavelo_token(), QString());
    EXPECT_EQ(settings->tavelo_name(), QString());
}

} // namespace
} // namespace tavelo
