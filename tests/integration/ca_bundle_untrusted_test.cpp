// HTTPS refusals, in a process of their own: nothing here ever adds the server's CA to Qt's
// process-wide default TLS configuration, which ca_bundle_test.cpp does.
#include "core/net/netssl.h"

#include "servers/https_test_server.h"
#include "servers/test_ca.h"
#include "support/simple_fetch.h"

#include <QFile>
#include <gtest/gtest.h>

#include <optional>

namespace tavelo {
namespace {

class CaBundleUntrustedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_ca.ok()) << _ca.error().toStdString();
        ASSERT_TRUE(_server.listen());
        if (qEnvironmentVariableIsSet(SSL_CERT_FILE_ENV)) {
            _saved = qgetenv(SSL_CERT_FILE_ENV);
        }
    }
    void TearDown() override
    {
        if (_saved) {
            qputenv(SSL_CERT_FILE_ENV, *_saved);
        } else {
            qunsetenv(SSL_CERT_FILE_ENV);
        }
    }

    void expect_refused()
    {
        const test::FetchResult fetched = test::simple_fetch(_server.url(QStringLiteral("/hello")));
        EXPECT_EQ(fetched.error, QNetworkReply::SslHandshakeFailedError) << fetched.error_text.toStdString();
        EXPECT_FALSE(fetched.ssl_errors.isEmpty());
        EXPECT_TRUE(fetched.body.isEmpty());
        EXPECT_TRUE(_server.request_lines().isEmpty()) << "a request went through an untrusted connection";
    }

    test::TestCa _ca;
    test::HttpsTestServer _server{_ca.server_configuration(), {200, "OK", "text/plain", "must not arrive"}};
    std::optional<QByteArray> _saved;
};

// Why install_ca_bundle hands the file to Qt: Qt's TLS layer does not read the variable.
TEST_F(CaBundleUntrustedTest, TheVariableAloneDoesNotMakeQtTrustTheServer)
{
    qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(_ca.ca_cert_path()));
    expect_refused();
}

TEST_F(CaBundleUntrustedTest, AServerSignedByAnotherCaIsRefusedAfterInstall)
{
    test::TestCa other(QStringLiteral("Unrelated Root"));
    ASSERT_TRUE(other.ok()) << other.error().toStdString();
    qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(other.ca_cert_path()));
    ASSERT_EQ(install_ca_bundle(), other.ca_cert_path());
    expect_refused();
}

} // namespace
} // namespace tavelo
