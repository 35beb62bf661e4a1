// Requests issued at start-up, before the TLS trust set-up is done. A process of its own: the gate
// and Qt's default TLS configuration are process-wide.
#include "core/net/http_client.h"
#include "core/net/netssl.h"
#include "core/net/tls_trust_gate.h"

#include "servers/https_test_server.h"
#include "servers/test_ca.h"
#include "support/simple_fetch.h"
#include "support/wait_until.h"

#include <QFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

namespace tavelo {
namespace {

struct Outcome
{
    int status = 0;
    QByteArray body;
    QString error_key; // the HttpError's kind when the call failed
};

class TlsTrustStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_ca.ok()) << _ca.error().toStdString();
        ASSERT_TRUE(_server.listen());
        if (qEnvironmentVariableIsSet(SSL_CERT_FILE_ENV)) {
            _saved = qgetenv(SSL_CERT_FILE_ENV);
        }
        // As a machine whose administrator points the application at the test CA.
        qputenv(SSL_CERT_FILE_ENV, QFile::encodeName(_ca.ca_cert_path()));
    }
    void TearDown() override
    {
        if (_saved) {
            qputenv(SSL_CERT_FILE_ENV, *_saved);
        } else {
            qunsetenv(SSL_CERT_FILE_ENV);
        }
    }

    // A GET of /hello on a thread of its own, as the window's background jobs issue them.
    std::future<Outcome> request(std::function<bool()> should_abort = {})
    {
        const QUrl url = _server.url(QStringLiteral("/hello"));
        return std::async(std::launch::async, [url, should_abort] {
            HttpOptions options;
            options.should_abort = should_abort;
            Outcome outcome;
            try {
                const HttpResponse response = HttpClient::get(url, options);
                outcome.status = response.status;
                outcome.body = response.body;
            } catch (const HttpError& error) {
                outcome.error_key = error.message().key;
            }
            return outcome;
        });
    }

    // Runs the event loop, which the server needs, until the call has ended.
    static bool ended(const std::future<Outcome>& call)
    {
        return test::wait_until(
            [&call] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    }

    static bool arrives_at_gate()
    {
        return test::wait_until([] { return TlsTrustGate::instance().waiting() == 1; }, 10000);
    }

    test::TestCa _ca;
    test::HttpsTestServer _server{_ca.server_configuration(), {200, "OK", "text/plain", "hello over tls"}};
    std::optional<QByteArray> _saved;
};

TEST_F(TlsTrustStartupTest, ARequestWaitsUntilTheSetUpIsDoneThenSucceeds)
{
    TlsTrustGate::Hold setup = TlsTrustGate::instance().hold(); // a set-up step not finished yet

    std::future<Outcome> call = request();
    ASSERT_TRUE(arrives_at_gate()) << "the request did not wait for the trust set-up";
    EXPECT_NE(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(_server.request_lines().isEmpty());

    setup.release();
    ASSERT_TRUE(ended(call));
    const Outcome outcome = call.get();
    EXPECT_EQ(outcome.error_key, QString());
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, QByteArray("hello over tls"));
    EXPECT_EQ(_server.request_lines(), QList<QByteArray>{"GET /hello HTTP/1.1"});
    EXPECT_EQ(TlsTrustGate::instance().waiting(), 0);
}

TEST_F(TlsTrustStartupTest, ARequestCancelledAtTheGateNeverGoesOut)
{
    TlsTrustGate::Hold setup = TlsTrustGate::instance().hold();
    std::atomic<bool> cancelled{false};

    std::future<Outcome> call = request([&cancelled] { return cancelled.load(); });
    ASSERT_TRUE(arrives_at_gate());
    cancelled = true;
    ASSERT_TRUE(ended(call));

    EXPECT_EQ(call.get().error_key, QStringLiteral("net.aborted"));
    EXPECT_FALSE(TlsTrustGate::instance().is_open());
    setup.release();
    EXPECT_TRUE(TlsTrustGate::instance().is_open());
    EXPECT_TRUE(_server.request_lines().isEmpty());
}

// A request issued while the first one is still putting the bundle in force waits for it too, and
// goes out only once the bundle is in force.
TEST_F(TlsTrustStartupTest, ARequestWaitsWhileAnotherPutsTheBundleInForce)
{
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> proceeding = proceed.get_future().share();
    std::atomic<bool> merged{false};
    TlsTrustGate::instance().defer([&entered, proceeding, &merged] {
        entered.set_value();
        proceeding.wait();
        merged = true;
    });
    std::future<void> entering = entered.get_future();
    std::future<Outcome> first;
    std::future<Outcome> second;
    // However the test ends, the step is let go before the requests are waited for, so that none
    // stays blocked in it.
    bool let_go = false;
    const auto let_go_once = [&let_go, &proceed] {
        if (!let_go) {
            let_go = true;
            proceed.set_value();
        }
    };
    const auto release = qScopeGuard(let_go_once);

    first = request();
    ASSERT_EQ(entering.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the first request did not take the set-up step";
    second = request();
    ASSERT_TRUE(arrives_at_gate()) << "the second request did not wait for the set-up step";
    EXPECT_TRUE(_server.request_lines().isEmpty());

    let_go_once();
    ASSERT_TRUE(ended(first));
    ASSERT_TRUE(ended(second));
    EXPECT_TRUE(merged);
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(second.get().status, 200);
    EXPECT_EQ(_server.request_lines().size(), 2);
    EXPECT_TRUE(TlsTrustGate::instance().is_open());
}

// The start-up's own order: the bundle is installed, and the first request follows at once.
TEST_F(TlsTrustStartupTest, TheFirstRequestPutsTheBundleInForceBeforeItGoesOut)
{
    ASSERT_EQ(install_ca_bundle(), _ca.ca_cert_path());
    // The caller (start-up's GUI thread) did not do the reading and merging; the gate is shut on it.
    EXPECT_FALSE(TlsTrustGate::instance().is_open());
    EXPECT_FALSE(QSslConfiguration::defaultConfiguration().caCertificates().contains(_ca.ca_certificate()));

    std::future<Outcome> call = request();
    ASSERT_TRUE(ended(call));

    const Outcome outcome = call.get();
    EXPECT_EQ(outcome.error_key, QString());
    EXPECT_EQ(outcome.status, 200);
    EXPECT_TRUE(TlsTrustGate::instance().is_open());
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(_ca.ca_certificate()));

    // Through Qt's own TLS layer too, which the variable alone would not have convinced.
    const test::FetchResult fetched = test::simple_fetch(_server.url(QStringLiteral("/again")));
    EXPECT_EQ(fetched.error, QNetworkReply::NoError) << fetched.error_text.toStdString();
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(_server.request_lines(), (QList<QByteArray>{"GET /hello HTTP/1.1", "GET /again HTTP/1.1"}));
}

} // namespace
} // namespace tavelo
