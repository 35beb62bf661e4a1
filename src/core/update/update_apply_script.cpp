#include "core/update/update_apply_script.h"

#include "core/update/update_error.h"

#include <QStringList>

namespace tavelo {

namespace {

// `relative` below `folder`, with one "/" between them also when the folder is a drive's root ("E:/").
QString joined(const QString& folder, const QString& relative)
{
    return folder.endsWith(u'/') ? folder + relative : folder + u'/' + relative;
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
    // Inside double quotes cmd takes & | < > ^ literally; only "%" still expands in a batch file (and
    // "!" under delayed expansion, which the script turns off).
    QString quoted = text;
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString update_failed_marker(const QString& install_root)
{
    return joined(install_root, QString::fromLatin1(UPDATE_FAILED_MARKER));
}

namespace {

// The helpers every Unix script starts with. Each takes a path relative to the install root ($T), the
// payload ($N) or the backup ($B); save and put also take their step's number. A failed step clears
// $ok and the later steps do nothing. $a is the last step begun, $d the last one done: a rollback
// undoes exactly those, so that a file the update never moved aside is never touched.
const char* const UNIX_HELPERS[] = {
    "ok=1",
    "a=0",
    "d=0",
    "taken() { [ -e \"$1\" ] || [ -h \"$1\" ]; }",
    "free() { if taken \"$T/$1\"; then ok=0; fi; }",
    "save() { [ \"$ok\" = 1 ] || return 0; a=$1; if taken \"$T/$2\"; then mkdir -p \"$B/$(dirname -- "
    "\"$2\")\" && mv -f \"$T/$2\" \"$B/$2\" || { ok=0; return 0; }; fi; d=$1; }",
    "put() { [ \"$ok\" = 1 ] || return 0; a=$1; mkdir -p \"$T/$(dirname -- \"$2\")\" && "
    "cp -P \"$N/$2\" \"$T/$2\" || { ok=0; return 0; }; d=$1; }",
    // The place of a file put was free before (moved aside or checked absent): whatever a begun copy
    // left there goes.
    "unput() { if [ \"$a\" -ge \"$1\" ]; then rm -f \"$T/$2\"; fi; }",
    "unsave() { if [ \"$d\" -ge \"$1\" ] && taken \"$B/$2\"; then mkdir -p \"$T/$(dirname -- \"$2\")\" && "
    "mv -f \"$B/$2\" \"$T/$2\"; fi; }",
    "prune() { rmdir \"$T/$1\" 2>/dev/null; }",
};

void add_calls(QStringList& lines, const char* step, const QStringList& relatives)
{
    for (const QString& relative : relatives) {
        lines.append(QString::fromLatin1(step) + u' ' + sh_quote(relative));
    }
}

// The steps that move and copy, numbered from 1 in the order they run: the old files moved aside,
// then the new ones copied in.
struct Step
{
    int number;
    QString relative;
};

QList<Step> numbered(const QStringList& relatives, int first)
{
    QList<Step> steps;
    for (const QString& relative : relatives) {
        steps.append({first++, relative});
    }
    return steps;
}

void add_steps(QStringList& lines, const char* call, const QList<Step>& steps, bool reversed)
{
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[reversed ? steps.size() - 1 - i : i];
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(QLatin1String(call))
                         .arg(step.number)
                         .arg(sh_quote(step.relative)));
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
    const QList<Step> saves = numbered(plan.replaced, 1);
    const QList<Step> puts = numbered(plan.installed, static_cast<int>(saves.size()) + 1);

    QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("W=%1").arg(sh_quote(work)),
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
    add_steps(lines, "save", saves, false);
    add_steps(lines, "put", puts, false);
    lines.append(QStringLiteral("if [ \"$ok\" = 1 ] && [ -x %1 ]; then").arg(probe));
    add_calls(lines, "prune", plan.dropped_dirs);
    lines.append(QStringLiteral("rm -f %1").arg(marker));
    lines.append(QStringLiteral("else"));
    add_steps(lines, "unput", puts, true);
    add_steps(lines, "unsave", saves, true);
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
    return cmd_quote(windows_path(relative.isEmpty() ? folder : joined(folder, relative)));
}

QString parent_folder(const QString& folder, const QString& relative)
{
    const qsizetype slash = relative.lastIndexOf(u'/');
    return slash < 0 ? folder : joined(folder, relative.left(slash));
}

// A folder for robocopy, which splits its command line by the C runtime's rules: there a backslash
// before the closing quote ("E:\") escapes the quote. A drive's root is written "E:\." instead.
QString robocopy_folder(const QString& folder)
{
    QString native = windows_path(folder);
    if (native.endsWith(u'\\')) {
        native += u'.';
    }
    return cmd_quote(native);
}

QString file_name(const QString& relative)
{
    return relative.mid(relative.lastIndexOf(u'/') + 1);
}

// The move of one old file into the backup: step `number` once it is done.
void add_windows_save(QStringList& lines, const ApplyPaths& paths, const QString& backup, const Step& step)
{
    const QString old_file = win(paths.target, step.relative);
    lines.append(QStringLiteral("set A=%1").arg(step.number));
    lines.append(QStringLiteral("if exist %1 mkdir %2 2>nul")
                     .arg(old_file, win(parent_folder(backup, step.relative))));
    lines.append(QStringLiteral("if exist %1 move /y %1 %2 >nul 2>&1 || goto rollback")
                     .arg(old_file, win(backup, step.relative)));
    lines.append(QStringLiteral("set D=%1").arg(step.number));
}

void add_windows_put(QStringList& lines, const ApplyPaths& paths, const Step& step)
{
    const QString retries = QStringLiteral("/R:%1 /W:%2").arg(ROBOCOPY_RETRIES).arg(ROBOCOPY_WAIT_S);
    lines.append(QStringLiteral("set A=%1").arg(step.number));
    lines.append(QStringLiteral("robocopy %1 %2 %3 %4 /NFL /NDL /NJH /NJS /NP >nul")
                     .arg(robocopy_folder(parent_folder(paths.payload, step.relative)),
                          robocopy_folder(parent_folder(paths.target, step.relative)),
                          cmd_quote(file_name(step.relative)), retries));
    lines.append(QStringLiteral("if errorlevel 8 goto rollback"));
    lines.append(QStringLiteral("set D=%1").arg(step.number));
}

} // namespace

QString windows_apply_script(const ApplyPaths& paths)
{
    const QString target = paths.target;
    const QString work = update_work_folder(target);
    const QString backup = joined(work, QString::fromLatin1(UPDATE_BACKUP_FOLDER));
    const QString exe = win(target, QString::fromLatin1(WINDOWS_EXECUTABLE));
    const QString marker = win(update_failed_marker(target));
    const InstallPlan& plan = paths.plan;
    const QList<Step> saves = numbered(plan.replaced, 1);
    const QList<Step> puts = numbered(plan.installed, static_cast<int>(saves.size()) + 1);
    // Delayed expansion, when a machine turns it on by default, would take a "!" in a path for a
    // variable. The code page switch makes cmd read the following lines as UTF-8, the encoding they
    // are written in, so that a non-ASCII user folder survives. Every path is written out in full: a
    // variable holding one would be expanded a second time by "call". A is the last step begun, D the
    // last one done: the rollback undoes exactly those.
    QStringList lines = {
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal DisableDelayedExpansion"),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("set A=0"),
        QStringLiteral("set D=0"),
        QStringLiteral(":wait"),
        QStringLiteral("tasklist /FI \"PID eq %1\" 2>nul | find \"%1\" >nul").arg(paths.pid),
        QStringLiteral("if not errorlevel 1 ( timeout /t 1 /nobreak >nul & goto wait )"),
        // The files of an ended process can stay locked a moment longer.
        QStringLiteral("timeout /t 2 /nobreak >nul"),
    };
    for (const QString& relative : plan.must_be_absent) {
        lines.append(QStringLiteral("if exist %1 goto refused").arg(win(target, relative)));
    }
    for (const Step& step : saves) {
        add_windows_save(lines, paths, backup, step);
    }
    for (const Step& step : puts) {
        add_windows_put(lines, paths, step);
    }
    lines.append(QStringLiteral("if not exist %1 goto rollback").arg(exe));
    for (const QString& relative : plan.dropped_dirs) {
        lines.append(QStringLiteral("rmdir %1 2>nul").arg(win(target, relative)));
    }
    lines.append(QStringLiteral("del /f /q %1 2>nul").arg(marker));
    lines.append(QStringLiteral("goto finish"));
    lines.append(QStringLiteral(":rollback"));
    for (auto step = puts.crbegin(); step != puts.crend(); ++step) {
        lines.append(QStringLiteral("if %A% GEQ %1 del /f /q %2 2>nul")
                         .arg(step->number)
                         .arg(win(target, step->relative)));
    }
    for (auto step = saves.crbegin(); step != saves.crend(); ++step) {
        const QString saved = win(backup, step->relative);
        lines.append(QStringLiteral("if %D% GEQ %1 if exist %2 mkdir %3 2>nul")
                         .arg(step->number)
                         .arg(saved, win(parent_folder(target, step->relative))));
        lines.append(QStringLiteral("if %D% GEQ %1 if exist %2 move /y %2 %3 >nul 2>&1")
                         .arg(step->number)
                         .arg(saved, win(target, step->relative)));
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
