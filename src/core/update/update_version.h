#pragma once

#include <QList>
#include <QString>

namespace tavelo {

using VersionNumbers = QList<qulonglong>;

// Every maximal run of decimal digits, left to right ("v1.2.3" and "0.2.8-rc1" alike); a text without
// digits gives the single number 0. A run too long for 64 bits counts as the largest number.
VersionNumbers parse_version(const QString& text);

// Element by element; a sequence that is a prefix of another is the older one (1.2 < 1.2.0).
int compare_versions(const VersionNumbers& a, const VersionNumbers& b);

// The version the running application reports: the application object's version when its entry set
// one (an entry may be compiled for another version), otherwise the build's.
QString running_version();
VersionNumbers current_version();

// True when `candidate` is strictly newer than the running version.
bool is_newer_than_running(const QString& candidate);

} // namespace tavelo
