#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QUrl>

namespace tavelo::test {

struct FetchResult
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString error_text;
    QList<QSslError> ssl_errors;
    int status = 0;
    QByteArray body;
};

// One GET through a fresh QNetworkAccessManager with Qt's default TLS settings, waited for in a
// local event loop (loopback servers on this thread keep running meanwhile). Gives up after
// `timeout_ms` of silence. A test-side client for checking TLS trust, not the application's HTTP helper.
FetchResult simple_fetch(const QUrl& url, int timeout_ms = 10000);

} // namespace tavelo::test
