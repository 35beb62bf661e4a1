/*
 * Asks an update server or the releases API whether a newer version exists, blocking the calling
 * thread. check picks the source. A non-blank server goes through check_server, which builds the
 * manifest address and hands the JSON object to parse_manifest. Otherwise check_github builds the
 * latest-release address from releases_api_base and the repository and hands the object to
 * parse_release with this platform's key. Both go through fetch_json, which applies the updater's
 * user agent, the timeouts, a 60-second overall deadline and a 1 MiB body limit, and turns
 * transport and parse failures into UpdateError.
 */
#include "core/update/update_check.h"

#include "core/net/endpoints.h"
#include "core/net/http_client.h"
#include "core/update/update_error.h"
#include "core/update/update_manifest.h"
#include "core/update/update_platform.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

namespace tavelo {

namespace {

constexpr int MS_PER_S = 1000;
// A manifest or a release description is a few kilobytes; the feed's release notes can be long.
constexpr qint64 MAX_DOCUMENT_BYTES = 1024 * 1024;
constexpr int CHECK_DEADLINE_MS = 60 * 1000;

UpdateError check_failed(const QVariant& cause)
{
    return UpdateError("update.check_failed", {{QStringLiteral("error"), cause}});
}

// GET `url` and parse the body as JSON; every failure becomes the check's failure text.
QJsonDocument fetch_json(const QUrl& url, const HttpHeaders& headers, int timeout_s)
{
    // An address without a scheme, such as "host/path", is refused as a bad address before any
    // connection is tried.
    if (!url.isValid() || url.scheme().isEmpty()) {
        throw UpdateError("update.bad_address", {{QStringLiteral("url"), url.toString()}});
    }
    HttpOptions options;
    options.user_agent = UPDATE_USER_AGENT;
    options.headers = headers;
    // timeout_s bounds connecting and each read separately: 15 s gives 15000 ms for each, while
    // deadline_ms caps the whole request at 60000 ms whatever timeout_s is.
    options.connect_timeout_ms = timeout_s * MS_PER_S;
    options.read_timeout_ms = timeout_s * MS_PER_S;
    options.deadline_ms = CHECK_DEADLINE_MS;
    options.max_body_bytes = MAX_DOCUMENT_BYTES;
    HttpResponse response;
    try {
        response = HttpClient::get(url, options);
    } catch (const HttpError& error) {
        // Transport failures and error statuses leave as update.check_failed, carrying the HTTP
        // error's cause.
        throw check_failed(cause_of(error));
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parse_error);
    // Valid JSON that is not an object, such as an array, passes here; both callers treat it as no
    // update.
    if (parse_error.error != QJsonParseError::NoError) {
        throw check_failed(parse_error.errorString());
    }
    return document;
}

} // namespace

QString releases_api_base()
{
    const QString configured = qEnvironmentVariable(RELEASES_API_ENV);
    return configured.isEmpty() ? QString::fromUtf8(DEFAULT_RELEASES_API) : configured;
}

std::optional<Update> check_server(const QString& base, const QString& product, const QString& channel,
                                   int timeout_s)
{
    const QString url = manifest_url(base, product, channel);
    // An empty address from manifest_url means no update rather than a failure.
    if (url.isEmpty()) {
        return std::nullopt;
    }
    const QJsonDocument document = fetch_json(QUrl(url), {}, timeout_s);
    if (!document.isObject()) {
        return std::nullopt;
    }
    return parse_manifest(document.object(), product);
}

std::optional<Update> check_github(const QString& feed_repo, int timeout_s)
{
    const QString repo = feed_repo.trimmed();
    if (repo.isEmpty()) {
        return std::nullopt;
    }
    QString base = releases_api_base();
    // Trailing slashes are stripped so that a base ending in "/" does not produce "//repos/".
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    const QUrl url(base + QStringLiteral("/repos/") + repo + QStringLiteral("/releases/latest"));
    const QJsonDocument document = fetch_json(url, {{"Accept", "application/vnd.github+json"}}, timeout_s);
    if (!document.isObject()) {
        return std::nullopt;
    }
    return parse_release(document.object(), _os_key());
}

std::optional<Update> check(const QString& feed_repo, const QString& server, const QString& product,
                            const QString& channel, int timeout_s)
{
    if (!server.trimmed().isEmpty()) {
        // A base of only spaces counts as unset, but a set one is passed on untrimmed. An empty
        // product falls back to UPDATE_PRODUCT.
        return check_server(server, product.isEmpty() ? QString::fromUtf8(UPDATE_PRODUCT) : product, channel,
                            timeout_s);
    }
    // feed_repo may be empty here, and then check_github returns nothing without a request.
    return check_github(feed_repo, timeout_s);
}

} // namespace tavelo
