// The whole browser sign-in with a real browser: the flow asks the platform launcher (xdg-open, which
// honours BROWSER) to open headless Chromium on the test portal's sign-in page; the portal sends the
// browser back to the loopback callback and the flow returns the portal's token.
#include "core/cloud/sso_flow.h"

#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/scoped_environment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

constexpr const char* CHROMIUM = "/usr/bin/chromium";
constexpr int CHROMIUM_START_TIMEOUT_MS = 60000;
constexpr int CHROMIUM_EXIT_TIMEOUT_MS = 10000;

const QStringList HEADLESS_FLAGS{"--headless",
                                 "--no-sandbox",
                                 "--disable-gpu",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync"};

// Empty when Chromium starts and renders a blank page; otherwise why not.
QString chromium_cannot_start(const QString& profile_dir)
{
    if (!QFile::exists(QLatin1String(CHROMIUM))) {
        return QStringLiteral("%1 is not installed").arg(QLatin1String(CHROMIUM));
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QLatin1String(CHROMIUM),
                HEADLESS_FLAGS + QStringList{"--user-data-dir=" + profile_dir, "--dump-dom", "about:blank"});
    if (!probe.waitForFinished(CHROMIUM_START_TIMEOUT_MS)) {
        probe.kill();
        probe.waitForFinished();
        return QStringLiteral("chromium did not finish rendering about:blank");
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        return QStringLiteral("chromium failed to start: ") +
               QString::fromLocal8Bit(probe.readAll().right(2000));
    }
    return {};
}

// The SHA-256 of the server certificate's public key, base64: what Chromium accepts as a pinned
// exception for the test CA it does not otherwise trust.
QString spki_hash(const QString& certificate_path)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("openssl x509 -in \"$1\" -pubkey -noout | openssl pkey -pubin "
                                "-outform der | openssl dgst -sha256 -binary | base64"),
                 QStringLiteral("sh"), certificate_path});
    shell.waitForFinished(30000);
    return QString::fromLatin1(shell.readAllStandardOutput().trimmed());
}

// Ends the browser that the launcher started, by the process id its wrapper wrote down.
void stop_browser(const QString& pid_file)
{
    QFile file(pid_file);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const pid_t pid = file.readAll().trimmed().toInt();
    if (pid <= 1) {
        return;
    }
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(CHROMIUM_EXIT_TIMEOUT_MS);
    while (::kill(pid, 0) == 0 && !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
    }
}

TEST(SsoBrowserTest, HeadlessChromiumSignsInThroughThePortalAndTheLoopbackCallback)
{
    // xdg-open splits BROWSER at spaces, so the wrapper's path must have none (the default temporary
    // name carries the application's name, which has some).
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tavelo-sso-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_FALSE(dir.path().contains(QLatin1Char(' ')));
    const QString reason = chromium_cannot_start(dir.filePath(QStringLiteral("probe-profile")));
    if (!reason.isEmpty()) {
        GTEST_SKIP() << "Chromium cannot start here: " << reason.toStdString();
    }
    test::TestCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error().toStdString();
    test::TestPortal portal(ca.server_configuration(), QStringLiteral("token-from-the-portal"));
    ASSERT_TRUE(portal.start());
    const QString spki = spki_hash(ca.server_cert_path());
    ASSERT_FALSE(spki.isEmpty());

    // The browser as the launcher runs it: a wrapper that notes its process id, then becomes Chromium.
    const QString pid_file = dir.filePath(QStringLiteral("browser.pid"));
    const QString wrapper = dir.filePath(QStringLiteral("browser.sh"));
    // What the browser's command line showed to every local user.
    const QString args_file = dir.filePath(QStringLiteral("browser.args"));
    {
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        QString flags;
        for (const QString& flag : HEADLESS_FLAGS) {
            flags += QLatin1Char(' ') + flag;
        }
        script.write(
            QStringLiteral("#!/bin/sh\necho $$ > '%1'\necho \"$@\" > '%6'\nexec %2%3 '--user-data-dir=%4' "
                           "'--ignore-certificate-errors-spki-list=%5' \"$@\" >/dev/null 2>&1\n")
                .arg(pid_file, QLatin1String(CHROMIUM), flags, dir.filePath(QStringLiteral("profile")), spki,
                     args_file)
                .toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    test::ScopedEnvironment environment;
    environment.set("BROWSER", wrapper.toLocal8Bit());
    test::without_desktop_session(environment);

    SsoFlow flow(portal.portal_url());
    flow.start();
    const quint16 port = flow.port();
    ASSERT_TRUE(flow.open_browser()) << "the platform launcher (xdg-open) did not start";
    std::optional<SsoResult> result;
    QString failure;
    try {
        result = flow.wait(std::chrono::milliseconds(CHROMIUM_START_TIMEOUT_MS));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    stop_browser(pid_file);

    ASSERT_TRUE(result) << failure.toStdString();
    EXPECT_EQ(result->token, portal.token());
    EXPECT_EQ(result->user_id, portal.user_id());
    EXPECT_EQ(result->provider, QStringLiteral("tavelo"));
    EXPECT_EQ(portal.seen(QStringLiteral("/lk/auth.php")).size(), 1);
    // The browser was started on a private page, which it followed to the loopback start address:
    // neither the state nor the start address's key ever stood on its command line, where every local
    // user could read them, and the page is gone.
    QFile args(args_file);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    const QString command_line = QString::fromLocal8Bit(args.readAll()).trimmed();
    const QString state = QUrlQuery(QUrl(flow.return_url()).query()).queryItemValue(QStringLiteral("state"));
    ASSERT_FALSE(state.isEmpty());
    EXPECT_TRUE(command_line.startsWith(QStringLiteral("file:///"))) << command_line.toStdString();
    EXPECT_FALSE(command_line.contains(QStringLiteral("127.0.0.1"))) << command_line.toStdString();
    EXPECT_FALSE(command_line.contains(QStringLiteral("/start/"))) << command_line.toStdString();
    EXPECT_FALSE(command_line.contains(state)) << command_line.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QUrl(command_line).toLocalFile())) << command_line.toStdString();
    EXPECT_NE(port, 0);
}

} // namespace
} // namespace tavelo
