/*
 * Creates one test CA per suite and makes the process trust it, then gives each test a fresh
 * listening update server using that CA and a temporary folder where payloads are written before
 * being served.
 */
#include "support/update_fixture.h"
#include "support/trusted_test_ca.h"

#include <QFile>
#include <QSslConfiguration>

namespace tavelo::test {

void UpdateServerTest::SetUpTestSuite()
{
    _ca = new TestCa;
    ASSERT_TRUE(_ca->ok()) << _ca->error().toStdString();
    trust_test_ca(_ca->ca_cert_path());
}

void UpdateServerTest::TearDownTestSuite()
{
    delete _ca;
    _ca = nullptr;
}

void UpdateServerTest::SetUp()
{
    ASSERT_TRUE(_dir.isValid());
    // _ca is already set here, because SetUpTestSuite runs before the first SetUp of the suite.
    _server = std::make_unique<UpdateServer>(_ca->server_configuration());
    ASSERT_TRUE(_server->listen());
}

QString UpdateServerTest::serve_bytes(const QString& name, const QByteArray& bytes)
{
    const QString path = _dir.filePath(QStringLiteral("served-") + name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return _server->add_payload(name, path);
}

} // namespace tavelo::test
