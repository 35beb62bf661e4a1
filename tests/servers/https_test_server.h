#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslServer>
#include <QUrl>

class QSslSocket;

namespace tavelo::test {

// A loopback HTTPS peer: listens on 127.0.0.1 at a free port, answers every request with one fixed
// reply and closes the connection. It runs on the thread that made it, so the client under test
// must run an event loop there (a blocking helper with its own loop does). Pair it with TestCa for
// the certificate.
class HttpsTestServer
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray content_type = "text/plain; charset=utf-8";
        QByteArray body;
    };

    // Answers 200 with an empty body until set_reply() says otherwise.
    explicit HttpsTestServer(const QSslConfiguration& tls);
    HttpsTestServer(const QSslConfiguration& tls, Reply reply);
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool listen();
    quint16 port() const { return _server.serverPort(); }
    // "https://127.0.0.1:<port><path>"
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void set_reply(Reply reply) { _reply = std::move(reply); }

    // The request line ("GET /x HTTP/1.1") of every request answered, in order.
    QList<QByteArray> request_lines() const { return _request_lines; }
    // Connections that ended before the TLS handshake completed (e.g. the client refused the certificate).
    int failed_handshakes() const { return _failed_handshakes; }

private:
    void serve(QSslSocket* socket);

    QSslServer _server;
    Reply _reply;
    QList<QByteArray> _request_lines;
    int _failed_handshakes = 0;
};

} // namespace tavelo::test
