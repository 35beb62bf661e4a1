#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tavelo::test {

// A throw-away certificate authority and one server certificate it signed for 127.0.0.1 and
// localhost (subjectAltName), made at test time with the openssl command-line tool in a private
// temporary folder that goes away with the object. Loopback HTTPS servers present the server
// certificate; a client trusts them exactly when it trusts ca_cert_path().
class TestCa
{
public:
    // Makes everything at once (EC P-256 keys, valid from now for 30 days). Check ok() before use;
    // error() says which openssl step failed and what it printed.
    explicit TestCa(const QString& common_name = QStringLiteral("Tavelo Test CA"));
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    bool ok() const { return _error.isEmpty(); }
    QString error() const { return _error; }

    QString ca_cert_path() const; // PEM: what a client is told to trust
    QString server_cert_path() const;
    QString server_key_path() const;

    QSslCertificate ca_certificate() const;
    QSslCertificate server_certificate() const;
    QSslKey server_key() const;

    // What a QSslServer needs: the server certificate and key, no client certificates asked for.
    QSslConfiguration server_configuration() const;

private:
    bool openssl(const QString& step, const QStringList& arguments);
    QString path(const char* name) const;

    QTemporaryDir _dir;
    QString _error;
};

} // namespace tavelo::test
