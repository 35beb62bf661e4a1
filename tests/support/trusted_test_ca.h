#pragma once

#include <QByteArray>
#include <QString>

namespace tavelo::test {

class TestCa;

// One test CA for the whole test process, trusted as the start-up's CA setup would trust a bundle: in
// Qt's default TLS configuration and as the file SSL_CERT_FILE names, which the HTTP client reads; loopback
// HTTPS servers present its server certificate. Made on first use; check ok() on the result.
const TestCa& trusted_test_ca();

// Trusts the CA certificate at `ca_cert_path` from now on, the way trusted_test_ca() is trusted.
void trust_test_ca(const QString& ca_cert_path);

// `size` reproducible pseudo-random bytes.
QByteArray random_bytes(qint64 size, quint32 seed = 42);

} // namespace tavelo::test
