#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>

// The one blocking HTTP(S) client of the application. Every networked piece (firmware catalogue, cloud
// client, update discovery and download, avatar loader) goes through it, so that time-outs, redirects,
// TLS trust and error texts behave the same everywhere.
//
// A call blocks the calling thread and runs its own event loop there; it never needs the GUI thread, so
// callers run it on a background thread. TLS trusts what the start-up's CA setup installed into Qt's
// default SSL configuration.
namespace tavelo {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A transfer that did not complete: no connection, name resolution, TLS, a time-out, a cut connection,
// too many redirects, a redirect from https to http, an abort, or (unless the caller accepts error
// statuses) an HTTP error status. what() is the transport's own description; for an error status it is
// the number and reason phrase ("404 Not Found").
class HttpError : public std::runtime_error
{
public:
    explicit HttpError(const QString& message, int status = 0, QString reason = {});

    QString message() const { return QString::fromUtf8(what()); }
    // The HTTP status when the server answered with an error status; 0 for transport failures.
    int status() const { return _status; }
    QString reason() const { return _reason; }

private:
    int _status = 0;
    QString _reason;
};

struct HttpResponse
{
    int status = 0;
    QString reason;
    HttpHeaders headers;
    // The address that finally answered, after redirects.
    QUrl url;
    // The body, unless a sink consumed it.
    QByteArray body;

    // The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // "Content-Length" as a number; -1 when absent or not a whole non-negative number.
    qint64 content_length() const;
};

struct HttpOptions
{
    HttpHeaders headers;
    QByteArray user_agent;
    // Time allowed to establish the connection (TCP and TLS) and, separately, the longest silence
    // between two pieces of the reply once connected.
    int connect_timeout_ms = 30000;
    int read_timeout_ms = 30000;
    int max_redirects = 5;
    // When false a redirect is returned as it is (status, Location header) instead of followed; a
    // caller that must step across schemes itself (a browser stand-in) reads it there.
    bool follow_redirects = true;
    // When true an error status (4xx, 5xx) is returned as a response, with its body, instead of
    // throwing HttpError.
    bool accept_error_status = false;
    // Polled while waiting; returning true aborts the transfer with HttpError("прервано").
    std::function<bool()> should_abort;
    // Called once when the final response's status and headers are known, before the first piece of
    // the body. Throwing from it aborts the transfer and the exception propagates.
    std::function<void(const HttpResponse&)> on_headers;
};

// Receives the body in pieces as they arrive, so that a download never holds the whole body in
// memory. Throwing from it aborts the transfer and the exception propagates to the caller.
using HttpSink = std::function<void(const char* data, qint64 size)>;

class HttpClient
{
public:
    // With a sink the body goes to the sink and HttpResponse::body stays empty.
    static HttpResponse get(const QUrl& url, const HttpOptions& options = {}, const HttpSink& sink = {});
    static HttpResponse post(const QUrl& url, const QByteArray& body, const HttpOptions& options = {},
                             const HttpSink& sink = {});
    // Any other method with an optional body (PUT and the like), same rules.
    static HttpResponse send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                             const HttpOptions& options = {}, const HttpSink& sink = {});
};

} // namespace tavelo
