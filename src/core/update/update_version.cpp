/*
 * Reads version texts as lists of numbers and compares them with the running application's
 * version. The update parsers use this to decide whether an offer is newer.
 */
#include "core/update/update_version.h"

#include "base/identity.h"

#include <QCoreApplication>

#include <limits>

namespace tavelo {

namespace {

bool is_ascii_digit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

VersionNumbers parse_version(const QString& text)
{
    VersionNumbers numbers;
    qsizetype i = 0;
    while (i < text.size()) {
        // Anything that is not an ASCII digit only separates runs: "0.2.8-rc1" gives [0, 2, 8, 1].
        if (!is_ascii_digit(text[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && is_ascii_digit(text[i])) {
            ++i;
        }
        bool ok = false;
        const qulonglong value = QStringView(text).sliced(start, i - start).toULongLong(&ok);
        // toULongLong fails on overflow, and such a run then outranks any number that parsed.
        numbers.append(ok ? value : std::numeric_limits<qulonglong>::max());
    }
    if (numbers.isEmpty()) {
        numbers.append(0);
    }
    return numbers;
}

int compare_versions(const VersionNumbers& a, const VersionNumbers& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // All shared numbers being equal, the longer list wins: [1, 2] against [1, 2, 0] gives -1.
    return a.size() < b.size() ? -1 : 1;
}

QString running_version()
{
    const QString reported = QCoreApplication::applicationVersion();
    // An empty application version falls back to the compiled APP_VERSION.
    return reported.isEmpty() ? QString::fromUtf8(APP_VERSION) : reported;
}

VersionNumbers current_version()
{
    return parse_version(running_version());
}

bool is_newer_than_running(const QString& candidate)
{
    return compare_versions(parse_version(candidate), current_version()) > 0;
}

} // namespace tavelo
