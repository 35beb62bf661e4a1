#include "support/trusted_test_ca.h"

#include "core/net/netssl.h"
#include "core/net/tls_trust_gate.h"
#include "servers/test_ca.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tavelo::test {

const TestCa& trusted_test_ca()
{
    static const TestCa* ca = [] {
        auto* made = new TestCa; // lives as long as the process, like the trust it adds
        if (made->ok()) {
            trust_test_ca(made->ca_cert_path());
        }
        return made;
    }();
    return *ca;
}

void trust_test_ca(const QString& ca_cert_path)
{
    // A start-up set-up still merging would write its copy of the configuration over this one.
    TlsTrustGate::instance().wait();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(ca_cert_path));
    QSslConfiguration::setDefaultConfiguration(config);
    // The HTTP client reads its CA file from here at each call, as after the start-up's setup.
    qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(ca_cert_path));
}

QByteArray random_bytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    const qint64 words = size / 4;
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), words);
    for (qint64 i = words * 4; i < size; ++i) {
        data[i] = static_cast<char>(generator.bounded(256));
    }
    return data;
}

} // namespace tavelo::test
