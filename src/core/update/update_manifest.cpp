/*
 * Turns the update server's manifest or a releases feed's latest release into an Update, or into
 * nothing, and builds the address the manifest is asked for. manifest_url adds the platform and
 * the running version as query parameters, unless the base already names a static .json file. Both
 * parsers apply the same gates: the offered version must be newer than the running one, and the
 * digest must normalize to 64 lower-case hexadecimal digits. The payload also needs a usable file
 * name, and a missing or fractional size becomes -1. parse_release first has pick_asset choose
 * this platform's asset by its name suffix.
 */
#include "core/update/update_manifest.h"

#include "core/update/update_platform.h"
#include "core/update/update_version.h"

#include <QUrl>

namespace tavelo {

namespace {

constexpr qsizetype SHA256_HEX_DIGITS = 64;
constexpr QLatin1String RELEASE_DIGEST_PREFIX("sha256:");

QString last_path_component(const QString& text)
{
    // lastIndexOf gives -1 when a separator is absent, so the larger of the two is the later
    // separator of either kind. With neither present, cut + 1 is 0 and the whole text is kept;
    // "a/b\c.zip" gives cut 3 and "c.zip".
    const qsizetype cut = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    return text.mid(cut + 1);
}

bool usable_file_name(const QString& name)
{
    // "." and ".." are refused because, joined to a folder, they would name that folder or its
    // parent rather than a file.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// A JSON string member, "" when it is missing or not a string (null included).
QString text_of(const QJsonObject& data, const char* key)
{
    return data.value(QLatin1String(key)).toString();
}

// A declared size in bytes: a whole non-negative JSON number; -1 for anything else (missing included).
qint64 size_of(const QJsonObject& data, const char* key)
{
    const QJsonValue value = data.value(QLatin1String(key));
    if (!value.isDouble()) {
        return -1;
    }
    const double number = value.toDouble();
    // Below 2^53 a double holds every whole number exactly.
    constexpr double LARGEST_EXACT = 9007199254740992.0;
    // The range test runs first, so the cast to qint64 below only sees values that fit. The round
    // trip then rejects fractions: 2.5 becomes 2, and 2.0 differs from 2.5.
    if (number < 0 || number > LARGEST_EXACT || number != static_cast<double>(static_cast<qint64>(number))) {
        return -1;
    }
    return static_cast<qint64>(number);
}

} // namespace

QString manifest_url(const QString& base, const QString& product, const QString& channel)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    if (QUrl(trimmed).path().endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        return trimmed;
    }
    const QList<QPair<QString, QString>> items = {
        {QStringLiteral("product"), product},
        {QStringLiteral("channel"), channel.isEmpty() ? QStringLiteral("stable") : channel},
        {QStringLiteral("os"), server_os()},
        {QStringLiteral("arch"), server_arch()},
        {QStringLiteral("from"), running_version()},
    };
    // Every reserved character of a value escaped, so that a channel cannot add parameters.
    QString encoded;
    for (const auto& [key, value] : items) {
        if (!encoded.isEmpty()) {
            encoded += u'&';
        }
        // Keys are fixed ASCII words and go unescaped. A channel "beta&os=x" becomes
        // "beta%26os%3Dx", a single value.
        encoded += key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    const QChar separator = QUrl(trimmed).hasQuery() ? u'&' : u'?';
    return trimmed + separator + encoded;
}

QString asset_name_from_url(const QString& url)
{
    // The segment is cut while still encoded and only decoded afterwards, so a "/" or "\" revealed
    // by decoding is cut again below. ".../dl/a%2Fb.zip" gives "a%2Fb.zip", then "a/b.zip", then
    // "b.zip".
    const QString path = QUrl(url).path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
    const QString name = last_path_component(decoded);
    return usable_file_name(name) ? name : QString();
}

QString normalized_sha256(const QString& text)
{
    // Surrounding blanks and upper-case digits are accepted; the length and character tests run on
    // the lowered text.
    const QString digest = text.trimmed().toLower();
    if (digest.size() != SHA256_HEX_DIGITS) {
        return {};
    }
    for (const QChar c : digest) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return {};
        }
    }
    return digest;
}

std::optional<Update> parse_manifest(const QJsonObject& data, const QString& product)
{
    const QString version = text_of(data, "version");
    const QString url = text_of(data, "url");
    const QString digest = text_of(data, "sha256");
    // text_of reads a missing or non-string member as "", so the absence of any of the three
    // rejects the manifest.
    if (version.isEmpty() || url.isEmpty() || digest.isEmpty()) {
        return std::nullopt;
    }
    if (!is_newer_than_running(version)) {
        return std::nullopt;
    }
    // A digest that is not one could never match; offering it would only end in a failed download.
    const QString sha256 = normalized_sha256(digest);
    if (sha256.isEmpty()) {
        return std::nullopt;
    }
    // The address's own file name is preferred; "tavelo-studio" with version "1.4.0" falls back to
    // "tavelo-studio-1.4.0".
    QString name = asset_name_from_url(url);
    if (name.isEmpty()) {
        name = product + u'-' + version;
    }
    return Update{version, text_of(data, "notes"), name, url, sha256, size_of(data, "size")};
}

std::optional<QJsonObject> pick_asset(const QJsonArray& assets, const QString& os_key)
{
    // The first match wins. A non-object entry reads as an empty name, which never ends with any
    // of payload_suffix's non-empty suffixes.
    const QString suffix = payload_suffix(os_key);
    for (const QJsonValue& asset : assets) {
        const QJsonObject entry = asset.toObject();
        if (text_of(entry, "name").endsWith(suffix)) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<Update> parse_release(const QJsonObject& data, const QString& os_key)
{
    const QString tag = text_of(data, "tag_name");
    if (!is_newer_than_running(tag)) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> asset =
        pick_asset(data.value(QLatin1String("assets")).toArray(), os_key);
    if (!asset) {
        return std::nullopt;
    }
    const QString published = text_of(*asset, "digest");
    // The prefix is matched in any letter case, so "SHA256:" passes, and its seven characters are
    // cut off before normalizing.
    if (!published.startsWith(RELEASE_DIGEST_PREFIX, Qt::CaseInsensitive)) {
        return std::nullopt;
    }
    const QString sha256 = normalized_sha256(published.mid(RELEASE_DIGEST_PREFIX.size()));
    const QString url = text_of(*asset, "browser_download_url");
    // Unlike the manifest, the name comes from the asset's "name" and has no fallback, so an
    // unusable name rejects the release.
    const QString name = last_path_component(text_of(*asset, "name"));
    if (sha256.isEmpty() || url.isEmpty() || !usable_file_name(name)) {
        return std::nullopt;
    }
    QString version = tag;
    // Every leading lower-case "v" is removed ("vv1.2" gives "1.2"). The newer-than test above
    // used the raw tag, which parse_version reads the same either way.
    while (version.startsWith(u'v')) {
        version.remove(0, 1);
    }
    return Update{version, text_of(data, "body"), name, url, sha256, size_of(*asset, "size")};
}

} // namespace tavelo
