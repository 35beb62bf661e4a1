/*
 * Puts the fake flashing tool on a private PATH and reads back what it did. The constructor clears
 * every steering variable, makes a bin folder in a temporary directory, symlinks the tool there
 * under the given name, and points the log variable at runs.log; ok() is true only if all of this
 * succeeded. runs() parses that log, and process_alive checks whether a logged pid still runs.
 */
#include "support/fake_flash_tool.h"

#include "test_paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace tavelo::test {

namespace {

// Every variable the tool reads. All of them are unset first so values from the outer environment
// cannot steer it.
constexpr const char* STEERING[] = {"FAKE_ESPTOOL_LOG",  "FAKE_ESPTOOL_CHIP", "FAKE_ESPTOOL_DETECTING",
                                    "FAKE_ESPTOOL_FAIL", "FAKE_ESPTOOL_HANG", "FAKE_ESPTOOL_BUSY",
                                    "FAKE_ESPTOOL_STEPS"};

QString log_path(const QTemporaryDir& dir)
{
    return dir.filePath(QStringLiteral("runs.log"));
}

} // namespace

FakeFlashTool::FakeFlashTool(const QString& name) : _name(name)
{
    for (const char* variable : STEERING) {
        _environment.unset(variable);
    }
    if (!_dir.isValid()) {
        return;
    }
    const QString bin = _dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    if (!name.isEmpty()) {
        const QString tool = QStringLiteral(TAVELO_BINARY_DIR "/tests/fake_esptool");
        // If the symlink fails, the constructor returns with PATH unchanged and ok() false.
        if (!QFile::link(tool, QDir(bin).filePath(name))) {
            return;
        }
        // The old PATH follows the new folder, so other programs are still found but this tool
        // wins.
        _environment.set("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    } else {
        _environment.set("PATH", QFile::encodeName(bin));
    }
    _environment.set("FAKE_ESPTOOL_LOG", QFile::encodeName(log_path(_dir)));
    _ok = true;
}

QString FakeFlashTool::tool_path() const
{
    return _name.isEmpty() ? QString() : _dir.filePath(QStringLiteral("bin/") + _name);
}

QList<FakeFlashTool::Run> FakeFlashTool::runs() const
{
    QList<Run> runs;
    QFile file(log_path(_dir));
    if (!file.open(QIODevice::ReadOnly)) {
        return runs;
    }
    // Each log line is a pid and then the arguments, separated by tabs: "42\tchip_id" gives pid 42
    // and arguments ["chip_id"]. A missing log means there were no runs.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = line.split('\t');
        Run run;
        run.pid = fields.front().toLongLong();
        for (qsizetype i = 1; i < fields.size(); ++i) {
            run.arguments.append(QString::fromLocal8Bit(fields[i]));
        }
        runs.append(run);
    }
    return runs;
}

bool FakeFlashTool::process_alive(qint64 pid)
{
    // A pid of 0 or below is refused, because kill() with such a pid addresses process groups
    // rather than one process.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    // A child that ended but was not reaped yet still answers kill(); its state says otherwise.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The state letter comes two characters after the last ')', which closes the command name.
        // If stat cannot be read, a process that answered kill() counts as alive.
        const qsizetype close = text.lastIndexOf(')');
        if (close >= 0 && close + 2 < text.size()) {
            return text[close + 2] != 'Z';
        }
    }
    return true;
}

} // namespace tavelo::test
