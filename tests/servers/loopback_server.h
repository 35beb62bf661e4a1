#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTcpSocket;
class QThread;

namespace tavelo::test {

using TestHeaders = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as the loopback server read it.
struct TestRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;   // percent-encoded, as sent
    QByteArray query;  // without "?"
    TestHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    // The first value of a query item, percent-decoded ("+" as space); empty when absent.
    QString query_item(const QString& name) const;
};

// A loopback HTTP or HTTPS peer on 127.0.0.1 at a free port whose answers a test writes itself: the
// handler gets each complete request and the socket, and may answer in full (respond), answer part
// and stall (a timer it starts runs on the serving thread), cut the connection, or say nothing at all.
//
// It serves from a thread of its own, so the test's thread may block in a client call meanwhile. The
// handler runs there, one request at a time, while hold() is held: state that a handler reads and a
// test changes (a wrapper's replies and faults) is changed under hold() too.
class LoopbackServer
{
public:
    using Handler = std::function<void(const TestRequest&, QTcpSocket*)>;

    // Plain HTTP without `tls`, HTTPS with it.
    explicit LoopbackServer(Handler handler, std::optional<QSslConfiguration> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listen(quint16 port = 0);
    quint16 port() const { return _port; }
    // "<scheme>://127.0.0.1:<port><path>"
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // Requests whose head arrived, in order ("GET /x HTTP/1.1").
    QList<QByteArray> request_lines() const;
    // The last whole request handed to the handler.
    TestRequest last_request() const;
    // Connections accepted (TCP), whether or not a request followed.
    int connections() const;

    // Held while the handler runs; see the class comment.
    std::unique_lock<std::recursive_mutex> hold() const { return std::unique_lock(_mutex); }
    // Runs `work` on the serving thread and waits for it: sockets are only touched there. Never call it
    // while holding hold().
    void run_on_server(const std::function<void()>& work) const;

    // A whole answer: status line, Content-Type, Content-Length, the extra headers, then the body;
    // the connection closes once it has been written.
    static void respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body,
                        const QByteArray& content_type = "application/json", const TestHeaders& extra = {});
    // Only the head, announcing `content_length` (-1: none); the body is the caller's business.
    static QByteArray head(int status, const QByteArray& reason, qint64 content_length,
                           const QByteArray& content_type = "application/octet-stream",
                           const TestHeaders& extra = {});
    // The file's bytes after `head`, written as the peer reads them, so the server never holds more
    // than a small window of a large file; the connection closes at the end.
    static void stream_file(QTcpSocket* socket, const QByteArray& head, const QString& file_path);

private:
    void serve(QTcpSocket* socket);

    class Listener;
    std::unique_ptr<QThread> _thread;
    Listener* _listener = nullptr; // lives on _thread
    Handler _handler;
    bool _tls = false;
    std::atomic<quint16> _port = 0;
    mutable std::recursive_mutex _mutex;
    QList<QByteArray> _request_lines;
    TestRequest _last_request;
    int _connections = 0;
};

} // namespace tavelo::test
