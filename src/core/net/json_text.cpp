/*
 * Turns loosely typed JSON values into text or whole numbers, and writes objects as compact JSON
 * that is pure ASCII. json_first_text checks its keys in the given order and skips any value that
 * json_is_absent rejects, so a key holding 0 or empty text falls through to the next key.
 */
#include "core/net/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace tavelo {

bool json_is_absent(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 0;
    case QJsonValue::String:
        return value.toString().isEmpty();
    case QJsonValue::Array:
        return value.toArray().isEmpty();
    case QJsonValue::Object:
        return value.toObject().isEmpty();
    }
    return true;
}

QString json_text(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // A double holds every integer below 9e15 exactly, so a whole value in that range prints
        // as an integer: 42.0 gives "42". Values such as 2.5, larger values, infinity and NaN take
        // the 17-digit form.
        if (std::floor(number) == number && std::abs(number) < 9.0e15) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number, 'g', 17);
    }
    return {};
}

QString json_first_text(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!json_is_absent(value)) {
            return json_text(value);
        }
    }
    return {};
}

qint64 json_integer(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The bound keeps the cast inside qint64's range. The cast drops any fraction toward zero,
        // so 3.9 gives 3 and -3.9 gives -3.
        return std::isfinite(number) && std::abs(number) < 9.0e18 ? static_cast<qint64>(number) : 0;
    }
    if (value.isBool()) {
        return value.toBool() ? 1 : 0;
    }
    if (value.isString()) {
        bool ok = false;
        // Spaces around the digits are trimmed, so " 42 " gives 42, while "4.2" fails to parse and
        // yields 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

QByteArray ascii_json(const QJsonObject& object)
{
    // Characters beyond ASCII only occur inside strings, where a \u escape means the same.
    const QString text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            out += static_cast<char>(c.unicode());
        } else {
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        }
    }
    return out;
}

} // namespace tavelo
