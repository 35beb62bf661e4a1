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
            throw UpdateError("update.bad_script_path", {{QStringLiteral("path"), text}});
        }
    }
    // Inside double quotes cmd takes & | < > ^ literally; only "%" still expands in a batch file.
    QString quoted = text;
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString update_failed_marker(const QString& install_root)
{
    return joined_path(install_root, UPDATE_FAILED_MARKER);
}

namespace {

// The helpers every Unix script starts with. Each takes a path relative to the install root ($T),
// the payload ($N) or the backup ($B); a failed step clears $ok and the later steps do nothing.
const char* const UNIX_HELPERS[] = {
    "ok=1",
    "taken() { [ -e \"$1\" ] || [ -h \"$1\" ]; }",
    "free() { if taken \"$T/$1\"; then ok=0; fi; }",
    "save() { if [ \"$ok\" = 1 ] && taken \"$T/$1\"; then mkdir -p \"$B/$(dirname -- \"$1\")\" && "
    "mv -f \"$T/$1\" \"$B/$1\" || ok=0; fi; }",
    "put() { if [ \"$ok\" = 1 ]; then mkdir -p \"$T/$(dirname -- \"$1\")\" && "
    "cp -P \"$N/$1\" \"$T/$1\" || ok=0; fi; }",
    "drop() { rm -f \"$T/$1\"; }",
    "back() { if taken \"$B/$1\"; then mkdir -p \"$T/$(dirname -- \"$1\")\" && mv -f \"$B/$1\" \"$T/$1\"; "
    "fi; }",
    "prune() { rmdir \"$T/$1\" 2>/dev/null; }",
};

void add_calls(QStringList& lines, const char* step, const QStringList& relatives)
{
    for (const QString& relative : relatives) {
        lines.append(QString::fromLatin1(step) + u' ' + sh_quote(relative));
    }
}

} // namespace

QString unix_apply_script(const ApplyPaths& paths, UnixFlavour flavour)
{
    const bool mac = flavour == UnixFlavour::Mac;
    const QString work = update_work_folder(paths.target);
    const QString marker = sh_quote(update_failed_marker(paths.target));
    const QString probe =
        QStringLiteral("\"$T\"/") + sh_quote(QString::fromLatin1(mac ? MAC_EXECUTABLE : LINUX_EXECUTABLE));
    const QString relaunch = mac ? QStringLiteral("open \"$T\"")
                                 : QStringLiteral("\"$T\"/%1 >/dev/null 2>&1 &")
                                       .arg(sh_quote(QString::fromLatin1(LINUX_EXECUTABLE)));
    const InstallPlan& plan = paths.plan;

    QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("W=%1").arg(sh_quote(work)),
        QStringLiteral("echo $$ > \"$W/%1\"").arg(QString::fromLatin1(UPDATE_LOCK_OWNER)),
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done").arg(paths.pid),
        QStringLiteral("T=%1").arg(sh_quote(paths.target)),
        QStringLiteral("N=%1").arg(sh_quote(paths.payload)),
        QStringLiteral("B=\"$W/%1\"").arg(QString::fromLatin1(UPDATE_BACKUP_FOLDER)),
    };
    for (const char* helper : UNIX_HELPERS) {
        lines.append(QString::fromLatin1(helper));
    }
    // A file that appeared where the new package puts one since staging is somebody's: nothing is
    // touched then.
    add_calls(lines, "free", plan.must_be_absent);
    lines.append(QStringLiteral("if [ \"$ok\" = 1 ]; then"));
    add_calls(lines, "save", plan.replaced);
    add_calls(lines, "put", plan.installed);
    lines.append(QStringLiteral("if [ \"$ok\" = 1 ] && [ -x %1 ]; then").arg(probe));
    add_calls(lines, "prune", plan.dropped_dirs);
    lines.append(QStringLiteral("rm -f %1").arg(marker));
    lines.append(QStringLiteral("else"));
    add_calls(lines, "drop", plan.installed);
    add_calls(lines, "back", plan.replaced);
    add_calls(lines, "prune", plan.created_dirs);
    lines.append(QStringLiteral(": > %1").arg(marker));
    lines.append(QStringLiteral("fi"));
    lines.append(QStringLiteral("else"));
    lines.append(QStringLiteral(": > %1").arg(marker));
    lines.append(QStringLiteral("fi"));
    lines.append(QStringLiteral("rm -rf \"$W\""));
    lines.append(relaunch);
    lines.append(QStringLiteral("rm -rf %1").arg(sh_quote(paths.staging)));
    return lines.join(u'\n') + u'\n';
}

namespace {

QString win(const QString& folder, const QString& relative = {})
{
    return cmd_quote(windows_path(relative.isEmpty() ? folder : folder + u'/' + relative));
}

QString parent_folder(const QString& folder, const QString& relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    return slash < 0 ? folder : folder + u'/' + relative.left(slash);
}

QString file_name(const QString& relative)
{
    return relative.mid(relative.lastIndexOf(u'/') + 1);
}

} // namespace

QString windows_apply_script(const ApplyPaths& paths)
{
    const QString target = paths.target;
    const QString work = update_work_folder(target);
    const QString backup = work + u'/' + QString::fromLatin1(UPDATE_BACKUP_FOLDER);
    const QString exe = win(target, QString::fromLatin1(WINDOWS_EXECUTABLE));
    const QString marker = win(update_failed_marker(target));
    const QString retries = QStringLiteral("/R:%1 /W:%2").arg(ROBOCOPY_RETRIES).arg(ROBOCOPY_WAIT_S);
    const InstallPlan& plan = paths.plan;
    // The code page switch makes cmd read the following lines as UTF-8, the encoding they are
    // written in, so that a non-ASCII user folder survives. Every path is written out in full: a
    // variable holding one would be expanded a second time by "call".
    QStringList lines = {
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral(":wait"),
        QStringLiteral("tasklist /FI \"PID eq %1\" 2>nul | find \"%1\" >nul").arg(paths.pid),
        QStringLiteral("if not errorlevel 1 ( timeout /t 1 /nobreak >nul & goto wait )"),
        // The files of an ended process can stay locked a moment longer.
        QStringLiteral("timeout /t 2 /nobreak >nul"),
    };
    for (const QString& relative : plan.must_be_absent) {
        lines.append(QStringLiteral("if exist %1 goto refused").arg(win(target, relative)));
    }
    for (const QString& relative : plan.replaced) {
        lines.append(QStringLiteral("if exist %1 mkdir %2 2>nul")
                         .arg(win(target, relative), win(parent_folder(backup, relative))));
        lines.append(QStringLiteral("if exist %1 move /y %1 %2 >nul 2>&1 || goto rollback")
                         .arg(win(target, relative), win(backup, relative)));
    }
    for (const QString& relative : plan.installed) {
        lines.append(QStringLiteral("robocopy %1 %2 %3 %4 /NFL /NDL /NJH /NJS /NP >nul")
                         .arg(win(parent_folder(paths.payload, relative)),
                              win(parent_folder(target, relative)), cmd_quote(file_name(relative)), retries));
        lines.append(QStringLiteral("if errorlevel 8 goto rollback"));
    }
    lines.append(QStringLiteral("if not exist %1 goto rollback").arg(exe));
    for (const QString& relative : plan.dropped_dirs) {
        lines.append(QStringLiteral("rmdir %1 2>nul").arg(win(target, relative)));
    }
    lines.append(QStringLiteral("del /f /q %1 2>nul").arg(marker));
    lines.append(QStringLiteral("goto finish"));
    lines.append(QStringLiteral(":rollback"));
    for (const QString& relative : plan.installed) {
        lines.append(QStringLiteral("del /f /q %1 2>nul").arg(win(target, relative)));
    }
    for (const QString& relative : plan.replaced) {
        lines.append(QStringLiteral("if exist %1 mkdir %2 2>nul")
                         .arg(win(backup, relative), win(parent_folder(target, relative))));
        lines.append(QStringLiteral("if exist %1 move /y %1 %2 >nul 2>&1")
                         .arg(win(backup, relative), win(target, relative)));
    }
    for (const QString& relative : plan.created_dirs) {
        lines.append(QStringLiteral("rmdir %1 2>nul").arg(win(target, relative)));
    }
    lines.append(QStringLiteral(":refused"));
    lines.append(QStringLiteral("type nul > %1").arg(marker));
    lines.append(QStringLiteral(":finish"));
    lines.append(QStringLiteral("rmdir /s /q %1").arg(win(work)));
    lines.append(QStringLiteral("start \"\" %1").arg(exe));
    lines.append(QStringLiteral("rmdir /s /q %1").arg(win(paths.staging)));
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace tavelo
