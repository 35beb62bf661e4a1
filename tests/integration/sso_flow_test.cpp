// The loopback sign-in flow over real sockets: the callback contract, the pages, and hostile or
// careless peers (silent pre-connections, wrong or missing state, other methods, oversized requests).
#include "base/i18n.h"
#include "core/cloud/sso_error.h"
#include "core/cloud/sso_flow.h"
#include "core/net/endpoints.h"

#include "support/error_message.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <future>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

constexpr int IO_TIMEOUT_MS = 10000;

struct Answer
{
    int status = 0; // 0: no answer, the connection was closed or refused
    QByteArray head;
    QString body;
};

// One raw request on a fresh connection, answered or not; blocking, like a browser's tab would be.
Answer exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(IO_TIMEOUT_MS)) {
        return {};
    }
    socket.write(request);
    socket.waitForBytesWritten(IO_TIMEOUT_MS);
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(IO_TIMEOUT_MS)) {
        data += socket.readAll();
    }
    data += socket.readAll();
    Answer answer;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        return answer;
    }
    answer.head = data.first(end);
    answer.body = QString::fromUtf8(data.sliced(end + 4));
    answer.status = answer.head.split(' ').value(1).toInt();
    return answer;
}

Answer get(quint16 port, const QByteArray& target)
{
    return exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

QByteArray callback(const SsoFlow& flow, const QByteArray& extra)
{
    const QString url = flow.return_url();
    return url.mid(url.indexOf(QLatin1String("/sso"))).toLatin1() + extra;
}

TEST(SsoFlowTest, AddressesCarryTheStateAndTheLoopbackCallback)
{
    SsoFlow flow(QStringLiteral("https://portal.example//"));
    EXPECT_EQ(flow.port(), 0);
    EXPECT_TRUE(flow.start_url().isEmpty());
    const QString start = flow.start();
    ASSERT_NE(flow.port(), 0);
    const QString auth = flow.auth_url();

    const QRegularExpression return_form(
        QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/sso\\?state=([A-Za-z0-9_-]{32})$"));
    const QRegularExpressionMatch match = return_form.match(flow.return_url());
    ASSERT_TRUE(match.hasMatch()) << flow.return_url().toStdString();
    EXPECT_EQ(match.captured(1).toInt(), flow.port());
    EXPECT_EQ(auth, QStringLiteral("https://portal.example/lk/auth.php?return=http%3A%2F%2F127.0.0.1%3A") +
                        QString::number(flow.port()) + QStringLiteral("%2Fsso%3Fstate%3D") +
                        match.captured(2));
    // What start gives out (and the browser is started on) is a loopback address without the state.
    const QRegularExpression start_form(
        QStringLiteral("^http://127\\.0\\.0\\.1:%1/start/[A-Za-z0-9_-]{24}$").arg(flow.port()));
    EXPECT_TRUE(start_form.match(start).hasMatch()) << start.toStdString();
    EXPECT_FALSE(start.contains(match.captured(2)));

    // Every flow has its own state.
    SsoFlow other;
    EXPECT_EQ(other.portal(), QString::fromLatin1(DEFAULT_PORTAL_URL));
    other.start();
    EXPECT_NE(return_form.match(other.return_url()).captured(2), match.captured(2));
}

TEST(SsoFlowTest, OnlyTheRightCallbackFinishesTheFlowAndItsPageIsAnswered)
{
    SsoFlow flow;
    flow.start();
    const quint16 port = flow.port();

    struct Stray
    {
        const char* what;
        QByteArray request;
        int status;
    };
    const QByteArray state_query = callback(flow, "");
    const Stray strays[] = {
        {"site icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404},
        {"callback without state", "GET /sso?sso_token=evil HTTP/1.1\r\n\r\n", 404},
        {"callback with another state",
         "GET /sso?state=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&sso_token=evil HTTP/1.1\r\n\r\n", 404},
        {"right state on another path", "GET /ssox" + state_query.mid(4) + "&sso_token=evil HTTP/1.1\r\n\r\n",
         404},
        {"a POST", "POST " + state_query + "&sso_token=evil HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 501},
    };
    for (const Stray& stray : strays) {
        SCOPED_TRACE(stray.what);
        const Answer answer = exchange(port, stray.request);
        EXPECT_EQ(answer.status, stray.status);
        EXPECT_TRUE(answer.body.contains(QStringLiteral("Страница не найдена")));
    }
    // A request line of 100 KB is refused without ending the flow.
    exchange(port, "GET /sso?state=" + QByteArray(100 * 1024, 'x') + " HTTP/1.1\r\n\r\n");

    const Answer done = get(port, callback(flow, "&sso_token=t%2Bk+1&sso_id=77&sso_provider=vk"));
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.head.contains("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(done.head.contains("Cache-Control: no-store"));
    EXPECT_TRUE(done.head.contains("Content-Length: " + QByteArray::number(done.body.toUtf8().size())));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<html lang=\"ru\">")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<title>Tavelo Studio</title>")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<h1>Готово, вы вошли</h1>")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("Можно закрыть эту вкладку и вернуться в Tavelo Studio.")));

    const SsoResult result = flow.wait(5s);
    EXPECT_EQ(result.token, QStringLiteral("t+k 1"));
    EXPECT_EQ(result.user_id, QStringLiteral("77"));
    EXPECT_EQ(result.provider, QStringLiteral("vk"));
    EXPECT_EQ(flow.port(), 0);
    // A second callback finds nobody; the first result stands, also after a cancel.
    EXPECT_EQ(get(port, callback(flow, "&sso_token=second")).status, 0);
    flow.cancel();
    EXPECT_EQ(flow.wait(1s).token, QStringLiteral("t+k 1"));
}

TEST(SsoFlowTest, AStartAddressRedirectsToThePortalOnceAndASecondVisitEndsTheFlow)
{
    SsoFlow flow(QStringLiteral("https://portal.example"));
    const QString shown = flow.start();
    const QString again = flow.start_url(); // "open the browser again" gets one of its own
    ASSERT_NE(shown, again);
    const auto target = [](const QString& url) { return QUrl(url).path().toLatin1(); };

    for (const QString& url : {shown, again}) {
        const Answer first = get(flow.port(), target(url));
        EXPECT_EQ(first.status, 302);
        EXPECT_TRUE(first.head.contains("\r\nLocation: " + flow.auth_url().toLatin1() + "\r\n"))
            << first.head.toStdString();
        EXPECT_TRUE(first.head.contains("Cache-Control: no-store"));
        EXPECT_TRUE(first.head.contains("Referrer-Policy: no-referrer"));
    }
    // A key nobody was given is just a missing page.
    EXPECT_EQ(get(flow.port(), "/start/AAAAAAAAAAAAAAAAAAAAAAAA").status, 404);

    // The second visit: whoever came first may hold the state, so even the right callback is refused.
    const Answer second = get(flow.port(), target(shown));
    EXPECT_EQ(second.status, 409);
    EXPECT_TRUE(second.body.contains(QStringLiteral("Этот адрес входа уже открывали.")));
    EXPECT_NE(get(flow.port(), callback(flow, "&sso_token=raced")).status, 200);
    EXPECT_EQ(test::message_of<SsoError>([&] { flow.wait(5s); }),
              QStringLiteral("адрес входа открыт дважды; войдите ещё раз"));
}

TEST(SsoFlowTest, TheCallbackPageTakesTheTokenOutOfTheAddressBar)
{
    SsoFlow flow;
    flow.start();
    const Answer done = get(flow.port(), callback(flow, "&sso_token=secret"));
    ASSERT_EQ(done.status, 200);
    EXPECT_TRUE(done.body.contains(QStringLiteral("history.replaceState(null,\"\",location.pathname)")));
    EXPECT_TRUE(done.head.contains("Referrer-Policy: no-referrer"));
    EXPECT_EQ(flow.wait(5s).token, QStringLiteral("secret"));
}

TEST(SsoFlowTest, TheListenerIsReachableOnlyOn127001)
{
    // Any other loopback address reaches a listener bound to all addresses; the flow's is not one.
    QTcpServer everywhere;
    ASSERT_TRUE(everywhere.listen(QHostAddress::AnyIPv4, 0));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), everywhere.serverPort());
    if (!probe.waitForConnected(IO_TIMEOUT_MS)) {
        GTEST_SKIP() << "127.0.0.2 is not routed to the loopback here";
    }
    probe.abort();

    SsoFlow flow;
    flow.start();
    QTcpSocket stranger;
    stranger.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), flow.port());
    EXPECT_FALSE(stranger.waitForConnected(IO_TIMEOUT_MS));
    EXPECT_EQ(stranger.error(), QAbstractSocket::ConnectionRefusedError);
    EXPECT_EQ(get(flow.port(), callback(flow, "&sso_token=here")).status, 200);
    EXPECT_EQ(flow.wait(5s).token, QStringLiteral("here"));
}

TEST(SsoFlowTest, CallbackWithoutTokenOrProviderAndTheFailures)
{
    {
        SsoFlow flow;
        flow.start();
        const Answer answer = get(flow.port(), callback(flow, "&sso_token=&sso_id=5"));
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(answer.body.contains(QStringLiteral("Вход не завершён")));
        EXPECT_TRUE(
            answer.body.contains(QStringLiteral("Портал не передал токен. Попробуйте войти ещё раз.")));
        EXPECT_EQ(test::message_of<SsoError>([&] { flow.wait(5s); }),
                  QStringLiteral("портал вернулся без токена"));
    }
    {
        SsoFlow flow;
        flow.start();
        EXPECT_EQ(get(flow.port(), callback(flow, "&sso_token=abc&sso_provider=")).status, 200);
        const SsoResult result = flow.wait(5s);
        EXPECT_EQ(result.provider, QStringLiteral("tavelo"));
        EXPECT_TRUE(result.user_id.isEmpty());
    }
    {
        SsoFlow flow;
        flow.start();
        const quint16 port = flow.port();
        EXPECT_EQ(test::message_of<SsoError>([&] { flow.wait(100ms); }),
                  QStringLiteral("время ожидания входа истекло"));
        EXPECT_EQ(flow.port(), 0);
        EXPECT_EQ(get(port, callback(flow, "&sso_token=late")).status, 0);
    }
    {
        SsoFlow flow;
        flow.close(); // before start: nothing to close
        flow.close();
        EXPECT_EQ(flow.port(), 0);
        EXPECT_EQ(test::message_of<SsoError>([&] { flow.start(); }), QStringLiteral("вход отменён"));
    }
    {
        SsoFlow flow;
        flow.start();
        flow.close();
        flow.close();
        EXPECT_EQ(flow.port(), 0);
        EXPECT_EQ(test::message_of<SsoError>([&] { flow.wait(1s); }), QStringLiteral("вход отменён"));
    }
}

// The browser shows the pages, so they speak the interface's language as it was when the flow started.
TEST(SsoFlowTest, PagesSpeakTheInterfaceLanguageOfTheStart)
{
    set_language(QStringLiteral("en"));
    SsoFlow flow;
    flow.start();
    set_language(QStringLiteral("ru")); // a switch after the start changes no page of this flow
    EXPECT_TRUE(get(flow.port(), "/favicon.ico").body.contains(QStringLiteral("<h1>Page not found</h1>")));
    const Answer no_token = get(flow.port(), callback(flow, "&sso_token="));
    EXPECT_EQ(no_token.status, 400);
    EXPECT_TRUE(no_token.body.contains(QStringLiteral("<html lang=\"en\">")));
    EXPECT_TRUE(no_token.body.contains(QStringLiteral("<h1>Sign-in not completed</h1>")));
    EXPECT_TRUE(
        no_token.body.contains(QStringLiteral("The portal sent no token. Please try signing in again.")));
    EXPECT_FALSE(no_token.body.contains(QStringLiteral("Вход")));
    set_language(DEFAULT_LANGUAGE);
}

TEST(SsoFlowTest, CancelFromAnotherThreadEndsAWaitAtOnce)
{
    SsoFlow flow;
    flow.start();
    auto waiting = std::async(std::launch::async, [&] {
        try {
            flow.wait(60s);
            return Message();
        } catch (const SsoError& error) {
            return error.message();
        }
    });
    flow.cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(tr(waiting.get()), QStringLiteral("вход отменён"));
    EXPECT_EQ(flow.port(), 0);
}

TEST(SsoFlowTest, ASilentConnectionCannotHoldUpTheCallback)
{
    SsoFlow flow;
    flow.start();
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, flow.port());
    ASSERT_TRUE(silent.waitForConnected(IO_TIMEOUT_MS));

    // The callback on a second connection is served once the silent one has had its few seconds.
    auto browser =
        std::async(std::launch::async, [&] { return get(flow.port(), callback(flow, "&sso_token=won")); });
    const SsoResult result = flow.wait(std::chrono::milliseconds(SsoFlow::REQUEST_HEAD_TIMEOUT_MS * 4));
    EXPECT_EQ(result.token, QStringLiteral("won"));
    EXPECT_EQ(browser.get().status, 200);
    // The silent connection was closed, not answered.
    silent.waitForReadyRead(IO_TIMEOUT_MS);
    EXPECT_TRUE(silent.readAll().isEmpty());
}

} // namespace
} // namespace tavelo
