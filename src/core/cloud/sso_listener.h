#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace tavelo {

// The sign-in's loopback HTTP server: listens on 127.0.0.1 at a free port and serves every connection
// at once, each on its own, so that silent or slow connections (a browser's speculative
// pre-connections, a stranger's) can neither delay nor crowd out the browser's callback. A connection
// gets REQUEST_HEAD_TIMEOUT_MS to send its request head; with MAX_WAITING connections still sending
// theirs, the oldest of them is dropped for a new one. One request per connection, no keep-alive.
// Lives on, and is driven by the event loop of, the flow's serving thread.
class SsoListener : public QObject
{
public:
    static constexpr int REQUEST_HEAD_TIMEOUT_MS = 3000;
    static constexpr int MAX_REQUEST_HEAD_BYTES = 16384;
    static constexpr int MAX_WAITING = 32;
    // How long an answer may take to leave; a peer that reads nothing is cut off then.
    static constexpr int WRITE_TIMEOUT_MS = 2000;

    struct Reply
    {
        QByteArray bytes;
        // Runs once the answer has left (or could not): the page is always answered before the flow
        // finishes.
        std::function<void()> after;
    };
    // Gets a complete request head (request line and header lines); answers it.
    using Handler = std::function<Reply(const QByteArray& head)>;
    // The answer to a head larger than MAX_REQUEST_HEAD_BYTES.
    using Oversized = std::function<QByteArray()>;

    SsoListener(Handler handler, Oversized oversized, QObject* parent = nullptr);
    ~SsoListener() override;
    SsoListener(const SsoListener&) = delete;
    SsoListener& operator=(const SsoListener&) = delete;

    bool listen();
    quint16 port() const { return _server.serverPort(); }
    QString error_string() const { return _server.errorString(); }

private:
    void accept();
    void read_head(QTcpSocket* socket);
    void answer(QTcpSocket* socket, Reply reply);
    void forget(QTcpSocket* socket);

    Handler _handler;
    Oversized _oversized;
    // Connections still sending their request head, oldest first.
    QList<QTcpSocket*> _waiting;
    // Last, so that it goes first, with its connections, while everything they use is still there.
    QTcpServer _server;
};

} // namespace tavelo
