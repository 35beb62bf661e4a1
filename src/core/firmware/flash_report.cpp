/*
 * Writes and reads the single tab-separated report line through which the flashing tool states a
 * failure as a catalogue key with named values. flash_report_line builds it from a Message;
 * parse_flash_report accepts a line only with the exact prefix and a key in flash_report_keys, so
 * ordinary tool output is not taken for a report.
 */
#include "core/firmware/flash_report.h"

#include <QStringList>

namespace tavelo {

namespace {

constexpr char FIELD_SEPARATOR = '\t';

// Tabs and line breaks in a value become spaces, so a value can neither split into extra fields
// nor end the line early.
QString clean_value(QString value)
{
    value.replace(u'\t', u' ');
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    return value;
}

} // namespace

const QStringList& flash_report_keys()
{
    static const QStringList keys{
        QStringLiteral("flash.err_no_sync"),      QStringLiteral("flash.err_wrong_chip"),
        QStringLiteral("flash.err_unknown_chip"), QStringLiteral("flash.err_port_busy"),
        QStringLiteral("flash.err_port_missing"), QStringLiteral("flash.err_port_open"),
        QStringLiteral("flash.err_port_lost"),    QStringLiteral("flash.err_port_lost_writing"),
        QStringLiteral("flash.err_no_answer"),    QStringLiteral("flash.err_refused"),
        QStringLiteral("flash.err_verify"),       QStringLiteral("flash.err_image"),
        QStringLiteral("flash.err_too_big"),      QStringLiteral("flash.err_usage"),
        QStringLiteral("flash.err_not_a_file"),   QStringLiteral("flash.err_empty_image"),
        QStringLiteral("flash.err_overlap"),
    };
    return keys;
}

QString flash_report_line(const Message& message)
{
    QString line = QString::fromLatin1(FLASH_REPORT_PREFIX) + FIELD_SEPARATOR + message.key;
    // Arguments are written in the map's key order, each value through toString().
    for (auto it = message.args.cbegin(); it != message.args.cend(); ++it) {
        line += FIELD_SEPARATOR + it.key() + u'=' + clean_value(it.value().toString());
    }
    return line;
}

std::optional<Message> parse_flash_report(const QString& line)
{
    const QStringList fields = line.split(QLatin1Char(FIELD_SEPARATOR));
    if (fields.size() < 2 || fields[0] != QLatin1String(FLASH_REPORT_PREFIX) ||
        !flash_report_keys().contains(fields[1])) {
        return std::nullopt;
    }
    Message message{fields[1], {}};
    for (qsizetype i = 2; i < fields.size(); ++i) {
        const qsizetype equals = fields[i].indexOf(u'=');
        // A field without '=' or with an empty name ("=x") is skipped; "port=a=b" splits at the
        // first '=' into port and "a=b".
        if (equals > 0) {
            message.args.insert(fields[i].left(equals), fields[i].mid(equals + 1));
        }
    }
    return message;
}

} // namespace tavelo
