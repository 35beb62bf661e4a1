// Staging an update and running the apply script for real: install roots and temporary folders with
// names hostile to the shell, the replacement, the rollbacks, the relaunch in a session of its own.
#include "core/platform/detached_process.h"
#include "core/update/update_apply_script.h"
#include "core/update/update_error.h"
#include "core/update/update_staging.h"

#include "support/archive_builder.h"
#include "support/error_message.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tavelo {
namespace {

using test::ArchiveFormat;
using test::ArchiveMember;
using Kind = ArchiveMember::Kind;

constexpr int SCRIPT_TIMEOUT_MS = 30000;
constexpr int LAUNCH_TIMEOUT_MS = 20000;

// Folder names that would change an unquoted or carelessly quoted command.
const QStringList HOSTILE_NAMES = {
    QStringLiteral("plain"),
    QStringLiteral("with space"),
    QStringLiteral("single'quote"),
    QStringLiteral("double\"quote"),
    QStringLiteral("dollar$HOME"),
    QStringLiteral("back`touch pwned-tick`tick"),
    QStringLiteral("subst$(touch pwned-subst)"),
    QStringLiteral("percent%PATH%"),
    QStringLiteral("semi;touch pwned-semi;"),
    QStringLiteral("amp&& touch pwned-amp"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("Кириллица *?[x]"),
};

// The stand-in application: writes its version and, for the session and descriptor checks, its own
// /proc entries to files the test names through the environment it inherits.
QByteArray fake_application(const char* version)
{
    // The version line comes last, so that a test that saw it knows the other two files are complete.
    return QByteArray("#!/bin/sh\n"
                      "cat /proc/$$/stat > \"$TAVELO_TEST_LAUNCH_LOG.stat\"\n"
                      "ls -l /proc/$$/fd/ > \"$TAVELO_TEST_LAUNCH_LOG.fd\"\n"
                      "echo ") +
           version + " >> \"$TAVELO_TEST_LAUNCH_LOG\"\n";
}

qint64 finished_pid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"), QStringList());
    EXPECT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished());
    return pid;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& data, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
    file.close();
    if (permissions) {
        file.setPermissions(permissions);
    }
}

constexpr QFile::Permissions EXECUTABLE = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther;

class UpdateApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_sandbox.isValid());
        _saved_tmpdir = qgetenv("TMPDIR");
        _log = _sandbox.filePath("launch.log");
        qputenv("TAVELO_TEST_LAUNCH_LOG", QFile::encodeName(_log));
    }
    void TearDown() override
    {
        qputenv("TMPDIR", _saved_tmpdir);
        qunsetenv("TAVELO_TEST_LAUNCH_LOG");
    }

    // An installed 0.2.7 at <sandbox>/<name>/Tavelo Studio, with temporary folders under a name just as
    // hostile; returns the install root.
    QString install(const QString& name)
    {
        const QString parent = _sandbox.filePath(name);
        const QString root = parent + "/Tavelo Studio";
        write_file(root + "/Tavelo-Studio", fake_application("0.2.7"), EXECUTABLE);
        write_file(root + "/old-only.txt", "old");
        const QString temp = parent + "/tmp " + name;
        QDir().mkpath(temp);
        qputenv("TMPDIR", QFile::encodeName(temp));
        return root;
    }

    QString payload(const QList<ArchiveMember>& members)
    {
        const QString path = _sandbox.filePath("payload.tar.gz");
        QFile::remove(path);
        const QString error = test::write_archive(path, ArchiveFormat::TarGz, members);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return path;
    }

    QString new_version()
    {
        return payload(
            {{"Tavelo-Studio-0.2.8/", Kind::Dir, {}, {}, 0755},
             {"Tavelo-Studio-0.2.8/Tavelo-Studio", Kind::File, fake_application("0.2.8"), {}, 0755},
             {"Tavelo-Studio-0.2.8/new-only.txt", Kind::File, "new"}});
    }

    // Runs the script to its end, as the detached start would, once the process it waits for is gone.
    void run_script(const StagedUpdate& staged, const QStringList& extra_path = {})
    {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!extra_path.isEmpty()) {
            environment.insert("PATH", extra_path.join(u':') + u':' + environment.value("PATH"));
        }
        shell.setProcessEnvironment(environment);
        shell.start("/bin/sh", {staged.script});
        ASSERT_TRUE(shell.waitForFinished(SCRIPT_TIMEOUT_MS));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }

    bool launched(const char* version)
    {
        return QTest::qWaitFor([&] { return read_file(_log).contains(version); }, LAUNCH_TIMEOUT_MS);
    }

    // Files the shell would have made had any name been taken as a command.
    QStringList injected() const
    {
        QStringList found;
        QDirIterator it(_sandbox.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QFileInfo(it.next()).fileName();
            if (name.startsWith("pwned")) {
                found.append(name);
            }
        }
        for (const QString& name : QDir::current().entryList({"pwned*"})) {
            found.append(name);
        }
        for (const QString& name : QDir("/").entryList({"pwned*"})) {
            found.append(name);
        }
        return found;
    }

    QTemporaryDir _sandbox;
    QByteArray _saved_tmpdir;
    QString _log;
};

TEST_F(UpdateApplyTest, ScriptReplacesTheInstallationWhateverItsPathHolds)
{
    for (const QString& name : HOSTILE_NAMES) {
        SCOPED_TRACE(name.toStdString());
        QFile::remove(_log);
        const QString root = install(name);
        const StagedUpdate staged = prepare_update(new_version(), root, finished_pid());
        EXPECT_EQ(staged.paths.payload, staged.staging + "/Tavelo-Studio-0.2.8");
        EXPECT_TRUE(QFileInfo(staged.staging).fileName().startsWith("tavelo-update-"));
        EXPECT_TRUE(QFileInfo(staged.script).isExecutable());
        EXPECT_EQ(QFileInfo(staged.script).fileName(), "_apply_update.sh");

        run_script(staged);
        EXPECT_TRUE(launched("0.2.8"));
        EXPECT_TRUE(QFileInfo::exists(root + "/new-only.txt"));
        EXPECT_FALSE(QFileInfo::exists(root + "/old-only.txt"));
        EXPECT_FALSE(QFileInfo::exists(root + ".bak"));
        EXPECT_FALSE(QFileInfo::exists(staged.staging));
        EXPECT_FALSE(take_update_failure(root));
        EXPECT_EQ(injected(), QStringList());
    }
}

TEST_F(UpdateApplyTest, TreeWithoutExecutableIsRolledBackAndTheFailureShownOnce)
{
    const QString root = install("subst$(touch pwned) it's");
    const StagedUpdate staged = prepare_update(
        payload({{"Tavelo-Studio-0.2.8/readme.txt", Kind::File, "no executable"},
                 {"Tavelo-Studio-0.2.8/Tavelo-Studio", Kind::File, fake_application("0.2.8"), {}, 0644}}),
        root, finished_pid());
    run_script(staged);
    EXPECT_TRUE(launched("0.2.7"));
    EXPECT_FALSE(read_file(_log).contains("0.2.8"));
    EXPECT_TRUE(QFileInfo::exists(root + "/old-only.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/readme.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + ".bak"));
    EXPECT_TRUE(take_update_failure(root));
    EXPECT_FALSE(take_update_failure(root));
    EXPECT_EQ(injected(), QStringList());
}

TEST_F(UpdateApplyTest, CopyFailingHalfWayIsRolledBack)
{
    const QString root = install("with space");
    // A cp that copies the new executable, then fails like a full disk would: the executable alone
    // would pass the probe, so only the copy's own failure can trigger the rollback.
    const QString bin = _sandbox.filePath("fakebin");
    write_file(bin + "/cp",
               "#!/bin/sh\n"
               "mkdir -p \"$3\" && /bin/cp \"$2/Tavelo-Studio\" \"$3/\"\n"
               "echo 'cp: No space left on device' >&2\n"
               "exit 1\n",
               EXECUTABLE);
    const StagedUpdate staged = prepare_update(new_version(), root, finished_pid());
    ASSERT_TRUE(read_file(staged.script).contains("cp -R "));
    run_script(staged, {bin});
    EXPECT_TRUE(launched("0.2.7"));
    EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.7"));
    EXPECT_TRUE(QFileInfo::exists(root + "/old-only.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/new-only.txt"));
    EXPECT_TRUE(take_update_failure(root));
}

TEST(UpdateApplyScript, UnixScriptQuotesEveryPath)
{
    const ApplyPaths paths{4242, "/tmp/s'q/new", "/opt/it's $HOME", "/tmp/s'q"};
    const QString linux_script = unix_apply_script(paths, UnixFlavour::Linux);
    EXPECT_TRUE(linux_script.startsWith("#!/bin/sh\nwhile kill -0 4242 2>/dev/null; do sleep 1; done\n"));
    EXPECT_TRUE(linux_script.contains("cp -R '/tmp/s'\\''q/new' '/opt/it'\\''s $HOME'"));
    EXPECT_TRUE(linux_script.contains("\n'/opt/it'\\''s $HOME/Tavelo-Studio' >/dev/null 2>&1 &\n"));
    EXPECT_TRUE(linux_script.endsWith("rm -rf '/tmp/s'\\''q'\n"));
    const QString mac_script = unix_apply_script(paths, UnixFlavour::Mac);
    EXPECT_TRUE(mac_script.contains("ditto '/tmp/s'\\''q/new' '/opt/it'\\''s $HOME'"));
    EXPECT_TRUE(mac_script.contains("[ -x '/opt/it'\\''s $HOME/Contents/MacOS/Tavelo-Studio' ]"));
    EXPECT_TRUE(mac_script.contains("\nopen '/opt/it'\\''s $HOME'\n"));
}

TEST(UpdateApplyScript, WindowsScriptQuotesForCmd)
{
    const ApplyPaths paths{77, "C:/Users/Ива Н/AppData/Local/Temp/tavelo-update-a%b/app",
                           "C:/Program Files/100% & Tavelo^ (x86)",
                           "C:/Users/Ива Н/AppData/Local/Temp/tavelo-update-a%b"};
    const QString script = windows_apply_script(paths);
    const QStringList lines = script.split("\r\n");
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(lines[0], "@echo off");
    EXPECT_EQ(lines[1], "chcp 65001 >nul");
    EXPECT_EQ(lines[2], ":wait");
    EXPECT_EQ(lines[3], "tasklist /FI \"PID eq 77\" 2>nul | find \"77\" >nul");
    EXPECT_EQ(lines[4], "if not errorlevel 1 ( timeout /t 1 /nobreak >nul & goto wait )");
    EXPECT_EQ(lines[5], "robocopy \"C:\\Users\\Ива Н\\AppData\\Local\\Temp\\tavelo-update-a%%b\\app\" "
                        "\"C:\\Program Files\\100%% & Tavelo^ (x86)\" /MIR /NFL /NDL /NJH /NJS /NP >nul");
    EXPECT_EQ(lines[6], "start \"\" \"C:\\Program Files\\100%% & Tavelo^ (x86)\\Tavelo-Studio.exe\"");
    EXPECT_EQ(lines[7], "rmdir /s /q \"C:\\Users\\Ива Н\\AppData\\Local\\Temp\\tavelo-update-a%%b\"");
    EXPECT_FALSE(script.contains(QStringLiteral("\n\n")));

    // cmd has no way to quote a double quote inside a quoted word; such a path is refused, not written.
    const ApplyPaths quoted{77, "C:/t/app", "C:/x\" & calc \"", "C:/t"};
    EXPECT_TRUE(test::message_of<UpdateError>([&] {
                    windows_apply_script(quoted);
                }).startsWith("Путь не годится для сценария обновления: "));
}

TEST_F(UpdateApplyTest, DetachedScriptWaitsForTheProcessAndRunsInItsOwnSession)
{
    const QString root = install("dollar$HOME");
    QProcess running;
    running.start("/bin/sleep", {"60"});
    ASSERT_TRUE(running.waitForStarted());
    const StagedUpdate staged = prepare_update(new_version(), root, running.processId());

    // A descriptor the test leaves inheritable, which the script must not receive.
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);
    struct stat pipe_info
    {};
    ASSERT_EQ(::fstat(leak[0], &pipe_info), 0);
    start_detached("/bin/sh", {staged.script});
    ::close(leak[0]);
    ::close(leak[1]);

    // Still waiting: the installation is untouched while the process lives.
    EXPECT_FALSE(QTest::qWaitFor([&] { return QFileInfo::exists(root + ".bak"); }, 1500));
    EXPECT_TRUE(QFileInfo::exists(root + "/old-only.txt"));
    running.kill();
    ASSERT_TRUE(running.waitForFinished());

    ASSERT_TRUE(launched("0.2.8"));
    EXPECT_TRUE(QFileInfo::exists(root + "/new-only.txt"));
    // Field 6 of /proc/<pid>/stat is the session id, counted after the parenthesised command name.
    const QByteArray stat = read_file(_log + ".stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 3);
    EXPECT_NE(fields[3].toLongLong(), static_cast<long long>(::getsid(0)));
    EXPECT_FALSE(read_file(_log + ".fd").contains("pipe:[" + QByteArray::number(pipe_info.st_ino) + "]"));
}

TEST(UpdateStaging, RefusedInADevelopmentBuild)
{
    EXPECT_EQ(test::message_of<UpdateError>([] { stage_and_relaunch("/nonexistent.tar.gz"); }),
              "Самообновление доступно только в собранном приложении");
}

} // namespace
} // namespace tavelo
