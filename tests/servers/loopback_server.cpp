/*
 * Runs a small HTTP or HTTPS server on a QThread of its own. The Listener lives on that thread,
 * wraps each accepted descriptor in a plain or TLS socket and hands it to serve, which buffers one
 * request, records it under hold() and passes it to the owner's handler. Calls from other threads
 * go through run_on_server, which blocks until the work has run there. head, respond and
 * stream_file are what handlers answer with; a streamed file is written in pieces as the socket
 * drains.
 */
#include "servers/loopback_server.h"

#include <QFile>
#include <QHostAddress>
#include <QSslSocket>
#include <QThread>
#include <QUrlQuery>

namespace tavelo::test {

namespace {

constexpr QByteArrayView HEADER_END = "\r\n\r\n";
// How far ahead of the peer a streamed file is written.
constexpr qint64 STREAM_WINDOW_BYTES = 1024 * 1024;
// Each read from the file is at most this size; topping up stops once the window waits in the
// socket buffer.
constexpr qint64 STREAM_PIECE_BYTES = 256 * 1024;

// A request's bytes as they arrive, until one whole request is there.
struct Pending
{
    QByteArray data;
    // -1 until the blank line ending the head is found; body_length is then taken once from
    // Content-Length.
    qsizetype head_end = -1;
    qint64 body_length = 0;
};

TestRequest parse_head(QByteArrayView head)
{
    TestRequest request;
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    // "GET /a?b=1 HTTP/1.1" gives method "GET", target "/a?b=1", path "/a" and query "b=1";
    // value() makes missing parts empty.
    const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
    request.method = parts.value(0);
    request.target = parts.value(1);
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.first(question);
    request.query = question < 0 ? QByteArray() : request.target.sliced(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a colon are skipped; trimmed removes the '\r' ending each line.
        if (colon > 0) {
            request.headers.append({lines[i].first(colon).trimmed(), lines[i].sliced(colon + 1).trimmed()});
        }
    }
    return request;
}

void write_more(QTcpSocket* socket, const std::shared_ptr<QFile>& file)
{
    // Keeps at most about a window's worth queued, so large files never sit whole in memory; each
    // bytesWritten calls this again.
    while (socket->bytesToWrite() < STREAM_WINDOW_BYTES && !file->atEnd()) {
        const QByteArray piece = file->read(STREAM_PIECE_BYTES);
        // An empty read before the end stops this round.
        if (piece.isEmpty()) {
            break;
        }
        socket->write(piece);
    }
    if (file->atEnd()) {
        // No more top-ups once everything is queued; disconnectFromHost lets the queued bytes go
        // out before closing.
        QObject::disconnect(socket, &QTcpSocket::bytesWritten, nullptr, nullptr);
        socket->disconnectFromHost();
    }
}

} // namespace

QByteArray TestRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // The first match wins for a repeated name; an absent one gives an empty array.
            return value;
        }
    }
    return {};
}

QString TestRequest::query_item(const QString& name) const
{
    QByteArray plus_as_space = query;
    // QUrlQuery does not read '+' as a space, so it becomes %20 first: "q=a+b" gives "a b".
    plus_as_space.replace('+', "%20");
    const QUrlQuery items(QString::fromLatin1(plus_as_space));
    return items.queryItemValue(name, QUrl::FullyDecoded);
}

class LoopbackServer::Listener : public QTcpServer
{
public:
    Listener(LoopbackServer& owner, std::optional<QSslConfiguration> tls)
        : _owner(owner), _tls(std::move(tls))
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        {
            const auto lock = _owner.hold();
            // Under the lock because connections() reads it from other threads.
            ++_owner._connections;
        }
        if (!_tls) {
            // Parented to the listener, so the destructor's qDeleteAll of its children removes
            // sockets still open.
            auto* socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            _owner.serve(socket);
            return;
        }
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(*_tls);
        // serve connects its handlers before encryption starts, so no decrypted data arrives
        // unhandled.
        _owner.serve(socket);
        socket->startServerEncryption();
    }

private:
    LoopbackServer& _owner;
    std::optional<QSslConfiguration> _tls;
};

LoopbackServer::LoopbackServer(Handler handler, std::optional<QSslConfiguration> tls)
    : _thread(std::make_unique<QThread>()), _handler(std::move(handler)), _tls(tls.has_value())
{
    // Made without a parent so it can move to the thread; deleted in the destructor once the
    // thread has stopped.
    _listener = new Listener(*this, std::move(tls));
    _thread->setObjectName(QStringLiteral("loopback-server"));
    _listener->moveToThread(_thread.get());
    _thread->start();
}

LoopbackServer::~LoopbackServer()
{
    // The listener and its sockets end on their own thread; the thread then stops.
    run_on_server([this] {
        _listener->close();
        qDeleteAll(_listener->children());
    });
    _thread->quit();
    _thread->wait();
    // The thread has finished, so the listener is deleted from the calling thread.
    delete _listener;
}

void LoopbackServer::run_on_server(const std::function<void()>& work) const
{
    // Already on the server thread, where a blocking queued call would deadlock, so the work runs
    // directly.
    if (QThread::currentThread() == _thread.get()) {
        work();
        return;
    }
    // Blocks the caller until the work has finished, so locals captured by reference, as in
    // listen(), stay valid.
    QMetaObject::invokeMethod(_listener, work, Qt::BlockingQueuedConnection);
}

bool LoopbackServer::listen(quint16 port)
{
    bool listening = false;
    run_on_server([&] {
        listening = _listener->listen(QHostAddress::LocalHost, port);
        // With port 0 the system picks the port; it is read back on the server thread.
        _port = _listener->serverPort();
    });
    return listening;
}

QList<QByteArray> LoopbackServer::request_lines() const
{
    const auto lock = hold();
    return _request_lines;
}

TestRequest LoopbackServer::last_request() const
{
    const auto lock = hold();
    return _last_request;
}

int LoopbackServer::connections() const
{
    const auto lock = hold();
    return _connections;
}

QUrl LoopbackServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void LoopbackServer::serve(QTcpSocket* socket)
{
    auto pending = std::make_shared<Pending>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
        pending->data.append(socket->readAll());
        if (pending->head_end < 0) {
            // The head is parsed once for its length; later chunks go straight to the size check.
            pending->head_end = pending->data.indexOf(HEADER_END);
            if (pending->head_end < 0) {
                return;
            }
            const TestRequest head = parse_head(QByteArrayView(pending->data).first(pending->head_end));
            pending->body_length = head.header("Content-Length").toLongLong();
        }
        const qsizetype body_start = pending->head_end + HEADER_END.size();
        // With the blank line at 50 and Content-Length 10, body_start is 54 and the request waits
        // for 64 bytes.
        if (pending->data.size() < body_start + pending->body_length) {
            return; // the body is still arriving
        }
        const QByteArrayView head = QByteArrayView(pending->data).first(pending->head_end);
        TestRequest request = parse_head(head);
        request.body = pending->data.mid(body_start, pending->body_length);
        // The lock stays held through the handler call, so a handler reads tables shared with
        // locked setters without locking again.
        const auto lock = hold();
        // The request line is the head up to the first CRLF; with none, max turns -1 into 0 and
        // the line is empty.
        _request_lines.append(head.first(std::max<qsizetype>(0, head.indexOf("\r\n"))).toByteArray());
        _last_request = request;
        // One request per connection: anything after it is ignored.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        *pending = Pending{};
        _handler(request, socket);
    });
}

QByteArray LoopbackServer::head(int status, const QByteArray& reason, qint64 content_length,
                                const QByteArray& content_type, const TestHeaders& extra)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (!content_type.isEmpty()) {
        text += "Content-Type: " + content_type + "\r\n";
    }
    // A negative length omits the header, so the end of the connection ends the body.
    if (content_length >= 0) {
        text += "Content-Length: " + QByteArray::number(content_length) + "\r\n";
    }
    for (const auto& [name, value] : extra) {
        text += name + ": " + value + "\r\n";
    }
    text += "Connection: close\r\n\r\n";
    return text;
}

void LoopbackServer::respond(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& body,
                             const QByteArray& content_type, const TestHeaders& extra)
{
    socket->write(head(status, reason, body.size(), content_type, extra) + body);
    socket->disconnectFromHost();
}

void LoopbackServer::stream_file(QTcpSocket* socket, const QByteArray& head, const QString& file_path)
{
    auto file = std::make_shared<QFile>(file_path);
    if (!file->open(QIODevice::ReadOnly)) {
        // An unreadable file drops the connection before any head is sent.
        socket->abort();
        return;
    }
    socket->write(head);
    // Each bytesWritten tops the buffer up; the file stays open in this connection until
    // write_more removes it at the end.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, file] { write_more(socket, file); });
    write_more(socket, file);
}

} // namespace tavelo::test
