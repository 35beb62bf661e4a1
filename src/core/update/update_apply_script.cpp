#include "core/update/update_apply_script.h"

#include "core/update/update_error.h"

#include <QStringList>

namespace tavelo {

namespace {

QString joined_path(const QString& folder, const char* relative)
{
    return folder + u'/' + QString::fromUtf8(relative);
}

QString windows_path(const QString& path)
{
    QString native = path;
    native.replace(u'/', u'\\');
    return native;
}

} // namespace

QString sh_quote(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString cmd_quote(const QString& text)
{
    for (const QChar c : text) {
        if (c == u'"' || c.unicode() < 0x20) {
            throw UpdateError(QStringLiteral("update.err_script_path"), {{QStringLiteral("path"), text}});
        }
    }
    // Inside double quotes cmd takes & | < > ^ literally; only "%" still expands in a batch file.
    QString quoted = text;
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString update_failed_marker(const QString& install_root)
{
    return install_root + QString::fromUtf8(UPDATE_FAILED_SUFFIX);
}

QString unix_apply_script(const ApplyPaths& paths, UnixFlavour flavour)
{
    const QString target = sh_quote(paths.target);
    const QString backup = sh_quote(paths.target + QStringLiteral(".bak"));
    const QString payload = sh_quote(paths.payload);
    const QString marker = sh_quote(update_failed_marker(paths.target));
    const bool mac = flavour == UnixFlavour::Mac;
    const QString copy = mac ? QStringLiteral("{ if command -v ditto >/dev/null 2>&1; then ditto %1 %2; "
                                              "else cp -R %1 %2; fi; }")
                                   .arg(payload, target)
                             : QStringLiteral("cp -R %1 %2").arg(payload, target);
    const QString probe = sh_quote(joined_path(paths.target, mac ? MAC_EXECUTABLE : LINUX_EXECUTABLE));
    const QString relaunch = mac ? QStringLiteral("open %1").arg(target)
                                 : QStringLiteral("%1 >/dev/null 2>&1 &")
                                       .arg(sh_quote(joined_path(paths.target, LINUX_EXECUTABLE)));

    // When the installation cannot even be moved aside nothing is copied: copying into the old tree
    // would mix the two versions.
    const QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done").arg(paths.pid),
        QStringLiteral("rm -rf %1").arg(backup),
        QStringLiteral("if mv %1 %2 2>/dev/null; then").arg(target, backup),
        QStringLiteral("  if %1 && [ -x %2 ]; then rm -rf %3; rm -f %4; "
                       "else rm -rf %5; mv %3 %5; : > %4; fi")
            .arg(copy, probe, backup, marker, target),
        QStringLiteral("else"),
        QStringLiteral("  : > %1").arg(marker),
        QStringLiteral("fi"),
        relaunch,
        QStringLiteral("rm -rf %1").arg(sh_quote(paths.staging)),
    };
    return lines.join(u'\n') + u'\n';
}

QString windows_apply_script(const ApplyPaths& paths)
{
    const QString pid = QString::number(paths.pid);
    const QString exe = windows_path(joined_path(paths.target, WINDOWS_EXECUTABLE));
    // The code page switch makes cmd read the following lines as UTF-8, the encoding they are
    // written in, so that a non-ASCII user folder survives.
    const QStringList lines = {
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral(":wait"),
        QStringLiteral("tasklist /FI \"PID eq %1\" 2>nul | find \"%1\" >nul").arg(pid),
        QStringLiteral("if not errorlevel 1 ( timeout /t 1 /nobreak >nul & goto wait )"),
        QStringLiteral("robocopy %1 %2 /MIR /NFL /NDL /NJH /NJS /NP >nul")
            .arg(cmd_quote(windows_path(paths.payload)), cmd_quote(windows_path(paths.target))),
        QStringLiteral("start \"\" %1").arg(cmd_quote(exe)),
        QStringLiteral("rmdir /s /q %1").arg(cmd_quote(windows_path(paths.staging))),
    };
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace tavelo
