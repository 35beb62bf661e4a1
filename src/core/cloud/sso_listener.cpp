#include "core/cloud/sso_listener.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tavelo {

namespace {

constexpr const char* HEAD_PROPERTY = "tavelo_sso_head";

bool head_complete(const QByteArray& head)
{
    return head.contains("\r\n\r\n") || head.contains("\n\n");
}

} // namespace

SsoListener::SsoListener(Handler handler, Oversized oversized, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _oversized(std::move(oversized))
{
    connect(&_server, &QTcpServer::newConnection, this, &SsoListener::accept);
}

SsoListener::~SsoListener()
{
    // The connections still open go with the server; closing them must not call back into this
    // object, whose end has begun.
    for (QTcpSocket* socket : _server.findChildren<QTcpSocket*>()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

bool SsoListener::listen()
{
    // A small backlog is plenty: every accepted connection is served at once.
    return _server.listen(QHostAddress::LocalHost, 0);
}

void SsoListener::accept()
{
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        if (_waiting.size() >= MAX_WAITING) {
            // The newest connection is the likeliest to be the browser's: the oldest silent one goes.
            QTcpSocket* oldest = _waiting.takeFirst();
            oldest->abort();
            oldest->deleteLater();
        }
        _waiting.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_head(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (_waiting.contains(socket)) {
                forget(socket); // left before its request was whole
            }
        });
        QTimer::singleShot(REQUEST_HEAD_TIMEOUT_MS, socket, [this, socket] {
            if (_waiting.contains(socket)) {
                socket->abort(); // silent or too slow: it is closed, not answered
                forget(socket);
            }
        });
        if (socket->bytesAvailable() > 0) {
            read_head(socket);
        }
    }
}

void SsoListener::forget(QTcpSocket* socket)
{
    _waiting.removeOne(socket);
    socket->deleteLater();
}

void SsoListener::read_head(QTcpSocket* socket)
{
    if (!_waiting.contains(socket)) {
        return; // answered already; whatever else it sends is not read
    }
    QByteArray head = socket->property(HEAD_PROPERTY).toByteArray() + socket->readAll();
    if (head.size() > MAX_REQUEST_HEAD_BYTES) {
        _waiting.removeOne(socket);
        answer(socket, Reply{_oversized(), {}});
        return;
    }
    if (!head_complete(head)) {
        socket->setProperty(HEAD_PROPERTY, head);
        return;
    }
    _waiting.removeOne(socket);
    answer(socket, _handler(head));
}

void SsoListener::answer(QTcpSocket* socket, Reply reply)
{
    // Whichever comes first, the closed connection or the write time-out, runs the follow-up once.
    auto after = std::make_shared<std::function<void()>>(std::move(reply.after));
    const auto finish = [socket, after] {
        if (*after) {
            std::function<void()> once = std::move(*after);
            *after = nullptr;
            once();
        }
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::disconnected, this, finish);
    QTimer::singleShot(WRITE_TIMEOUT_MS, socket, [socket, finish] {
        socket->abort();
        finish();
    });
    socket->write(reply.bytes);
    // Closes once everything written has left.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        finish();
    }
}

} // namespace tavelo
