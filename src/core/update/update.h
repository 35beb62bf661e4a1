#pragma once

#include <QMetaType>
#include <QString>

namespace tavelo {

// One available update, as a source described it. Treated as immutable once made.
struct Update
{
    // As the source wrote it; for the releases feed without the leading "v".
    QString version;
    // Carried along, not shown.
    QString notes;
    // File name of the payload: the last path component of its address, never a path.
    QString asset_name;
    QString asset_url;
    // Expected SHA-256 of the payload, 64 lower-case hexadecimal digits. Every update offered carries
    // one: an unverified payload is never installed.
    QString sha256;
    // The payload's size in bytes as the source declared it; -1 when it said nothing. A larger body is
    // refused while it downloads.
    qint64 size = -1;

    bool operator==(const Update&) const = default;
};

} // namespace tavelo

Q_DECLARE_METATYPE(tavelo::Update)
