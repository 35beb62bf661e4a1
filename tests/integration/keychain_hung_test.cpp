// A credential store that never answers: D-Bus is pointed at a socket that accepts the connection
// and then stays silent, so the real QtKeychain job hangs and only the time-out ends the wait. It
// has an executable of its own because the process's D-Bus connection is made once and kept.
#include "core/credential_store.h"

#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

constexpr int SHORT_TIMEOUT_MS = 300;

TEST(KeychainHungTest, AStoreThatNeverAnswersIsGivenUpAndTheTokenKeptInMemory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QLocalServer silent; // listens, never answers the D-Bus greeting
    const QString socket_path = dir.filePath(QStringLiteral("bus"));
    ASSERT_TRUE(silent.listen(socket_path)) << silent.errorString().toStdString();
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + socket_path));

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

} // namespace
} // namespace tavelo
