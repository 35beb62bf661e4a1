#pragma once

#include "core/update/update.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Reading the two update sources' answers: the update server's manifest and the releases feed's latest
// release. Pure functions of their input and the running version, so the network code stays thin.
namespace tavelo {

inline constexpr const char* UPDATE_PRODUCT = "tavelo-studio";

// The manifest address for this platform and version, or the empty text when `base` is blank. A base
// whose path ends in ".json" (any case) is a static file and is used unchanged.
QString manifest_url(const QString& base, const QString& product = QString::fromUtf8(UPDATE_PRODUCT),
                     const QString& channel = {});

// An update when the manifest offers a newer version with an address and a SHA-256 digest; nothing
// otherwise (an empty version is how the server says it has no build for us). `product` names the
// payload when its address ends in no file name. An optional "size" (bytes, a whole number) bounds the
// download.
std::optional<Update> parse_manifest(const QJsonObject& data,
                                     const QString& product = QString::fromUtf8(UPDATE_PRODUCT));

// The first asset whose name ends with the platform's payload suffix.
std::optional<QJsonObject> pick_asset(const QJsonArray& assets, const QString& os_key);

// An update when the release's tag is newer, it has a payload for `os_key` and that asset publishes its
// SHA-256 digest ("digest": "sha256:<hex>"). A payload without a digest is never offered, since nothing
// could verify it. The asset's "size" bounds the download.
std::optional<Update> parse_release(const QJsonObject& data, const QString& os_key);

// The payload's file name from its address: the last path segment, percent-decoded, cut after the
// last "/" or "\". Empty when nothing usable remains ("", ".", "..").
QString asset_name_from_url(const QString& url);

// The 64 hexadecimal digits of a SHA-256 text, lower-cased; empty when the text is not one.
QString normalized_sha256(const QString& text);

} // namespace tavelo
