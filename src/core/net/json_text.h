#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

class QJsonObject;
class QJsonValue;

// Small readers for the portal's loosely typed JSON: identifiers arrive as numbers or strings, flags
// as 1 or "1", sizes as numbers or decimal strings.
namespace tavelo {

// Missing, null, empty text, zero, false, or an empty array or object.
bool json_is_absent(const QJsonValue& value);
// Text as it is; a whole number as its decimal text; anything else empty.
QString json_text(const QJsonValue& value);
// The first of `keys` that `object` holds and that is not absent (see json_is_absent), as text.
QString json_first_text(const QJsonObject& object, std::initializer_list<const char*> keys);
// A number or decimal text as a whole number (true as 1); 0 for anything else.
qint64 json_integer(const QJsonValue& value);
// Compact JSON with every character beyond ASCII written as a \u escape.
QByteArray ascii_json(const QJsonObject& object);

} // namespace tavelo
