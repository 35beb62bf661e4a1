/*
 * Derives board and chip facts from the fixed ESP32_BOARDS list and reads a board page for image
 * links. board_chip and find_board accept only ids from board_ids. chip_to_board maps any chip
 * name onto one listed id. parse_firmware_page matches links with link_pattern, keeps the
 * requested board's images once each, and sorts them.
 */
#include "core/firmware/firmware_catalogue.h"

#include "core/firmware/firmware_image.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace tavelo {

namespace {

const QString GENERIC_BOARD = QStringLiteral("ESP32_GENERIC");
const QString GENERIC_ADDRESS = QStringLiteral("0x1000");

// Chip suffixes in the order they are tried; the first that follows "ESP32" in the chip name wins.
constexpr const char* CHIP_SUFFIXES[] = {"S2", "S3", "C2", "C3", "C6"};

// The link to one image: capture 1 the whole link (absolute or from the site's root), 2 the board,
// 3 the build date, 4 the version. A file name with anything between the board and the date (a
// variant such as "-SPIRAM") does not match, since a board name holds no dash.
QRegularExpression link_pattern(const QString& site)
{
    // The site is regex-escaped so the dots of a mirror's address match literally. The optional
    // group lets both absolute links to that site and root-relative links match; links to other
    // hosts do not.
    return QRegularExpression(QStringLiteral("href=\"((?:%1)?/resources/firmware/([A-Za-z0-9_]+)-(\\d{8})-"
                                             "v?([^\"]+?)\\.bin)\"")
                                  .arg(QRegularExpression::escape(site)));
}

} // namespace

QString firmware_site()
{
    // Trailing slashes are chopped so joins such as site + "/download/" and the prefix added to
    // root-relative links never double the slash.
    QString site = qEnvironmentVariable(FIRMWARE_SITE_ENV).trimmed();
    if (site.isEmpty()) {
        return QString::fromLatin1(DEFAULT_FIRMWARE_SITE);
    }
    while (site.endsWith(u'/')) {
        site.chop(1);
    }
    return site;
}

QString default_address(const QString& board_id)
{
    // Example: ESP32_GENERIC_S3 gives chip ESP32-S3, whose address chip_image_address decides; an
    // id outside the list gives an empty chip and 0x1000.
    const QString chip = board_chip(board_id);
    return chip.isEmpty() ? GENERIC_ADDRESS : chip_image_address(chip);
}

QString board_chip(const QString& board_id)
{
    if (!board_ids().contains(board_id)) {
        return {};
    }
    // The suffix keeps its leading underscore, which mid(1) drops: ESP32_GENERIC_C3 gives _C3 and
    // chip ESP32-C3; ESP32_GENERIC gives an empty suffix and plain ESP32.
    const QString suffix = board_id.mid(GENERIC_BOARD.size());
    return QStringLiteral("ESP32") + (suffix.isEmpty() ? QString() : u'-' + suffix.mid(1));
}

std::optional<QString> find_board(const QString& text)
{
    for (const QString& id : board_ids()) {
        if (id.compare(text.trimmed(), Qt::CaseInsensitive) == 0) {
            return id;
        }
    }
    return std::nullopt;
}

QStringList board_ids()
{
    QStringList ids;
    for (const BoardChoice& board : ESP32_BOARDS) {
        ids.append(QString::fromLatin1(board.id));
    }
    return ids;
}

QString chip_to_board(const QString& chip)
{
    // Upper-casing and stripping dashes and underscores makes esp32_c3, ESP32-C3(beta) and ESP32C3
    // all contain ESP32C3.
    QString name = chip.toUpper();
    name.remove(u'-');
    name.remove(u'_');
    for (const char* suffix : CHIP_SUFFIXES) {
        if (name.contains(QStringLiteral("ESP32") + QLatin1String(suffix))) {
            return GENERIC_BOARD + u'_' + QLatin1String(suffix);
        }
    }
    return GENERIC_BOARD;
}

QList<Firmware> parse_firmware_page(const QString& html, const QString& board_id, const QString& site)
{
    const QRegularExpression links = link_pattern(site);
    QList<Firmware> images;
    QSet<QString> seen;
    for (const QRegularExpressionMatch& match : links.globalMatch(html)) {
        // Links to other boards' images on the same page are skipped.
        if (match.captured(2) != board_id) {
            continue;
        }
        QString url = match.captured(1);
        // A root-relative link gets the site in front; one starting with http is already absolute.
        if (!url.startsWith(QStringLiteral("http"))) {
            url.prepend(site);
        }
        // Duplicates are judged on the final absolute address, so an image linked both absolutely
        // and from the root counts once.
        if (seen.contains(url)) {
            continue;
        }
        seen.insert(url);
        Firmware image;
        image.url = url;
        image.date = match.captured(3);
        image.version = match.captured(4);
        const QString lower = image.version.toLower();
        image.preview =
            lower.contains(QStringLiteral("preview")) || lower.contains(QStringLiteral("unstable"));
        image.label = QStringLiteral("v%1 · %2").arg(image.version, image.date);
        if (image.preview) {
            image.label += QStringLiteral(" (preview)");
        }
        images.append(image);
    }
    // Stable builds come before previews, then the eight-digit dates compare as numbers, newest
    // first (20240222 before 20231005); equal dates keep page order.
    std::stable_sort(images.begin(), images.end(), [](const Firmware& a, const Firmware& b) {
        if (a.preview != b.preview) {
            return !a.preview;
        }
        return a.date.toLongLong() > b.date.toLongLong();
    });
    return images;
}

} // namespace tavelo
