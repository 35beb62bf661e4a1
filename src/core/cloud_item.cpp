/*
 * Turns one row of the portal's item list into a CloudItem. Several keys are accepted for the id
 * and the name, tried in order, and a fixed placeholder name is used when none gives one.
 */
#include "cloud_item.h"

#include "json_text.h"

#include <QJsonObject>

namespace tavelo {

namespace {

const QString NO_NAME = QStringLiteral("Без названия");

// The first of `keys` present in the row and not "absent" (null, empty, zero, false), as text.
QString first_text(const QJsonObject& row, std::initializer_list<const char*> keys)
{
    // Key order is priority: a row with "file_id" 0 and "hash" "x" gives "x", since zero counts as
    // absent.
    for (const char* key : keys) {
        const QJsonValue value = row.value(QLatin1String(key));
        if (!json_is_absent(value)) {
            return json_text(value);
        }
    }
    return {};
}

} // namespace

CloudItem CloudItem::from_row(const QJsonObject& row)
{
    CloudItem item;
    item.file_id = first_text(row, {"file_id", "hash"});
    item.filename = first_text(row, {"filename", "name"});
    if (item.filename.isEmpty()) {
        item.filename = NO_NAME;
    }
    item.datetime = first_text(row, {"datetime"});
    item.filetype = first_text(row, {"filetype"});
    item.filesize = json_integer(row.value(QLatin1String("filesize")));
    // Only an integer value of exactly 1 marks a folder; any other value, or none, means a file.
    item.is_folder = json_integer(row.value(QLatin1String("is_folder"))) == 1;
    item.parent_id = first_text(row, {"parent_id"});
    return item;
}

} // namespace tavelo
