#pragma once

#include "base/message.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

// The one blocking HTTP(S) client of the application. Every networked piece (firmware catalogue, cloud
// client, update discovery and download, avatar loader) goes through it, so that time-outs, limits,
// redirects, TLS trust and error kinds behave the same everywhere.
//
// A call blocks the calling thread for real (libcurl waiting on its sockets: no event loop runs meanwhile),
// so callers run it on a background thread. A call first passes TlsTrustGate: the first one finishes
// the start-up's TLS trust set-up, others wait for it (asking their abort check meanwhile). Then it
// trusts the file trusted_ca_file() names at the time of the call, beside the system's roots.
namespace tavelo {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The most a body held in memory may have unless a call says otherwise: far above any manifest,
// listing or page the application reads, far below what would hurt a learner's machine.
inline constexpr qint64 DEFAULT_MAX_BODY_BYTES = 4 * 1024 * 1024;
// Overall deadlines when a call names none: an exchange of small documents, and a download to a sink.
inline constexpr int DEFAULT_CALL_DEADLINE_MS = 120 * 1000;
inline constexpr int DEFAULT_DOWNLOAD_DEADLINE_MS = 60 * 60 * 1000;

// A transfer that did not complete: no connection, name resolution, TLS, a time-out, the deadline, a
// cut connection, a body over its limit, a refused redirect, an abort, or (unless the caller accepts
// error statuses) an HTTP error status. message() names the kind ("net.*") with its values.
class HttpError : public MessageError
{
public:
    explicit HttpError(Message message, int status = 0, QString reason = {});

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
    // Sent to the first address and to every redirect target of the same scheme, host and port;
    // credentials (Authorization, Cookie) never go anywhere else.
    HttpHeaders headers;
    QByteArray user_agent;
    // Time allowed to establish the connection (TCP and TLS) and, separately, the longest silence
    // in either direction once connected.
    int connect_timeout_ms = 30000;
    int read_timeout_ms = 30000;
    // The longest the whole call may take, redirects included, however steadily the server trickles;
    // 0: DEFAULT_CALL_DEADLINE_MS, or DEFAULT_DOWNLOAD_DEADLINE_MS for a call with a sink.
    int deadline_ms = 0;
    // The most a body may have when no sink takes it; a larger one fails the call.
    qint64 max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    int max_redirects = 5;
    // When false a redirect is returned as it is (status, Location header) instead of followed; a
    // caller that must step across schemes itself (a browser stand-in) reads it there.
    bool follow_redirects = true;
    // When true an error status (4xx, 5xx) is returned as a response, with its body, instead of
    // throwing HttpError.
    bool accept_error_status = false;
    // Polled while the transfer runs (about every 50 ms); returning true aborts it with
    // HttpError "net.aborted".
    std::function<bool()> should_abort;
    // Called once when the final response's status and headers are known, before the first piece of
    // the body. Throwing from it aborts the transfer and the exception propagates.
    std::function<void(const HttpResponse&)> on_headers;
};

// Receives the body in pieces of at most 64 KiB as they arrive, so that a download never holds the
// whole body in memory. Throwing from it aborts the transfer and the exception propagates to the
// caller. A call with a sink is a download: a final answer without content (204, 205, a 3xx) fails.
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
