/*
 * Runs a single-reply HTTPS server on its creating thread's event loop. Each accepted socket gets
 * a readyRead handler that buffers bytes until the head and any announced body are in, records the
 * request line, then writes the fixed reply with Connection: close and disconnects. _reply is read
 * when each request is answered, so set_reply changes later answers. Errors reported by the
 * QSslServer are counted as failed handshakes.
 */
#include "servers/https_test_server.h"

#include <QHostAddress>
#include <QSslSocket>

#include <memory>

namespace tavelo::test {

namespace {

constexpr QByteArrayView HEADER_END = "\r\n\r\n";

// The body length a request announces, 0 when it announces none.
qsizetype content_length(QByteArrayView head)
{
    // Lines split on '\n'; trimmed drops each trailing '\r'. A missing or unparsable value gives
    // 0, so such a request is answered as soon as its head is in.
    for (QByteArrayView line : head.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
            return line.sliced(colon + 1).trimmed().toLongLong();
        }
    }
    return 0;
}

} // namespace

HttpsTestServer::HttpsTestServer(const QSslConfiguration& tls) : HttpsTestServer(tls, Reply{}) {}

HttpsTestServer::HttpsTestServer(const QSslConfiguration& tls, Reply reply) : _reply(std::move(reply))
{
    _server.setSslConfiguration(tls);
    // QSslServer offers a connection only after its handshake; the loop drains every one ready.
    QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, &_server, [this] {
        while (_server.hasPendingConnections()) {
            serve(static_cast<QSslSocket*>(_server.nextPendingConnection()));
        }
    });
    QObject::connect(&_server, &QSslServer::errorOccurred, &_server,
                     [this](QSslSocket*, QAbstractSocket::SocketError) { ++_failed_handshakes; });
}

bool HttpsTestServer::listen()
{
    // Port 0 lets the system pick a free port, which port() then reads back.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpsTestServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void HttpsTestServer::serve(QSslSocket* socket)
{
    // Shared with the lambda, so the buffer lives as long as the socket's readyRead connection.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
        received->append(socket->readAll());
        const qsizetype head_end = received->indexOf(HEADER_END);
        if (head_end < 0) {
            return;
        }
        const QByteArrayView head = QByteArrayView(*received).first(head_end);
        // Example: with the blank line at 40 and Content-Length 5, the reply waits until 49 bytes
        // are in.
        if (received->size() < head_end + HEADER_END.size() + content_length(head)) {
            return; // the body is still arriving
        }
        const qsizetype line_end = head.indexOf("\r\n");
        _request_lines.append((line_end < 0 ? head : head.first(line_end)).toByteArray());
        // Emptied so any later bytes start a fresh request; the connection is closed right after
        // anyway.
        received->clear();
        QByteArray response = "HTTP/1.1 " + QByteArray::number(_reply.status) + ' ' + _reply.reason + "\r\n";
        response += "Content-Type: " + _reply.content_type + "\r\n";
        response += "Content-Length: " + QByteArray::number(_reply.body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        response += _reply.body;
        socket->write(response);
        socket->disconnectFromHost();
    });
}

} // namespace tavelo::test
