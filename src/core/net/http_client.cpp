#include "core/net/http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

namespace tavelo {

namespace {

// How often should_abort is asked while a transfer waits.
constexpr int ABORT_POLL_MS = 50;
// The most that Qt's network thread keeps ahead of us in the reply's buffer, and the size of each piece
// handed to a sink: memory stays bounded however slowly the sink writes.
constexpr qint64 READ_BUFFER_BYTES = 256 * 1024;
constexpr qint64 SINK_PIECE_BYTES = 65536;

const QString ABORTED_TEXT = QStringLiteral("прервано");
const QString CONNECT_TIMEOUT_TEXT = QStringLiteral("истекло время ожидания соединения");
const QString READ_TIMEOUT_TEXT = QStringLiteral("истекло время ожидания ответа");
const QString TOO_MANY_REDIRECTS_TEXT = QStringLiteral("слишком много перенаправлений");
const QString INSECURE_REDIRECT_TEXT = QStringLiteral("перенаправление с https на http запрещено");
const QString BAD_REDIRECT_TEXT = QStringLiteral("недопустимый адрес перенаправления: %1");
const QString TRUNCATED_TEXT = QStringLiteral("соединение оборвалось: получено %1 из %2 байт");
const QString RESENT_TEXT = QStringLiteral("соединение оборвалось после %1 байт ответа");
const QString OVERLONG_TEXT = QStringLiteral("сервер прислал больше, чем объявил: %1 из %2 байт");
const QString UNSUPPORTED_SCHEME_TEXT = QStringLiteral("неподдерживаемый адрес: %1");

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors that QNetworkReply derives from the HTTP status itself rather than from the transport.
bool is_status_error(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QString status_text(int status, const QString& reason)
{
    return reason.isEmpty() ? QString::number(status) : QStringLiteral("%1 %2").arg(status).arg(reason);
}

bool has_header(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// One request and its reply: one hop of a possibly redirected call. Runs a local event loop until the
// reply has finished or failed; every callback of the caller is called from inside that loop and its
// exception is carried out of the loop, never through it.
class Exchange
{
public:
    Exchange(QNetworkAccessManager& manager, const HttpOptions& options, const HttpSink& sink)
        : _manager(manager), _options(options), _sink(sink)
    {}

    // Sends and waits. Returns the response (body empty when a sink took it, or when it is a redirect).
    HttpResponse run(const QByteArray& method, const QUrl& url, const QByteArray& body);

private:
    QNetworkRequest make_request(const QUrl& url) const;
    void on_meta_data();
    // False (and the exchange failed) once more bytes arrived than Content-Length announced.
    bool check_length();
    void on_ready_read();
    void on_timeout();
    void on_poll();
    void fail(std::exception_ptr error);
    void fail(const QString& message) { fail(std::make_exception_ptr(HttpError(message))); }
    void mark_progress();

    QNetworkAccessManager& _manager;
    const HttpOptions& _options;
    const HttpSink& _sink;
    QNetworkReply* _reply = nullptr;
    QEventLoop _loop;
    QTimer _deadline;
    QTimer _poll;
    bool _connected = false;
    bool _headers_seen = false;
    bool _discard_body = false;
    qint64 _received = 0;
    HttpResponse _response;
    std::exception_ptr _error;
};

QNetworkRequest Exchange::make_request(const QUrl& url) const
{
    QNetworkRequest request(url);
    // Redirects are followed by hand so that the limit, the https->http rule and the method change
    // of 303 are ours, and every hop gets its own connect time-out.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 keeps the reason phrase that error texts quote.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto& [name, value] : _options.headers) {
        request.setRawHeader(name, value);
    }
    if (!_options.user_agent.isEmpty()) {
        request.setRawHeader("User-Agent", _options.user_agent);
    }
    // The body arrives byte for byte as the server sent it, so Content-Length matches what the sink
    // receives and a download is the file itself.
    if (!has_header(_options.headers, "Accept-Encoding")) {
        request.setRawHeader("Accept-Encoding", "identity");
    }
    return request;
}

HttpResponse Exchange::run(const QByteArray& method, const QUrl& url, const QByteArray& body)
{
    if (_options.should_abort && _options.should_abort()) {
        throw HttpError(ABORTED_TEXT);
    }
    QNetworkRequest request = make_request(url);
    if (method != "GET" && method != "HEAD" && !has_header(_options.headers, "Content-Type")) {
        request.setRawHeader("Content-Type", "application/octet-stream");
    }
    if (method == "GET" && body.isEmpty()) {
        _reply = _manager.get(request);
    } else if (method == "POST") {
        _reply = _manager.post(request, body);
    } else {
        _reply = _manager.sendCustomRequest(request, method, body);
    }
    std::unique_ptr<QNetworkReply> owner(_reply);
    _reply->setReadBufferSize(READ_BUFFER_BYTES);
    _response.url = url;

    QObject::connect(_reply, &QNetworkReply::encrypted, _reply, [this] { mark_progress(); });
    QObject::connect(_reply, &QNetworkReply::requestSent, _reply, [this] { mark_progress(); });
    QObject::connect(_reply, &QNetworkReply::uploadProgress, _reply, [this](qint64 sent, qint64) {
        if (sent > 0) {
            mark_progress();
        }
    });
    QObject::connect(_reply, &QNetworkReply::metaDataChanged, _reply, [this] { on_meta_data(); });
    QObject::connect(_reply, &QNetworkReply::readyRead, _reply, [this] { on_ready_read(); });
    QObject::connect(_reply, &QNetworkReply::finished, &_loop, &QEventLoop::quit);
    _deadline.setSingleShot(true);
    QObject::connect(&_deadline, &QTimer::timeout, &_loop, [this] { on_timeout(); });
    _deadline.start(_options.connect_timeout_ms);
    if (_options.should_abort) {
        QObject::connect(&_poll, &QTimer::timeout, &_loop, [this] { on_poll(); });
        _poll.start(ABORT_POLL_MS);
    }

    if (!_error && !_reply->isFinished()) {
        _loop.exec();
    }
    _deadline.stop();
    _poll.stop();
    if (!_error && _reply->bytesAvailable() > 0) {
        on_ready_read();
    }
    if (!_error && !_headers_seen && _reply->error() == QNetworkReply::NoError) {
        on_meta_data();
    }
    QObject::disconnect(_reply, nullptr, nullptr, nullptr);
    if (_error) {
        std::rethrow_exception(_error);
    }

    const QNetworkReply::NetworkError error = _reply->error();
    if (error != QNetworkReply::NoError && !(_headers_seen && is_status_error(error))) {
        throw HttpError(_reply->errorString());
    }
    // A server that closes the connection early can look like a complete reply to Qt.
    const qint64 expected = _response.content_length();
    if (!_discard_body && expected >= 0 && _received < expected && method != "HEAD") {
        throw HttpError(TRUNCATED_TEXT.arg(_received).arg(expected));
    }
    return std::move(_response);
}

void Exchange::mark_progress()
{
    _connected = true;
    _deadline.start(_options.read_timeout_ms);
}

void Exchange::on_meta_data()
{
    if (_error) {
        return;
    }
    if (_headers_seen) {
        // Qt's network layer may send the request again by itself after the server cut the
        // connection; the repeated answer would hand the sink the body a second time.
        if (_received > 0) {
            fail(RESENT_TEXT.arg(_received));
        }
        return;
    }
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return; // not an HTTP answer yet
    }
    mark_progress();
    _headers_seen = true;
    _response.status = status.toInt();
    _response.reason =
        QString::fromLatin1(_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    _response.headers = _reply->rawHeaderPairs();
    if (_options.follow_redirects && is_redirect(_response.status) &&
        !_response.header("Location").isEmpty()) {
        _discard_body = true;
        return;
    }
    if (_response.status >= 400 && !_options.accept_error_status) {
        fail(std::make_exception_ptr(
            HttpError(status_text(_response.status, _response.reason), _response.status, _response.reason)));
        return;
    }
    if (_options.on_headers) {
        try {
            _options.on_headers(_response);
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

void Exchange::on_ready_read()
{
    if (_error) {
        return;
    }
    if (!_headers_seen) {
        on_meta_data();
        if (_error) {
            return;
        }
    }
    mark_progress();
    if (_discard_body) {
        _reply->skip(_reply->bytesAvailable());
        return;
    }
    if (!_sink) {
        const QByteArray piece = _reply->readAll();
        _received += piece.size();
        _response.body += piece;
        check_length();
        return;
    }
    QByteArray piece;
    while (_reply->bytesAvailable() > 0) {
        piece = _reply->read(SINK_PIECE_BYTES);
        if (piece.isEmpty()) {
            break;
        }
        _received += piece.size();
        if (!check_length()) {
            return;
        }
        try {
            _sink(piece.constData(), piece.size());
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

bool Exchange::check_length()
{
    const qint64 expected = _response.content_length();
    if (expected >= 0 && _received > expected) {
        fail(OVERLONG_TEXT.arg(_received).arg(expected));
        return false;
    }
    return true;
}

void Exchange::on_timeout()
{
    fail(_connected ? READ_TIMEOUT_TEXT : CONNECT_TIMEOUT_TEXT);
}

void Exchange::on_poll()
{
    try {
        if (_options.should_abort()) {
            fail(ABORTED_TEXT);
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void Exchange::fail(std::exception_ptr error)
{
    if (_error) {
        return;
    }
    _error = std::move(error);
    _deadline.stop();
    _poll.stop();
    // The reply is not aborted here: the exchange deletes it as soon as the loop returns, which ends
    // the transfer without a second error report for a reply that already carries one.
    _loop.quit();
}

void check_scheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        throw HttpError(UNSUPPORTED_SCHEME_TEXT.arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    }
}

} // namespace

HttpError::HttpError(const QString& message, int status, QString reason)
    : std::runtime_error(message.toStdString()), _status(status), _reason(std::move(reason))
{}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

qint64 HttpResponse::content_length() const
{
    const QByteArray text = header("Content-Length").trimmed();
    if (text.isEmpty()) {
        return -1;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : -1;
}

HttpResponse HttpClient::get(const QUrl& url, const HttpOptions& options, const HttpSink& sink)
{
    return send("GET", url, {}, options, sink);
}

HttpResponse HttpClient::post(const QUrl& url, const QByteArray& body, const HttpOptions& options,
                              const HttpSink& sink)
{
    return send("POST", url, body, options, sink);
}

HttpResponse HttpClient::send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                              const HttpOptions& options, const HttpSink& sink)
{
    check_scheme(url);
    // One manager per call: it lives on the calling thread, reuses its connection across the
    // redirects of this call, and reads the default TLS configuration as it is now.
    QNetworkAccessManager manager;
    QByteArray current_method = method.toUpper();
    QByteArray current_body = body;
    QUrl current_url = url;
    for (int hop = 0;; ++hop) {
        HttpResponse response =
            Exchange(manager, options, sink).run(current_method, current_url, current_body);
        if (!options.follow_redirects || !is_redirect(response.status) ||
            response.header("Location").isEmpty()) {
            return response;
        }
        if (hop >= options.max_redirects) {
            throw HttpError(TOO_MANY_REDIRECTS_TEXT);
        }
        const QUrl next = current_url.resolved(QUrl::fromEncoded(response.header("Location")));
        if (!next.isValid()) {
            throw HttpError(BAD_REDIRECT_TEXT.arg(QString::fromLatin1(response.header("Location"))));
        }
        check_scheme(next);
        if (current_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
            next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
            throw HttpError(INSECURE_REDIRECT_TEXT);
        }
        // 303 always, and 301/302 for anything but GET and HEAD, continue as a GET without body,
        // as browsers do; 307 and 308 repeat the request as it was.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) &&
                                       current_method != "GET" && current_method != "HEAD")) {
            current_method = current_method == "HEAD" ? QByteArray("HEAD") : QByteArray("GET");
            current_body.clear();
        }
        current_url = next;
    }
}

} // namespace tavelo
