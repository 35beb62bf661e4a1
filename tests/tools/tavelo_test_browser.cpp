// A browser stand-in for the sign-in tests, run by xdg-open as BROWSER: it opens the address it is
// given as a browser would (a local page is read and its refresh followed), fetches with the
// application's HTTP client and follows the redirects itself, also from the portal's https to the
// loopback callback's http, which the client alone never does. It keeps the cookies the pages set and
// sends them back to their host, as a browser does. It trusts the CA file named by SSL_CERT_FILE, like
// the application. Exit code 0 when the last answer was 200.
//
//   tavelo_test_browser <url>
#include "core/net/http_client.h"
#include "core/net/netssl.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int MAX_HOPS = 5;
constexpr int TIMEOUT_MS = 15000;

// Where a local page's refresh leads; invalid when it has none.
QUrl refresh_target(const QUrl& page)
{
    QFile file(page.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    static const QRegularExpression refresh(
        QStringLiteral("http-equiv=\"refresh\" content=\"0;url=([^\"]+)\""));
    const QRegularExpressionMatch match = refresh.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch()) {
        return {};
    }
    QString target = match.captured(1);
    target.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return QUrl::fromEncoded(target.toUtf8());
}

// Cookies by host (a cookie is the host's whatever the port), name to value.
using CookieJar = QHash<QString, QHash<QByteArray, QByteArray>>;

void keep_cookies(CookieJar& jar, const QUrl& url, const tavelo::HttpResponse& response)
{
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QByteArray pair = value.split(';').front().trimmed();
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0) {
            jar[url.host()].insert(pair.first(equals), pair.sliced(equals + 1));
        }
    }
}

QByteArray cookie_header(const CookieJar& jar, const QUrl& url)
{
    QList<QByteArray> pairs;
    const QHash<QByteArray, QByteArray> cookies = jar.value(url.host());
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
        pairs.append(it.key() + '=' + it.value());
    }
    return pairs.join("; ");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavelo_test_browser <url>\n");
        return 2;
    }
    tavelo::install_ca_bundle();
    QUrl url = QUrl::fromEncoded(QByteArray(argv[1]));
    if (url.isLocalFile()) {
        url = refresh_target(url);
        if (!url.isValid()) {
            std::fprintf(stderr, "tavelo_test_browser: the page leads nowhere\n");
            return 1;
        }
    }
    CookieJar jar;
    try {
        for (int hop = 0; hop <= MAX_HOPS; ++hop) {
            tavelo::HttpOptions options;
            options.follow_redirects = false;
            options.accept_error_status = true;
            options.connect_timeout_ms = TIMEOUT_MS;
            options.read_timeout_ms = TIMEOUT_MS;
            options.user_agent = "tavelo-test-browser";
            const QByteArray cookies = cookie_header(jar, url);
            if (!cookies.isEmpty()) {
                options.headers.append({"Cookie", cookies});
            }
            const tavelo::HttpResponse response = tavelo::HttpClient::get(url, options);
            keep_cookies(jar, url, response);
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
