/*
 * Makes one blocking GET for tests. It waits on the start-up trust gate, sends the request through
 * a local QNetworkAccessManager and collects TLS errors as they are signalled. It then runs a
 * local event loop until the reply finishes and copies the error, status and body into a
 * FetchResult.
 */
#include "support/simple_fetch.h"

#include "core/net/tls_trust_gate.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

namespace tavelo::test {

FetchResult simple_fetch(const QUrl& url, int timeout_ms)
{
    // Through Qt's TLS layer, like any such caller: only once the start-up's trust is in force.
    TlsTrustGate::instance().wait();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeout_ms);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    FetchResult result;
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [&result](const QList<QSslError>& errors) { result.ssl_errors += errors; });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Skipping exec() when the reply has already finished avoids waiting for a finished signal
    // that was emitted before the connection was made.
    if (!reply->isFinished()) {
        loop.exec();
    }
    result.error = reply->error();
    result.error_text = reply->errorString();
    // Stays 0 when no HTTP response arrived, because an invalid QVariant converts to 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    return result;
}

} // namespace tavelo::test
