#include "core/cloud/sso_flow.h"

#include "base/i18n.h"
#include "core/cloud/sso_error.h"
#include "core/net/endpoints.h"
#include "core/platform/browser_launcher.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace tavelo {

namespace {

constexpr int WAKE_UP_TIMEOUT_MS = 300;
constexpr int READ_SLICE_MS = 100;
constexpr int WRITE_TIMEOUT_MS = 2000;

// The kinds of failure (catalogue keys); the flow records the kind and throws it as an SsoError.
const QString PORT_ERROR = QStringLiteral("cloud.sso_port_failed");
const QString NO_TOKEN_ERROR = QStringLiteral("cloud.sso_no_token");
const QString TIMEOUT_ERROR = QStringLiteral("cloud.sso_timed_out");
const QString CANCELLED_ERROR = QStringLiteral("cloud.sso_cancelled");
const QString START_REUSED_ERROR = QStringLiteral("cloud.sso_start_reused");
const QString DEFAULT_PROVIDER = QStringLiteral("tavelo");

// What the pages say, as catalogue kinds; start() words them in the interface's language.
const QString PAGE_NOT_FOUND = QStringLiteral("cloud.page_not_found");
const QString PAGE_REUSED = QStringLiteral("cloud.page_reused");
const QString PAGE_NO_TOKEN_TITLE = QStringLiteral("cloud.page_no_token_title");
const QString PAGE_NO_TOKEN_TEXT = QStringLiteral("cloud.page_no_token_text");
const QString PAGE_DONE_TITLE = QStringLiteral("cloud.page_done_title");
const QString PAGE_DONE_TEXT = QStringLiteral("cloud.page_done_text");

constexpr const char* PAGE_TEMPLATE =
    "<!DOCTYPE html>\n<html lang=\"%3\"><head><meta charset=\"utf-8\"><title>Tavelo Studio</title><style>"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#f4f7fd;color:#16203a;font:16px/1.5 -apple-system,Segoe UI,Roboto,sans-serif;}"
    ".c{background:#fff;border-radius:18px;padding:34px 40px;text-align:center;"
    "box-shadow:0 18px 50px -24px rgba(15,25,55,.45);max-width:420px;}"
    ".c h1{margin:0 0 8px;font-size:20px;}"
    ".c p{margin:0;color:#46546e;}"
    "</style></head><body><div class=\"c\"><h1>%1</h1><p>%2</p></div>"
    // The address that brought the browser here may carry the token: it leaves the address bar and
    // the history entry at once.
    "<script>history.replaceState(null,\"\",location.pathname)</script></body></html>\n";

// Headers every answer carries: nothing is cached, and no address of ours travels on as a referrer.
constexpr const char* COMMON_HEADERS = "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                       "Connection: close\r\n";

QString random_key(int byte_count)
{
    QByteArray bytes(byte_count, Qt::Uninitialized);
    QRandomGenerator* source = QRandomGenerator::system();
    for (char& byte : bytes) {
        byte = static_cast<char>(source->bounded(256));
    }
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString normalised_portal(const QString& portal)
{
    QString base = portal.trimmed();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = QString::fromLatin1(DEFAULT_PORTAL_URL);
    }
    return base;
}

// Form-encoded pairs: "+" is a space, every key keeps its first value.
QHash<QString, QString> parse_query(const QByteArray& query)
{
    QHash<QString, QString> values;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.first(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.sliced(equals + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString name = QUrl::fromPercentEncoding(key);
        if (!values.contains(name)) {
            values.insert(name, QUrl::fromPercentEncoding(value));
        }
    }
    return values;
}

QByteArray page(int status, const char* reason, const QString& language, const QString& title,
                const QString& text)
{
    const QByteArray body = QString::fromLatin1(PAGE_TEMPLATE)
                                .arg(title.toHtmlEscaped(), text.toHtmlEscaped(), language)
                                .toUtf8();
    QByteArray response = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += COMMON_HEADERS;
    return response + "\r\n" + body;
}

QByteArray redirect(const QString& location)
{
    return "HTTP/1.0 302 Found\r\nLocation: " + location.toLatin1() + "\r\nContent-Length: 0\r\n" +
           COMMON_HEADERS + "\r\n";
}

void send(QTcpSocket& socket, const QByteArray& response)
{
    socket.write(response);
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesToWrite() > 0 && timer.elapsed() < WRITE_TIMEOUT_MS) {
        if (!socket.waitForBytesWritten(WRITE_TIMEOUT_MS)) {
            break;
        }
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForDisconnected(WRITE_TIMEOUT_MS);
    }
}

} // namespace

SsoFlow::SsoFlow(const QString& portal, std::chrono::milliseconds timeout)
    : _portal(normalised_portal(portal)), _timeout(timeout), _state(random_key(STATE_BYTES))
{}

SsoFlow::~SsoFlow()
{
    close();
}

quint16 SsoFlow::port() const
{
    std::lock_guard lock(_mutex);
    return _port;
}

QString SsoFlow::return_url() const
{
    return QStringLiteral("http://127.0.0.1:%1%2?state=%3")
        .arg(port())
        .arg(QLatin1String(CALLBACK_PATH))
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(_state)));
}

QString SsoFlow::auth_url() const
{
    return _portal + QLatin1String(SIGN_IN_PATH) + QStringLiteral("?return=") +
           QString::fromLatin1(QUrl::toPercentEncoding(return_url()));
}

QString SsoFlow::start_url()
{
    const QString key = random_key(START_KEY_BYTES);
    std::lock_guard lock(_mutex);
    if (_port == 0) {
        return QString();
    }
    _start_keys.insert(key);
    return QStringLiteral("http://127.0.0.1:%1%2%3").arg(_port).arg(QLatin1String(START_PATH), key);
}

QString SsoFlow::start()
{
    QString failure;
    {
        std::unique_lock lock(_mutex);
        if (!_thread) {
            word_pages(); // before the serving thread exists, which only reads them
        }
        if (_done) {
            throw SsoError({CANCELLED_ERROR, {}}); // single use: closed or finished already
        }
        if (!_thread) { // a second start only returns the address
            _thread = QThread::create([this] { serve(); });
            _thread->setObjectName(QStringLiteral("tavelo-sso"));
            _thread->start();
        }
        _changed.wait(lock, [this] { return _server_ready; });
        failure = _listen_error;
    }
    if (failure.isEmpty()) {
        return start_url();
    }
    close();
    throw SsoError({PORT_ERROR, {{QStringLiteral("error"), failure}}});
}

void SsoFlow::word_pages()
{
    // The browser shows these pages, so they speak the interface's language; the catalogue is read
    // here, on the owner's thread, never on the serving thread.
    _pages.language = current_language();
    _pages.not_found = tr(PAGE_NOT_FOUND);
    _pages.reused = tr(PAGE_REUSED);
    _pages.no_token_title = tr(PAGE_NO_TOKEN_TITLE);
    _pages.no_token_text = tr(PAGE_NO_TOKEN_TEXT);
    _pages.done_title = tr(PAGE_DONE_TITLE);
    _pages.done_text = tr(PAGE_DONE_TEXT);
}

QByteArray SsoFlow::answer(int status, const char* reason, const QString& title, const QString& text) const
{
    return page(status, reason, _pages.language, title, text);
}

bool SsoFlow::open_browser()
{
    try {
        const QString address = start_url();
        return !address.isEmpty() && open_in_browser(QUrl::fromEncoded(address.toLatin1(), QUrl::StrictMode));
    } catch (...) {
        return false;
    }
}

SsoResult SsoFlow::wait(std::optional<std::chrono::milliseconds> timeout)
{
    bool finished = false;
    {
        std::unique_lock lock(_mutex);
        finished = _changed.wait_for(lock, timeout.value_or(_timeout), [this] { return _done; });
    }
    close();
    if (!finished) {
        throw SsoError({TIMEOUT_ERROR, {}});
    }
    std::lock_guard lock(_mutex);
    if (!_error.isEmpty()) {
        throw SsoError({_error, {}});
    }
    if (!_result) {
        throw SsoError({CANCELLED_ERROR, {}});
    }
    return *_result;
}

void SsoFlow::cancel()
{
    finish(std::nullopt, CANCELLED_ERROR);
    close();
}

void SsoFlow::close()
{
    QThread* thread = nullptr;
    quint16 port = 0;
    {
        std::lock_guard lock(_mutex);
        _done = true;
        _changed.notify_all();
        std::swap(thread, _thread);
        port = _port;
    }
    if (!thread) {
        return;
    }
    if (port != 0) {
        // Wakes a serving thread that waits for a connection, so it sees the flag at once.
        QTcpSocket wake;
        wake.connectToHost(QHostAddress::LocalHost, port);
        wake.waitForConnected(WAKE_UP_TIMEOUT_MS);
        wake.abort();
    }
    if (thread != QThread::currentThread()) {
        thread->wait();
        delete thread;
    }
}

void SsoFlow::finish(std::optional<SsoResult> result, const QString& error)
{
    std::lock_guard lock(_mutex);
    if (_done) {
        return;
    }
    _result = std::move(result);
    _error = error;
    _done = true;
    _changed.notify_all();
}

bool SsoFlow::closing() const
{
    std::lock_guard lock(_mutex);
    return _done;
}

void SsoFlow::serve()
{
    QTcpServer server;
    const bool listening = server.listen(QHostAddress::LocalHost, 0);
    {
        std::lock_guard lock(_mutex);
        _listen_error = listening ? QString() : server.errorString();
        _port = listening ? server.serverPort() : 0;
        _server_ready = true;
        _changed.notify_all();
    }
    if (!listening) {
        return;
    }
    // One connection at a time; the loop looks at the done flag at least every poll interval.
    while (!closing() && server.isListening()) {
        // One wake-up may accept several connections (a browser's pre-connection beside the real
        // request); waiting for a new one while those sit in the queue would strand the callback.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(POLL_INTERVAL_MS)) {
            continue;
        }
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        if (!socket || closing()) {
            continue;
        }
        handle(*socket);
    }
    server.close();
    std::lock_guard lock(_mutex);
    _port = 0;
}

void SsoFlow::handle(QTcpSocket& socket)
{
    QByteArray head;
    QElapsedTimer timer;
    timer.start();
    while (!head.contains("\r\n\r\n") && !head.contains("\n\n")) {
        if (head.size() > MAX_REQUEST_HEAD_BYTES) {
            send(socket, answer(431, "Request Header Fields Too Large", _pages.not_found, QString()));
            return;
        }
        const qint64 left_ms = REQUEST_HEAD_TIMEOUT_MS - timer.elapsed();
        if (left_ms <= 0 || closing()) {
            socket.abort(); // silent or too slow: the next connection may be the callback
            return;
        }
        if (socket.waitForReadyRead(static_cast<int>(std::min<qint64>(left_ms, READ_SLICE_MS)))) {
            head += socket.readAll();
        } else if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            return;
        }
    }
    const qsizetype line_end = head.indexOf('\n');
    const QList<QByteArray> parts = head.first(line_end).trimmed().split(' ');
    if (parts.size() < 2 || parts[0] != "GET") {
        send(socket, answer(501, "Not Implemented", _pages.not_found, QString()));
        return;
    }
    const QByteArray& target = parts[1];
    const qsizetype question = target.indexOf('?');
    const QByteArray path = question < 0 ? target : target.first(question);
    if (path.startsWith(START_PATH)) {
        handle_start(socket, path.sliced(qstrlen(START_PATH)));
        return;
    }
    const QHash<QString, QString> query =
        parse_query(question < 0 ? QByteArray() : target.sliced(question + 1));
    if (path != CALLBACK_PATH || query.value(QStringLiteral("state")) != _state) {
        send(socket, answer(404, "Not Found", _pages.not_found, QString()));
        return;
    }
    handle_callback(socket, query);
}

void SsoFlow::handle_start(QTcpSocket& socket, const QByteArray& key_bytes)
{
    const QString key = QString::fromLatin1(key_bytes);
    bool first_visit = false;
    bool reused = false;
    {
        std::lock_guard lock(_mutex);
        first_visit = _start_keys.remove(key);
        reused = !first_visit && _used_start_keys.contains(key);
        if (first_visit) {
            _used_start_keys.insert(key);
        }
    }
    if (first_visit) {
        send(socket, redirect(auth_url()));
    } else if (reused) {
        // Either the browser or someone who read its command line came second: the other one may
        // hold the state now, so no callback of this flow is trusted any more.
        send(socket, answer(409, "Conflict", _pages.no_token_title, _pages.reused));
        finish(std::nullopt, START_REUSED_ERROR);
    } else {
        send(socket, answer(404, "Not Found", _pages.not_found, QString()));
    }
}

void SsoFlow::handle_callback(QTcpSocket& socket, const QHash<QString, QString>& query)
{
    const QString token = query.value(QStringLiteral("sso_token"));
    if (token.isEmpty()) {
        send(socket, answer(400, "Bad Request", _pages.no_token_title, _pages.no_token_text));
        finish(std::nullopt, NO_TOKEN_ERROR);
        return;
    }
    send(socket, answer(200, "OK", _pages.done_title, _pages.done_text));
    const QString provider = query.value(QStringLiteral("sso_provider"));
    finish(SsoResult{token, query.value(QStringLiteral("sso_id")),
                     provider.isEmpty() ? DEFAULT_PROVIDER : provider},
           QString());
}

} // namespace tavelo
