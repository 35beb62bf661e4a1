/*
 * Builds one CloudItem from a listing row with the JSON text helpers. file_id takes "file_id",
 * else "hash", and filename takes "filename", else "name".
 */
#include "core/cloud/cloud_item.h"

#include "core/net/json_text.h"

#include <QJsonObject>

namespace tavelo {

CloudItem CloudItem::from_row(const QJsonObject& row)
{
    CloudItem item;
    item.file_id = json_first_text(row, {"file_id", "hash"});
    item.filename = json_first_text(row, {"filename", "name"}); // empty: the panel says "untitled"
    item.datetime = json_first_text(row, {"datetime"});
    item.filetype = json_first_text(row, {"filetype"});
    item.filesize = json_integer(row.value(QLatin1String("filesize")));
    // Only a value that json_integer reads as 1 marks a folder; any other value, or none, gives a
    // file.
    item.is_folder = json_integer(row.value(QLatin1String("is_folder"))) == 1;
    item.parent_id = json_first_text(row, {"parent_id"});
    return item;
}

} // namespace tavelo
