// The blocking HTTP(S) client against loopback servers that answer, redirect, stall, trickle, cut and
// refuse as a test tells them to. The servers serve from threads of their own while a call blocks the
// test's thread.
#include "core/net/http_client.h"

#include "servers/loopback_server.h"
#include "servers/test_ca.h"
#include "support/error_message.h"
#include "support/trusted_test_ca.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>

namespace tavelo {
namespace {

using test::LoopbackServer;
using test::TestRequest;

// Long enough that a loaded machine still delivers what the server wrote at once, short enough to keep
// the time-out cases quick.
constexpr int SHORT_TIMEOUT_MS = 1500;

using test::random_bytes;

// The key of the HttpError `fn` throws, recording a failure when it throws nothing or something else.
template <typename Fn> QString failure_key(Fn&& fn)
{
    // Exceptions not derived from std::exception are not caught and leave the test. In both
    // failure branches the empty key returned also makes the caller's comparison fail.
    try {
        fn();
    } catch (const HttpError& error) {
        return error.message().key;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "wrong exception type: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Holds at most one HTTPS server made by serve; last() reads that server's latest request, so it
// needs serve to have been called first.
class HttpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Every HTTPS server and every trust check in the suite depends on the test CA, so its
        // setup error is reported once here.
        ASSERT_TRUE(test::trusted_test_ca().ok()) << test::trusted_test_ca().error().toStdString();
    }

    // An HTTPS server whose answers `handler` writes.
    LoopbackServer& serve(LoopbackServer::Handler handler)
    {
        // Assigning a new server destroys any earlier one, so a test that calls serve twice can no
        // longer reach the first.
        _server = std::make_unique<LoopbackServer>(std::move(handler),
                                                   test::trusted_test_ca().server_configuration());
        EXPECT_TRUE(_server->listen());
        return *_server;
    }

    TestRequest last() const { return _server->last_request(); }

    // Bounds the connect and read waits to 5 s each, so a broken case fails in seconds.
    static HttpOptions quick()
    {
        HttpOptions options;
        options.connect_timeout_ms = 5000;
        options.read_timeout_ms = 5000;
        return options;
    }

    std::unique_ptr<LoopbackServer> _server;
};

TEST_F(HttpClientTest, GetAndPostCarryHeadersAndBodiesBothWays)
{
    // The echo is the SHA-256 of the request body, so even the 3 MiB upload comes back as a short
    // line the test can compare.
    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        LoopbackServer::respond(
            socket, 200, "OK",
            "echo:" + QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex(),
            "text/plain", {{"X-Answer", "42"}});
    });

    HttpOptions options = quick();
    options.user_agent = "Tavelo Studio";
    options.headers = {{"Authorization", "Bearer abc"}, {"Accept", "application/json"}};
    QUrl url = server.url("/path");
    url.setQuery(QStringLiteral("q=1"));
    const HttpResponse got = HttpClient::get(url, options);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.reason, "OK");
    // The header is set as "X-Answer" and read back as "x-answer", so lookup ignores case.
    EXPECT_EQ(got.header("x-answer"), "42");
    // With no redirect, the response's url is the URL that was asked for, query included.
    EXPECT_EQ(got.url, url);
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().target, "/path?q=1");
    EXPECT_EQ(last().header("User-Agent"), "Tavelo Studio");
    EXPECT_EQ(last().header("Authorization"), "Bearer abc");
    EXPECT_EQ(last().header("Accept"), "application/json");
    EXPECT_TRUE(last().body.isEmpty());

    // 3 MiB plus 17 bytes, so the size is not a multiple of any power-of-two buffer.
    const QByteArray payload = random_bytes(3 * 1024 * 1024 + 17);
    options.headers = {{"Content-Type", "application/octet-stream"}};
    const HttpResponse posted = HttpClient::post(server.url("/up"), payload, options);
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().body.size(), payload.size());
    EXPECT_EQ(posted.body, "echo:" + QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex());
    // The announced length matches the body received.
    EXPECT_EQ(posted.content_length(), posted.body.size());

    // send takes any method name; PUT reaches the server with its body.
    HttpClient::send("PUT", server.url("/put"), "x", options);
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().body, "x");
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithinTheLimitAndNeverDowngradeToHttp)
{
    // A plain HTTP server, since it gets no TLS configuration; it is the downgrade target.
    LoopbackServer plain(
        [](const TestRequest&, QTcpSocket* socket) { LoopbackServer::respond(socket, 200, "OK", "plain"); });
    ASSERT_TRUE(plain.listen());
    LoopbackServer& server = serve([&plain](const TestRequest& request, QTcpSocket* socket) {
        if (request.path.startsWith("/hops/")) {
            // mid(6) drops "/hops/". /hops/2 leads to /hops/1, then /hops/0, then /final: three
            // redirects, exactly the limit of 3.
            const int left = request.path.mid(6).toInt();
            const QByteArray next = left > 0 ? "/hops/" + QByteArray::number(left - 1) : "/final";
            LoopbackServer::respond(socket, 302, "Found", "", "text/plain", {{"Location", next}});
        } else if (request.path == "/see-other") {
            LoopbackServer::respond(socket, 303, "See Other", "", "text/plain", {{"Location", "/final"}});
        } else if (request.path == "/temporary") {
            LoopbackServer::respond(socket, 307, "Temporary Redirect", "", "text/plain",
                                    {{"Location", "/final"}});
        } else if (request.path == "/downgrade") {
            LoopbackServer::respond(socket, 301, "Moved Permanently", "", "text/plain",
                                    {{"Location", plain.url("/x").toEncoded()}});
        } else {
            LoopbackServer::respond(socket, 200, "OK", request.method + " " + request.body);
        }
    });

    HttpOptions options = quick();
    options.max_redirects = 3;
    const HttpResponse within = HttpClient::get(server.url("/hops/2"), options);
    EXPECT_EQ(within.body, "GET ");
    EXPECT_EQ(within.url, server.url("/final"));

    // /hops/3 needs four redirects, one past the limit.
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/hops/3"), options); }),
              "net.too_many_redirects");
    const int before = server.request_lines().size();
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/hops/9"), options); }),
              "net.too_many_redirects");
    // From /hops/9 the client makes max_redirects + 1 = 4 requests, the first and three followed
    // hops, then refuses the fourth redirect instead of asking again.
    EXPECT_EQ(server.request_lines().size() - before, options.max_redirects + 1);

    // 303 turns a POST into a GET without body; 307 repeats it as it was.
    EXPECT_EQ(HttpClient::post(server.url("/see-other"), "data", options).body, "GET ");
    EXPECT_EQ(HttpClient::post(server.url("/temporary"), "data", options).body, "POST data");

    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/downgrade"), options); }),
              "net.insecure_redirect");
    // No connection at all reaches the plain server: the https-to-http redirect is refused before
    // connecting.
    EXPECT_EQ(plain.connections(), 0);

    // Not followed on request: the redirect itself is the answer.
    options.follow_redirects = false;
    // Even the refused downgrade comes back as a plain 301 answer, with no error.
    const HttpResponse redirect = HttpClient::get(server.url("/downgrade"), options);
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.header("Location"), plain.url("/x").toEncoded());
    EXPECT_EQ(plain.connections(), 0);
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherSchemeHostOrPort)
{
    // A second HTTPS server on another port, trusted like the first.
    LoopbackServer other(
        [](const TestRequest& request, QTcpSocket* socket) {
            if (request.path == "/hop") {
                // A second redirect, within the server the first one led to.
                LoopbackServer::respond(socket, 307, "Temporary Redirect", "", "text/plain",
                                        {{"Location", "/x"}});
                return;
            }
            LoopbackServer::respond(socket, 200, "OK", "other:" + request.header("Authorization"));
        },
        test::trusted_test_ca().server_configuration());
    ASSERT_TRUE(other.listen());
    // Each path redirects with 307, keeping the POST and its body, to a different target; any
    // other path answers with the Authorization header it received.
    LoopbackServer& server = serve([&other](const TestRequest& request, QTcpSocket* socket) {
        QByteArray target;
        if (request.path == "/to-self") {
            target = "/final";
        } else if (request.path == "/to-port") {
            target = other.url("/x").toEncoded();
        } else if (request.path == "/to-port-and-on") {
            target = other.url("/hop").toEncoded();
        } else if (request.path == "/to-host") {
            // The same server under another name: another host all the same.
            target = "https://localhost:" +
                     QByteArray::number(request.header("Host").split(':').value(1).toInt()) + "/final";
        } else {
            LoopbackServer::respond(socket, 200, "OK", "self:" + request.header("Authorization"));
            return;
        }
        LoopbackServer::respond(socket, 307, "Temporary Redirect", "", "text/plain", {{"Location", target}});
    });

    HttpOptions options = quick();
    options.headers = {
        {"Authorization", "Bearer secret"}, {"Cookie", "session=secret"}, {"Accept", "text/plain"}};
    struct Case
    {
        const char* path;
        const char* body;
    };
    // Once the call has left the caller's server, the credentials stay behind also for every later hop
    // within the server it went to.
    for (const Case& c : {Case{"/to-self", "self:Bearer secret"}, Case{"/to-port", "other:"},
                          Case{"/to-port-and-on", "other:"}, Case{"/to-host", "self:"}}) {
        SCOPED_TRACE(c.path);
        // The body shows the Authorization the final server saw: /to-self keeps it, /to-port and
        // /to-host lose it, and /to-port-and-on still lacks it after its second hop inside the
        // other server.
        EXPECT_EQ(HttpClient::post(server.url(QString::fromLatin1(c.path)), "data", options).body, c.body);
        const TestRequest final_request =
            QByteArray(c.body).startsWith("other") ? other.last_request() : last();
        // Cookie is dropped exactly when Authorization is, while Accept and the body always travel
        // on.
        EXPECT_TRUE(final_request.header("Cookie").isEmpty() == (QByteArray(c.body) != "self:Bearer secret"));
        EXPECT_EQ(final_request.header("Accept"), "text/plain");
        EXPECT_EQ(final_request.body, "data");
    }
    // The other server saw /x from /to-port, then /hop and /x from /to-port-and-on, all as POST
    // because 307 keeps the method.
    EXPECT_EQ(other.request_lines(),
              (QList<QByteArray>{"POST /x HTTP/1.1", "POST /hop HTTP/1.1", "POST /x HTTP/1.1"}));
}

// A header is one line: a value holding a line break (a token read from outside, say) would add
// headers of its own to the request. Such a request never goes out.
TEST_F(HttpClientTest, AHeaderWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    LoopbackServer& server = serve(
        [](const TestRequest&, QTcpSocket* socket) { LoopbackServer::respond(socket, 200, "OK", "sent"); });
    const struct
    {
        QByteArray name;
        QByteArray value;
        QByteArray user_agent;
    } cases[] = {
        {"Authorization", "Bearer abc\r\nX-Evil: 1", {}},
        {"Authorization", "Bearer abc\nX-Evil: 1", {}},
        {"Authorization", QByteArray("Bearer abc\0X-Evil: 1", 20), {}},
        {"X-Evil: 1\r\nAuthorization", "Bearer abc", {}},
        {"Accept", "text/plain", "Tavelo\r\nX-Evil: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        HttpOptions options = quick();
        options.headers = {{c.name, c.value}};
        options.user_agent = c.user_agent;
        EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/x"), options); }), "net.bad_header");
    }
    // No case connected: each refusal comes before any network step.
    EXPECT_EQ(server.connections(), 0);
    HttpOptions fine = quick();
    // Token punctuation without a line break is sent as given.
    fine.headers = {{"Authorization", "Bearer abc-._~+/="}};
    EXPECT_EQ(HttpClient::get(server.url("/x"), fine).body, "sent");
}

// The deadline covers the whole call: a redirect does not start the clock again.
TEST_F(HttpClientTest, RedirectHopsShareOneDeadline)
{
    constexpr int DEADLINE_MS = 4000;
    // Each hop alone stays well inside the deadline; the two together do not.
    constexpr int HOP_DELAY_MS = DEADLINE_MS * 6 / 10;
    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        const bool first = request.path == "/slow-hop";
        QTimer::singleShot(HOP_DELAY_MS, socket, [socket, first] {
            if (first) {
                LoopbackServer::respond(socket, 302, "Found", "", "text/plain", {{"Location", "/slow-end"}});
            } else {
                LoopbackServer::respond(socket, 200, "OK", "late");
            }
        });
    });
    HttpOptions options = quick();
    // The read timeout, 16 s, is far past both hops, so only the deadline can end the call.
    options.read_timeout_ms = 4 * DEADLINE_MS;
    options.deadline_ms = DEADLINE_MS;
    // The deadline is checked once with the body kept in memory and once with a sink.
    for (const bool with_sink : {false, true}) {
        SCOPED_TRACE(with_sink ? "sink" : "memory");
        // A sink that throws the bytes away.
        const HttpSink sink = [](const char*, qint64) {};
        EXPECT_EQ(failure_key([&] {
                      HttpClient::get(server.url("/slow-hop"), options, with_sink ? sink : HttpSink{});
                  }),
                  "net.deadline");
    }
}

TEST_F(HttpClientTest, ARedirectToALocalFileOrAnyOtherSchemeIsRefused)
{
    QTemporaryFile local;
    ASSERT_TRUE(local.open());
    local.write("a learner's private file");
    local.flush();
    // The redirect target is a file: URL to a real local file whose contents must never come back.
    const QByteArray file_url = QUrl::fromLocalFile(local.fileName()).toEncoded();
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "https" : "http");
        LoopbackServer server(
            [&file_url](const TestRequest& request, QTcpSocket* socket) {
                // /data redirects to a data: URL, and every other path to the local file.
                const QByteArray target =
                    request.path == "/data" ? QByteArray("data:text/plain,hello") : file_url;
                LoopbackServer::respond(socket, 302, "Found", "", "text/plain", {{"Location", target}});
            },
            tls ? std::optional(test::trusted_test_ca().server_configuration()) : std::nullopt);
        ASSERT_TRUE(server.listen());
        for (const char* path : {"/file", "/data"}) {
            HttpResponse response;
            EXPECT_EQ(failure_key([&] {
                          response = HttpClient::get(server.url(QString::fromLatin1(path)), quick());
                      }),
                      "net.unsupported_scheme");
            // response is assigned only if get returns, so an empty body shows nothing of the file
            // leaked.
            EXPECT_TRUE(response.body.isEmpty());
        }
    }
}

TEST_F(HttpClientTest, ABodyHeldInMemoryHasALimitAndASinkHasNone)
{
    constexpr qint64 LIMIT = 1024 * 1024;
    // One byte over the 1 MiB limit.
    const QByteArray big = random_bytes(LIMIT + 1);
    LoopbackServer& server = serve([&big](const TestRequest& request, QTcpSocket* socket) {
        if (request.path == "/announced") {
            // The whole body goes out at once under its announced length.
            LoopbackServer::respond(socket, 200, "OK", big, "application/octet-stream");
            return;
        }
        // No length at all, and no end: the body goes on until the client hangs up.
        socket->write(LoopbackServer::head(200, "OK", -1, "application/octet-stream",
                                           {{"Transfer-Encoding", "chunked"}}));
        auto* pump = new QTimer(socket);
        QObject::connect(pump, &QTimer::timeout, socket, [socket] {
            while (socket->bytesToWrite() < 1024 * 1024) {
                socket->write("10000\r\n" + QByteArray(0x10000, 'e') + "\r\n");
            }
        });
        // An interval of 0 refills on every pass of the server's event loop.
        pump->start(0);
    });

    HttpOptions options = quick();
    options.max_body_bytes = LIMIT;
    for (const char* path : {"/announced", "/endless"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure_key([&] { HttpClient::get(server.url(QString::fromLatin1(path)), options); }),
                  "net.too_large");
    }
    // The limit is about memory: a sink takes any length.
    qint64 streamed = 0;
    // With a sink the same 1 MiB + 1 body passes in full.
    HttpClient::get(server.url("/announced"), options, [&](const char*, qint64 size) { streamed += size; });
    EXPECT_EQ(streamed, big.size());
    // Raised by one byte, the limit exactly fits the body, so a body as long as the limit is
    // accepted.
    options.max_body_bytes = LIMIT + 1;
    EXPECT_EQ(HttpClient::get(server.url("/announced"), options).body, big);
}

TEST_F(HttpClientTest, ATricklingServerMeetsTheOverallDeadline)
{
    // One byte at a time, each well inside the idle time-out: only the deadline can end this.
    LoopbackServer& server = serve([](const TestRequest&, QTcpSocket* socket) {
        // 100000 bytes announced, so at one byte each 200 ms the body would take over five hours
        // to finish.
        socket->write(LoopbackServer::head(200, "OK", 100000));
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        // 200 ms between bytes stays well under the 1500 ms read timeout, so the idle check never
        // fires.
        drip->start(200);
    });
    HttpOptions options = quick();
    options.read_timeout_ms = SHORT_TIMEOUT_MS;
    // A 3000 ms deadline ends the call first.
    options.deadline_ms = 2 * SHORT_TIMEOUT_MS;
    for (const bool with_sink : {false, true}) {
        SCOPED_TRACE(with_sink ? "sink" : "memory");
        qint64 received = 0;
        const HttpSink sink = [&received](const char*, qint64 size) { received += size; };
        EXPECT_EQ(failure_key(
                      [&] { HttpClient::get(server.url("/drip"), options, with_sink ? sink : HttpSink{}); }),
                  "net.deadline");
        if (with_sink) {
            // More than one byte arrived before the deadline, so the server really trickled.
            EXPECT_GT(received, 1); // it did trickle, past several idle checks
        }
    }
}

TEST_F(HttpClientTest, ADownloadNeedsAnAnswerWithContent)
{
    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        if (request.path == "/empty") {
            // A 204 answer carries no body.
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        } else {
            // A 302 without a Location header.
            LoopbackServer::respond(socket, 302, "Found", "moved, but where?", "text/plain");
        }
    });
    bool sink_called = false;
    const HttpSink sink = [&sink_called](const char*, qint64) { sink_called = true; };
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/empty"), quick(), sink); }),
              "net.not_a_download");
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/nowhere"), quick(), sink); }),
              "net.redirect_without_address");
    // Neither failure ever reached the sink.
    EXPECT_FALSE(sink_called);
    // An exchange without a sink may well be answered with no content.
    EXPECT_EQ(HttpClient::post(server.url("/empty"), "x", quick()).status, 204);
}

TEST_F(HttpClientTest, ErrorStatusThrowsItsNumberAndReasonUnlessAccepted)
{
    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        if (request.path == "/missing") {
            LoopbackServer::respond(socket, 404, "Not Found", "no such page", "text/plain");
        } else {
            LoopbackServer::respond(socket, 500, "Internal Server Error", "{\"error\":\"boom\"}");
        }
    });

    struct Case
    {
        const char* path;
        int status;
        const char* text;
    };
    for (const Case& c :
         {Case{"/missing", 404, "404 Not Found"}, Case{"/broken", 500, "500 Internal Server Error"}}) {
        SCOPED_TRACE(c.path);
        bool sink_called = false;
        bool headers_called = false;
        HttpOptions options = quick();
        options.on_headers = [&](const HttpResponse&) { headers_called = true; };
        try {
            HttpClient::get(server.url(QString::fromLatin1(c.path)), options,
                            [&](const char*, qint64) { sink_called = true; });
            ADD_FAILURE() << "no exception";
        } catch (const HttpError& error) {
            // The message renders as the status number followed by its reason, such as "404 Not
            // Found".
            EXPECT_EQ(tr(error.message()), QString::fromUtf8(c.text));
            EXPECT_EQ(error.status(), c.status);
        }
        // With an error status, neither the body sink nor on_headers is called.
        EXPECT_FALSE(sink_called);
        EXPECT_FALSE(headers_called);
    }

    HttpOptions accepting = quick();
    // accept_error_status turns the 404 into a normal response carrying its reason and body.
    accepting.accept_error_status = true;
    const HttpResponse response = HttpClient::get(server.url("/missing"), accepting);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.body, "no such page");
}

TEST_F(HttpClientTest, TransportFailuresCarryTheirOwnDescription)
{
    // A port that nobody listens on any more.
    QTcpServer closed;
    // Port 0 lets the system pick a free port; closing the server leaves nothing listening on it.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 dead_port = closed.serverPort();
    closed.close();
    EXPECT_EQ(failure_key([&] {
                  HttpClient::get(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(dead_port)), quick());
              }),
              "net.refused");

    // A server whose certificate no trusted CA signed.
    test::TestCa stranger(QStringLiteral("Stranger CA"));
    ASSERT_TRUE(stranger.ok());
    LoopbackServer untrusted(
        [](const TestRequest&, QTcpSocket* socket) { LoopbackServer::respond(socket, 200, "OK", "x"); },
        stranger.server_configuration());
    ASSERT_TRUE(untrusted.listen());
    EXPECT_EQ(failure_key([&] { HttpClient::get(untrusted.url("/"), quick()); }), "net.tls");
    // The TLS handshake fails, so no request line ever reaches the server.
    EXPECT_TRUE(untrusted.request_lines().isEmpty());

    // Default options are enough: the ftp scheme is refused before any network step.
    EXPECT_EQ(failure_key([] { HttpClient::get(QUrl(QStringLiteral("ftp://127.0.0.1/x"))); }),
              "net.unsupported_scheme");
}

TEST_F(HttpClientTest, TimeOutsCoverTheConnectionTheAnswerAndEverySilenceMidBody)
{
    // Accepts TCP (the kernel does) but never speaks TLS.
    QTcpServer mute;
    // The kernel completes the TCP handshake, so this times out during the TLS handshake, which
    // counts toward the connect timeout.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    HttpOptions options;
    options.connect_timeout_ms = SHORT_TIMEOUT_MS;
    // 60 s, so only the connect timeout can fire.
    options.read_timeout_ms = 60000;
    EXPECT_EQ(failure_key([&] {
                  HttpClient::get(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(mute.serverPort())),
                                  options);
              }),
              "net.connect_timeout");

    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        if (request.path == "/stall") {
            // The head announces 1000 bytes but only 100 follow, then silence.
            socket->write(LoopbackServer::head(200, "OK", 1000) + QByteArray(100, 'a'));
        } // "/silent": no answer at all
    });
    options.connect_timeout_ms = 60000;
    options.read_timeout_ms = SHORT_TIMEOUT_MS;
    // /silent gets no answer at all, so the read timeout fires before any status line.
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/silent"), options); }), "net.read_timeout");
    qint64 received = 0;
    EXPECT_EQ(failure_key([&] {
                  HttpClient::get(server.url("/stall"), options,
                                  [&](const char*, qint64 size) { received += size; });
              }),
              "net.read_timeout");
    // The 100 bytes sent reach the sink before the silence times out.
    EXPECT_EQ(received, 100);
}

TEST_F(HttpClientTest, ACutConnectionIsAFailureNotAShortBody)
{
    LoopbackServer& server = serve([](const TestRequest& request, QTcpSocket* socket) {
        // /sized announces 100000 bytes and /chunked a 0x1000-byte chunk; each sends only 100
        // bytes and then closes.
        socket->write(LoopbackServer::head(
            200, "OK", request.path == "/chunked" ? -1 : 100000, "application/octet-stream",
            request.path == "/chunked" ? test::TestHeaders{{"Transfer-Encoding", "chunked"}}
                                       : test::TestHeaders{}));
        socket->write(request.path == "/chunked" ? QByteArray("1000\r\n") + QByteArray(100, 'b')
                                                 : QByteArray(100, 'b'));
        socket->disconnectFromHost();
    });
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        const QString key =
            failure_key([&] { HttpClient::get(server.url(QString::fromLatin1(path)), quick()); });
        // Either key is accepted; what matters is that the short body is a failure, not a success.
        EXPECT_TRUE(key == "net.truncated" || key == "net.cut") << key.toStdString();
    }
}

TEST_F(HttpClientTest, TheSinkGetsTheBodyInBoundedPiecesAfterTheHeaders)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // 8 MiB plus 5 bytes, streamed from a file so the server never holds it whole.
    const QByteArray content = random_bytes(8 * 1024 * 1024 + 5);
    file.write(content);
    file.flush();
    LoopbackServer& server = serve([&](const TestRequest&, QTcpSocket* socket) {
        LoopbackServer::stream_file(socket, LoopbackServer::head(200, "OK", content.size()), file.fileName());
    });

    // -2 makes the length check fail if on_headers is never called.
    qint64 announced = -2;
    qint64 largest_piece = 0;
    bool headers_before_body = true;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    HttpOptions options = quick();
    options.on_headers = [&](const HttpResponse& response) {
        // True only if no body byte reached the sink before the headers callback ran.
        headers_before_body = total == 0;
        announced = response.content_length();
    };
    const HttpResponse response =
        HttpClient::get(server.url("/big"), options, [&](const char* data, qint64 size) {
            hash.addData(QByteArrayView(data, size));
            total += size;
            largest_piece = std::max(largest_piece, size);
        });
    EXPECT_TRUE(headers_before_body);
    EXPECT_EQ(announced, content.size());
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(hash.result(), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    // No piece handed to the sink exceeds 64 KiB, whatever the body's size.
    EXPECT_LE(largest_piece, 65536);
    // With a sink the body goes to the sink and the response body stays empty.
    EXPECT_TRUE(response.body.isEmpty());
}

// The callbacks' own exception type, so the test can check that it comes out of the call unchanged
// rather than as an HttpError.
struct SinkRefused : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

TEST_F(HttpClientTest, AbortAndAThrowingCallbackEndTheTransfer)
{
    LoopbackServer& server = serve([](const TestRequest&, QTcpSocket* socket) {
        // After 1000 bytes the server stalls, so only the abort check can end the first call
        // before the 5 s read timeout.
        socket->write(LoopbackServer::head(200, "OK", 1000000) + QByteArray(1000, 'c')); // then stalls
    });
    bool got_data = false;
    HttpOptions options = quick();
    // Aborts once the sink has received data, so the check runs again mid-body.
    options.should_abort = [&] { return got_data; };
    EXPECT_EQ(failure_key([&] {
                  HttpClient::get(server.url("/"), options, [&](const char*, qint64) { got_data = true; });
              }),
              "net.aborted");

    options.should_abort = [] { return true; };
    const int before = server.connections();
    // An abort requested from the start ends the call before it connects, so the connection count
    // stays the same.
    EXPECT_EQ(failure_key([&] { HttpClient::get(server.url("/"), options); }), "net.aborted");
    EXPECT_EQ(server.connections(), before);

    options.should_abort = {};
    // A throwing sink's exception comes out as itself, with its message.
    EXPECT_EQ(test::message_of<SinkRefused>([&] {
                  HttpClient::get(server.url("/"), options,
                                  [](const char*, qint64) { throw SinkRefused("disk full"); });
              }),
              "disk full");
    // on_headers throwing ends the call the same way; no sink is set here.
    options.on_headers = [](const HttpResponse&) { throw SinkRefused("not wanted"); };
    EXPECT_EQ(test::message_of<SinkRefused>([&] { HttpClient::get(server.url("/"), options); }),
              "not wanted");
}

TEST_F(HttpClientTest, WorksOnAPlainThreadWhileTheGuiThreadOnlyServes)
{
    LoopbackServer& server = serve([](const TestRequest&, QTcpSocket* socket) {
        LoopbackServer::respond(socket, 200, "OK", "from afar", "text/plain");
    });
    const QUrl url = server.url("/thread");
    QByteArray body;
    QString error;
    // QThread::create runs the call on a thread without an event loop of its own; any exception is
    // turned into text so it can be checked here.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            body = HttpClient::get(url, quick()).body;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }));
    QSignalSpy finished(thread.get(), &QThread::finished);
    thread->start();
    // wait keeps the test thread's event loop turning for up to 20 s while the worker blocks in
    // get.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(error, QString());
    EXPECT_EQ(body, "from afar");
}

} // namespace
} // namespace tavelo
