#include "core/net/http_client.h"

#include "core/net/http_transfer.h"
#include "core/net/tls_trust_gate.h"

namespace tavelo {

HttpError::HttpError(Message message, int status, QString reason)
    : MessageError(std::move(message)), _status(status), _reason(std::move(reason))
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
    // Nothing goes out before the start-up's CA bundle is in force: the first call puts it in force,
    // the others wait meanwhile (a call cancelled while it waits ends as cancelled).
    if (!TlsTrustGate::instance().wait(options.should_abort)) {
        throw HttpError(Message{QStringLiteral("net.aborted"), {}});
    }
    return HttpTransfer(options, sink).run(method, url, body);
}

} // namespace tavelo
