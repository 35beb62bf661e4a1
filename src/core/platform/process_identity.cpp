/*
 * Turns a process id into a string tied to the process's start time, so that a later process
 * reusing the id gives a different string. Each platform has its own identity_of; process_identity
 * screens out non-positive ids before any of them is asked.
 */
#include "core/platform/process_identity.h"

#include <QByteArray>
#include <QFile>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

namespace tavelo {

namespace {

#if defined(Q_OS_WIN)

QString identity_of(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        return {};
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!known) {
        return {};
    }
    // FILETIME splits its 64-bit count into two 32-bit halves; joined here into one number.
    const quint64 ticks = (static_cast<quint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return QStringLiteral("win:%1").arg(ticks);
}

#elif defined(Q_OS_MACOS)

QString identity_of(qint64 pid)
{
    int query[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    struct kinfo_proc info
    {};
    size_t size = sizeof(info);
    // The query succeeds but returns no data when no process has this id.
    if (sysctl(query, 4, &info, &size, nullptr, 0) != 0 || size == 0) {
        return {};
    }
    return QStringLiteral("mac:%1.%2")
        .arg(static_cast<qint64>(info.kp_proc.p_starttime.tv_sec))
        .arg(static_cast<qint64>(info.kp_proc.p_starttime.tv_usec));
}

#else

QByteArray read_small_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

// The start time in clock ticks after boot: the 22nd field of /proc/<pid>/stat, counted after the
// command name, which sits in parentheses and may itself hold spaces and parentheses.
QString identity_of(qint64 pid)
{
    const QByteArray stat = read_small_file(QStringLiteral("/proc/%1/stat").arg(pid));
    // The last ")" ends the name even when it holds one: in "12 (a) b) S 1", the fields start
    // after "b)".
    const qsizetype name_end = stat.lastIndexOf(')');
    if (name_end < 0) {
        return {};
    }
    // The first field after the name is field 3, so field 22 sits at index 22 - 3 = 19.
    constexpr qsizetype START_TIME_AFTER_NAME = 19; // field 22, the fields after the name being 3, 4, ...
    const QList<QByteArray> fields = stat.sliced(name_end + 1).trimmed().split(' ');
    if (fields.size() <= START_TIME_AFTER_NAME) {
        return {};
    }
    // Start ticks count from boot and repeat across reboots, so the boot id keeps them apart.
    const QByteArray boot = read_small_file(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
    return QStringLiteral("linux:%1/%2")
        .arg(QString::fromLatin1(boot), QString::fromLatin1(fields[START_TIME_AFTER_NAME]));
}

#endif

} // namespace

QString process_identity(qint64 pid)
{
    return pid > 0 ? identity_of(pid) : QString();
}

} // namespace tavelo
