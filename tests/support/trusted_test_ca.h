#pragma once

#include <QByteArray>

namespace tavelo::test {

class TestCa;

// One test CA for the whole test process, trusted by Qt's default TLS configuration as the start-up's
// CA setup would trust a bundle; loopback HTTPS servers present its server certificate. Made on first
// use; check ok() on the result.
const TestCa& trusted_test_ca();

// `size` reproducible pseudo-random bytes.
QByteArray random_bytes(qint64 size, quint32 seed = 42);

} // namespace tavelo::test
