// A browser stand-in for the sign-in tests, run by xdg-open as BROWSER: it fetches the address it is
// given with the application's HTTP client and follows the portal's redirects itself, also from the
// portal's https to the loopback callback's http, which the client alone never does. It trusts the CA
// file named by SSL_CERT_FILE, like the application. Exit code 0 when the last answer was 200.
//
//   tavelo_test_browser <url>
#include "core/net/http_client.h"
#include "core/net/netssl.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int MAX_HOPS = 5;
constexpr int TIMEOUT_MS = 15000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavelo_test_browser <url>\n");
        return 2;
    }
    tavelo::install_ca_bundle();
    tavelo::HttpOptions options;
    options.follow_redirects = false;
    options.accept_error_status = true;
    options.connect_timeout_ms = TIMEOUT_MS;
    options.read_timeout_ms = TIMEOUT_MS;
    options.user_agent = "tavelo-test-browser";
    QUrl url = QUrl::fromEncoded(QByteArray(argv[1]));
    try {
        for (int hop = 0; hop <= MAX_HOPS; ++hop) {
            const tavelo::HttpResponse response = tavelo::HttpClient::get(url, options);
            const QByteArray location = response.header("Location");
            if (response.status / 100 != 3 || location.isEmpty()) {
                return response.status == 200 ? 0 : 1;
            }
            url = url.resolved(QUrl::fromEncoded(location));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavelo_test_browser: %s\n", error.what());
    }
    return 1;
}
