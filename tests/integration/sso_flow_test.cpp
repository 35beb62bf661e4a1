// The loopback sign-in flow over real sockets: the callback contract, the pages, and hostile or
// careless peers (silent pre-connections, wrong or missing state, other methods, oversized requests).
#include "base/i18n.h"
#include "core/cloud/sso_error.h"
#include "core/cloud/sso_flow.h"
#include "core/net/endpoints.h"

#include "support/error_message.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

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

QByteArray header_value(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith(name + ": ")) {
            return line.sliced(name.size() + 2).trimmed();
        }
    }
    return {};
}

// Visits a new start address as the browser does, and returns the Cookie header line the browser
// sends back with the callback.
QByteArray start_as_browser(SsoFlow& flow)
{
    const Answer start = get(flow.port(), QUrl(flow.start_url()).path().toLatin1());
    EXPECT_EQ(start.status, 302);
    return "Cookie: " + header_value(start.head, "Set-Cookie").split(';').front() + "\r\n";
}

// The callback as the browser that started the flow sends it.
Answer browser_callback(SsoFlow& flow, const QByteArray& cookie, const QByteArray& extra)
{
    return exchange(flow.port(),
                    "GET " + callback(flow, extra) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n");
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

    // The browser is started on a page only this user can read, leading to a start address of its own;
    // its address names neither the state nor the key.
    const QUrl page = flow.browser_url();
    ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
    const QFileInfo page_file(page.toLocalFile());
    EXPECT_EQ(page_file.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(page_file.absolutePath()).permissions() &
                  (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_FALSE(page.toString().contains(match.captured(2)));
    EXPECT_FALSE(page.toString().contains(QLatin1String("/start/")));
    QFile page_text(page.toLocalFile());
    ASSERT_TRUE(page_text.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch led_to =
        QRegularExpression(
            QStringLiteral("content=\"0;url=(http://127\\.0\\.0\\.1:%1/start/[A-Za-z0-9_-]{24})\"")
                .arg(flow.port()))
            .match(QString::fromUtf8(page_text.readAll()));
    ASSERT_TRUE(led_to.hasMatch());
    EXPECT_NE(led_to.captured(1), start);
    // Once its start address is visited the page is gone; the folder goes with the flow.
    EXPECT_EQ(get(flow.port(), QUrl(led_to.captured(1)).path().toLatin1()).status, 302);
    EXPECT_FALSE(QFileInfo::exists(page_file.filePath()));
    const QUrl unused = flow.browser_url();
    ASSERT_TRUE(QFileInfo::exists(unused.toLocalFile()));
    flow.close();
    EXPECT_FALSE(QFileInfo::exists(page_file.absolutePath()));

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
    const QByteArray cookie = start_as_browser(flow);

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
    // Whoever learnt the state without starting the flow in the browser cannot finish it, with no
    // cookie or with a made-up one: the flow goes on waiting for its own browser.
    const QByteArray cookie_name = cookie.mid(8, cookie.indexOf('=') - 8);
    for (const QByteArray& stranger :
         {QByteArray(), "Cookie: " + cookie_name + "=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n",
          QByteArray("Cookie: tavelo_sso=x\r\n")}) {
        SCOPED_TRACE(stranger.toStdString());
        const Answer refused = browser_callback(flow, stranger, "&sso_token=strangers-token");
        EXPECT_EQ(refused.status, 403);
        EXPECT_TRUE(refused.body.contains(QStringLiteral("Этот вход начат не в этом браузере.")));
    }

    const Answer done = browser_callback(flow, cookie, "&sso_token=t%2Bk~1&sso_id=77&sso_provider=vk");
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.head.contains("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(done.head.contains("Cache-Control: no-store"));
    EXPECT_TRUE(done.head.contains("Content-Length: " + QByteArray::number(done.body.toUtf8().size())));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<html lang=\"ru\">")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<title>Tavelo Studio</title>")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("<h1>Готово, вы вошли</h1>")));
    EXPECT_TRUE(done.body.contains(QStringLiteral("Можно закрыть эту вкладку и вернуться в Tavelo Studio.")));

    const SsoResult result = flow.wait(5s);
    EXPECT_EQ(result.token, QStringLiteral("t+k~1"));
    EXPECT_EQ(result.user_id, QStringLiteral("77"));
    EXPECT_EQ(result.provider, QStringLiteral("vk"));
    EXPECT_EQ(flow.port(), 0);
    // A second callback finds nobody; the first result stands, also after a cancel.
    EXPECT_EQ(exchange(port, "GET " + callback(flow, "&sso_token=second") + " HTTP/1.1\r\n" + cookie + "\r\n")
                  .status,
              0);
    flow.cancel();
    EXPECT_EQ(flow.wait(1s).token, QStringLiteral("t+k~1"));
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
        // The cookie the callback must bring back: random, for the callback path only, out of scripts'
        // reach, and sent along when the portal sends the browser back.
        const QRegularExpression cookie_form(QStringLiteral(
            "^tavelo_sso_[A-Za-z0-9_-]{12}=[A-Za-z0-9_-]{32}; Path=/sso; Max-Age=300; HttpOnly; "
            "SameSite=Lax$"));
        EXPECT_TRUE(cookie_form.match(QString::fromLatin1(header_value(first.head, "Set-Cookie"))).hasMatch())
            << first.head.toStdString();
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
    const Answer done = browser_callback(flow, start_as_browser(flow), "&sso_token=secret");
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
    EXPECT_EQ(browser_callback(flow, start_as_browser(flow), "&sso_token=here").status, 200);
    EXPECT_EQ(flow.wait(5s).token, QStringLiteral("here"));
}

TEST(SsoFlowTest, CallbackWithoutTokenOrProviderAndTheFailures)
{
    {
        SsoFlow flow;
        flow.start();
        const Answer answer = browser_callback(flow, start_as_browser(flow), "&sso_token=&sso_id=5");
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
        EXPECT_EQ(browser_callback(flow, start_as_browser(flow), "&sso_token=abc&sso_provider=").status, 200);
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

// The token goes into a header of every cloud call: only the characters a token has, and a sane length.
TEST(SsoFlowTest, ATokenThatCouldBreakAHeaderEndsTheFlow)
{
    const QByteArray longest = QByteArray(SsoFlow::MAX_TOKEN_CHARS - 2, 'a') + "==";
    const struct
    {
        const char* label;
        QByteArray token; // as sent, percent-encoded
        bool accepted;
    } cases[] = {
        {"line break with a header after it", "abc%0D%0AX-Evil%3A%201", false},
        {"bare line feed", "abc%0Aq", false},
        {"space", "abc%20q", false},
        {"non-ASCII", "%D1%82%D0%BE%D0%BA%D0%B5%D0%BD", false},
        {"padding in the middle", "ab%3D%3Dcd", false},
        {"only padding", "%3D%3D", false},
        {"one character too long", QByteArray(SsoFlow::MAX_TOKEN_CHARS + 1, 'a'), false},
        {"every character a token may hold", "AZaz09-._~%2B%2F%3D", true},
        {"the longest", longest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SsoFlow flow;
        flow.start();
        const Answer answer = browser_callback(flow, start_as_browser(flow), "&sso_token=" + c.token);
        if (c.accepted) {
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(flow.wait(5s).token, QUrl::fromPercentEncoding(c.token));
        } else {
            EXPECT_EQ(answer.status, 400);
            EXPECT_TRUE(answer.body.contains(QStringLiteral("Портал передал недопустимый токен.")));
            EXPECT_EQ(test::message_of<SsoError>([&] { flow.wait(5s); }),
                      QStringLiteral("портал передал недопустимый токен"));
        }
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
    const Answer no_token = browser_callback(flow, start_as_browser(flow), "&sso_token=");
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

// Connections are served side by side: silent ones (a browser's pre-connections, or a stranger's,
// more of them than the listener keeps waiting) neither delay nor crowd out the browser's callback,
// which would otherwise wait the head time-out of each in turn.
TEST(SsoFlowTest, SilentConnectionsCannotHoldUpTheCallback)
{
    SsoFlow flow;
    flow.start();
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < SsoListener::MAX_WAITING + 8; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, flow.port());
        ASSERT_TRUE(silent.back()->waitForConnected(IO_TIMEOUT_MS));
    }
    const QByteArray cookie = start_as_browser(flow);
    auto browser = std::async(std::launch::async,
                              [&] { return browser_callback(flow, cookie, "&sso_token=won").status; });
    // Far less than one head time-out per silent connection.
    const SsoResult result = flow.wait(std::chrono::milliseconds(SsoListener::REQUEST_HEAD_TIMEOUT_MS * 4));
    EXPECT_EQ(result.token, QStringLiteral("won"));
    EXPECT_EQ(browser.get(), 200);
    // The silent connections were closed, never answered.
    for (const auto& socket : silent) {
        socket->waitForReadyRead(IO_TIMEOUT_MS);
        EXPECT_TRUE(socket->readAll().isEmpty());
    }
}

} // namespace
} // namespace tavelo
