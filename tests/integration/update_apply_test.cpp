// Staging an update and running the apply script for real: install roots and temporary folders with
// names hostile to the shell, a user's files beside and inside the installation that must survive byte
// for byte, the replacement by manifest, the rollbacks, the update lock, the relaunch in a session of
// its own.
#include "core/platform/process_identity.h"
#include "core/update/update_apply_script.h"
#include "core/update/update_error.h"
#include "core/update/update_install_plan.h"
#include "core/update/update_staging.h"

#include "support/archive_builder.h"
#include "support/error_message.h"

#include <QCoreApplication>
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

const QString MANIFEST = QString::fromLatin1(INSTALL_MANIFEST);
// What the user keeps beside and inside the installation; none of it is the package's.
const QByteArray USER_PROJECT = QByteArray("print('mine')\n") + QByteArray(3000, '\x7f');
const QByteArray USER_BACKUP = "a folder the user named like a backup";
const QByteArray USER_PLUGIN_NOTE = "my notes in a package folder";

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

    // An installed 0.2.7 at <sandbox>/<name>/Tavelo Studio, with its manifest, the user's files beside
    // and inside it and a sibling "<root>.bak" of the user's, and temporary folders under a name just as
    // hostile; returns the install root.
    QString install(const QString& name)
    {
        const QString parent = _sandbox.filePath(name);
        const QString root = parent + "/Tavelo Studio";
        write_file(root + "/Tavelo-Studio", fake_application("0.2.7"), EXECUTABLE);
        write_file(root + "/old-only.txt", "old");
        write_file(root + "/plugins/old.so", "old plugin");
        write_file(root + "/" + MANIFEST, "# 0.2.7\nTavelo-Studio\nold-only.txt\nplugins/\nplugins/old.so\n");
        write_file(root + "/my project.py", USER_PROJECT);
        write_file(root + "/plugins/mine.txt", USER_PLUGIN_NOTE);
        write_file(root + ".bak/keep.txt", USER_BACKUP);
        const QString temp = parent + "/tmp " + name;
        QDir().mkpath(temp);
        qputenv("TMPDIR", QFile::encodeName(temp));
        return root;
    }

    // The user's files are there, byte for byte.
    static void expect_user_files(const QString& root)
    {
        EXPECT_EQ(read_file(root + "/my project.py"), USER_PROJECT);
        EXPECT_EQ(read_file(root + "/plugins/mine.txt"), USER_PLUGIN_NOTE);
        EXPECT_EQ(read_file(root + ".bak/keep.txt"), USER_BACKUP);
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
             {"Tavelo-Studio-0.2.8/new-only.txt", Kind::File, "new"},
             {"Tavelo-Studio-0.2.8/lib/", Kind::Dir, {}, {}, 0755},
             {"Tavelo-Studio-0.2.8/lib/new.so", Kind::File, "new lib"},
             {"Tavelo-Studio-0.2.8/" + MANIFEST, Kind::File,
              "Tavelo-Studio\nnew-only.txt\nlib/\nlib/new.so\n"}});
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
        EXPECT_EQ(staged.paths.payload, staged.staging + "/payload/Tavelo-Studio-0.2.8");
        EXPECT_TRUE(QFileInfo(staged.staging).fileName().startsWith("tavelo-update-"));
        EXPECT_TRUE(QFileInfo(staged.script).isExecutable());
        EXPECT_EQ(QFileInfo(staged.script).fileName(), "_apply_update.sh");
        // The script lies outside the unpacked tree.
        EXPECT_EQ(QFileInfo(staged.script).absolutePath(), staged.staging);

        run_script(staged);
        EXPECT_TRUE(launched("0.2.8"));
        EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.8"));
        EXPECT_EQ(read_file(root + "/new-only.txt"), "new");
        EXPECT_EQ(read_file(root + "/lib/new.so"), "new lib");
        EXPECT_EQ(read_file(root + "/" + MANIFEST), "Tavelo-Studio\nnew-only.txt\nlib/\nlib/new.so\n");
        EXPECT_FALSE(QFileInfo::exists(root + "/old-only.txt"));
        EXPECT_FALSE(QFileInfo::exists(root + "/plugins/old.so"));
        // The package's folder stays while it holds a file of the user's.
        expect_user_files(root);
        EXPECT_EQ(
            QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({"Tavelo-Studio", "lib", "my project.py", "new-only.txt", "plugins", MANIFEST}));
        EXPECT_FALSE(QFileInfo::exists(staged.staging));
        EXPECT_FALSE(take_update_failure(root));
        EXPECT_EQ(injected(), QStringList());
    }
}

TEST_F(UpdateApplyTest, TreeWithoutExecutableIsRolledBackAndTheFailureShownOnce)
{
    const QString root = install("subst$(touch pwned) it's");
    const StagedUpdate staged = prepare_update(
        payload({{"Tavelo-Studio-0.2.8/docs/readme.txt", Kind::File, "no executable"},
                 {"Tavelo-Studio-0.2.8/Tavelo-Studio", Kind::File, fake_application("0.2.8"), {}, 0644},
                 {"Tavelo-Studio-0.2.8/" + MANIFEST, Kind::File, "docs/\ndocs/readme.txt\nTavelo-Studio\n"}}),
        root, finished_pid());
    run_script(staged);
    EXPECT_TRUE(launched("0.2.7"));
    EXPECT_FALSE(read_file(_log).contains("0.2.8"));
    EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.7"));
    EXPECT_EQ(read_file(root + "/old-only.txt"), "old");
    EXPECT_EQ(read_file(root + "/plugins/old.so"), "old plugin");
    EXPECT_TRUE(read_file(root + "/" + MANIFEST).startsWith("# 0.2.7\n"));
    EXPECT_FALSE(QFileInfo::exists(root + "/docs"));
    EXPECT_FALSE(QFileInfo::exists(update_work_folder(root)));
    expect_user_files(root);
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
               "case \"$2\" in *new-only.txt) echo 'cp: No space left on device' >&2; exit 1 ;; esac\n"
               "exec /bin/cp \"$@\"\n",
               EXECUTABLE);
    const StagedUpdate staged = prepare_update(new_version(), root, finished_pid());
    ASSERT_TRUE(read_file(staged.script).contains("cp -P "));
    run_script(staged, {bin});
    EXPECT_TRUE(launched("0.2.7"));
    EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.7"));
    EXPECT_EQ(read_file(root + "/old-only.txt"), "old");
    EXPECT_FALSE(QFileInfo::exists(root + "/new-only.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/lib"));
    expect_user_files(root);
    EXPECT_TRUE(take_update_failure(root));
}

TEST_F(UpdateApplyTest, MoveFailingHalfWayPutsBackOnlyWhatWasMoved)
{
    const QString root = install("with space");
    // The executable is listed after a file that cannot be moved (a read-only folder, a file another
    // program holds open): one old file is in the backup when the move fails, the executable and the
    // manifest never left their places.
    const QByteArray manifest = "# 0.2.7\nold-only.txt\nplugins/\nplugins/old.so\nTavelo-Studio\n";
    write_file(root + "/" + MANIFEST, manifest);
    const QString bin = _sandbox.filePath("fakebin");
    write_file(bin + "/mv",
               "#!/bin/sh\n"
               "case \"$2\" in */plugins/old.so) echo 'mv: Permission denied' >&2; exit 1 ;; esac\n"
               "exec /bin/mv \"$@\"\n",
               EXECUTABLE);
    const StagedUpdate staged = prepare_update(new_version(), root, finished_pid());
    run_script(staged, {bin});
    EXPECT_TRUE(launched("0.2.7"));
    EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.7"));
    EXPECT_TRUE(QFileInfo(root + "/Tavelo-Studio").isExecutable());
    EXPECT_EQ(read_file(root + "/" + MANIFEST), manifest);
    EXPECT_EQ(read_file(root + "/old-only.txt"), "old");
    EXPECT_EQ(read_file(root + "/plugins/old.so"), "old plugin");
    EXPECT_FALSE(QFileInfo::exists(root + "/new-only.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/lib"));
    EXPECT_FALSE(QFileInfo::exists(update_work_folder(root)));
    expect_user_files(root);
    EXPECT_TRUE(take_update_failure(root));
}

TEST_F(UpdateApplyTest, OnlyAFolderWithThePackagesManifestIsUpdated)
{
    const QString root = install("with space");
    const QString archive = new_version();

    // A user's file where the new package puts one, or a link of the user's that points nowhere: refused
    // at staging, while the window can still say so, before anything is touched.
    write_file(root + "/new-only.txt", "the user's own");
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(archive, root, finished_pid()); }),
              "Файл new-only.txt в папке приложения не из пакета: обновление его не заменит. "
              "Переместите его и повторите.");
    EXPECT_EQ(read_file(root + "/new-only.txt"), "the user's own");
    QFile::remove(root + "/new-only.txt");
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/new-only.txt"));
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(archive, root, finished_pid()); }),
              "Файл new-only.txt в папке приложения не из пакета: обновление его не заменит. "
              "Переместите его и повторите.");
    EXPECT_EQ(QFile::symLinkTarget(root + "/new-only.txt"), root + "/nowhere");
    QFile::remove(root + "/new-only.txt");

    // The application unpacked by hand into a folder of other things, without a manifest.
    QFile::remove(root + "/" + MANIFEST);
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(archive, root, finished_pid()); }),
              "Папка " + root +
                  " не похожа на установленный пакет (нет списка его файлов). "
                  "Обновите приложение вручную.");
    write_file(root + "/" + MANIFEST, "Tavelo-Studio\n../outside\n");
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(archive, root, finished_pid()); }),
              "Список файлов пакета испорчен: ../outside");
    EXPECT_EQ(read_file(root + "/Tavelo-Studio"), fake_application("0.2.7"));
    expect_user_files(root);
    // Nothing of the refused attempts stays behind.
    EXPECT_FALSE(QFileInfo::exists(update_work_folder(root)));
    EXPECT_EQ(QDir(qEnvironmentVariable("TMPDIR")).entryList({"tavelo-update-*"}, QDir::Dirs), QStringList());
}

TEST_F(UpdateApplyTest, ASecondStagingWhileOneIsPendingIsRefused)
{
    const QString root = install("amp&& touch pwned-amp");
    const StagedUpdate first = prepare_update(new_version(), root, finished_pid());
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(new_version(), root, finished_pid()); }),
              "Обновление уже ждёт установки: закройте приложение, и оно установится.");
    EXPECT_TRUE(QFileInfo::exists(first.script));

    run_script(first);
    EXPECT_TRUE(launched("0.2.8"));
    EXPECT_FALSE(QFileInfo::exists(update_work_folder(root)));

    // A lock whose owner is gone and that holds nothing of an installation is taken over; one that
    // holds replaced files is left for the user to look at.
    QDir().mkpath(update_work_folder(root));
    write_file(update_work_folder(root) + "/owner", QByteArray::number(finished_pid()));
    const StagedUpdate again = prepare_update(new_version(), root, finished_pid());
    release_update_lock(root);
    QDir(again.staging).removeRecursively();
    write_file(update_work_folder(root) + "/owner", QByteArray::number(finished_pid()));
    write_file(update_work_folder(root) + "/backup/Tavelo-Studio", "old");
    EXPECT_TRUE(test::message_of<UpdateError>([&] {
                    prepare_update(new_version(), root, finished_pid());
                }).startsWith("Прошлое обновление прервалось"));
    EXPECT_EQ(read_file(update_work_folder(root) + "/backup/Tavelo-Studio"), "old");
    EXPECT_EQ(injected(), QStringList());
}

TEST_F(UpdateApplyTest, ALockWhoseProcessIdNowNamesAnotherProcessIsTakenOver)
{
    const QString root = install("plain");
    QProcess unrelated;
    unrelated.start("/bin/sleep", {"60"});
    ASSERT_TRUE(unrelated.waitForStarted());
    const QString owner = update_work_folder(root) + "/owner";
    const QByteArray live_pid = QByteArray::number(unrelated.processId());

    // The lock names the live process itself: an update is pending, a second one is refused.
    QDir().mkpath(update_work_folder(root));
    write_file(owner, live_pid + "\n" + process_identity(unrelated.processId()).toLatin1() + "\n");
    EXPECT_EQ(test::message_of<UpdateError>([&] { prepare_update(new_version(), root, finished_pid()); }),
              "Обновление уже ждёт установки: закройте приложение, и оно установится.");

    // The same id recorded for a process that started at another time (the owner ended, and the system
    // gave its id to this sleeping program): the lock is stale and taken over.
    write_file(owner,
               live_pid + "\n" + process_identity(QCoreApplication::applicationPid()).toLatin1() + "\n");
    const StagedUpdate staged = prepare_update(new_version(), root, finished_pid());
    EXPECT_EQ(read_file(owner).split('\n').value(0).toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(read_file(owner).split('\n').value(1),
              process_identity(QCoreApplication::applicationPid()).toLatin1());
    release_update_lock(root);
    QDir(staged.staging).removeRecursively();
    unrelated.kill();
    unrelated.waitForFinished();
}

TEST(UpdateApplyScript, UnixScriptQuotesEveryPathAndTouchesOnlyListedFiles)
{
    InstallPlan plan;
    plan.must_be_absent = {"new it's"};
    plan.replaced = {"old $HOME", "tavelo-install.manifest"};
    plan.installed = {"new it's", "tavelo-install.manifest"};
    plan.dropped_dirs = {"gone/deep", "gone"};
    const ApplyPaths paths{4242, "/tmp/s'q/new", "/opt/it's $HOME", "/tmp/s'q", plan};
    const QString linux_script = unix_apply_script(paths, UnixFlavour::Linux);
    EXPECT_TRUE(linux_script.startsWith("#!/bin/sh\nW='/opt/it'\\''s $HOME/.tavelo-update'\n"
                                        "while kill -0 4242 2>/dev/null; do sleep 1; done\n"
                                        "T='/opt/it'\\''s $HOME'\nN='/tmp/s'\\''q/new'\n"));
    // Steps are numbered in the order they run; the rollback takes them back in reverse.
    EXPECT_TRUE(linux_script.contains("\nfree 'new it'\\''s'\nif [ \"$ok\" = 1 ]; then\n"
                                      "save 1 'old $HOME'\nsave 2 'tavelo-install.manifest'\n"
                                      "put 3 'new it'\\''s'\nput 4 'tavelo-install.manifest'\n"));
    EXPECT_TRUE(linux_script.contains("\nelse\nunput 4 'tavelo-install.manifest'\nunput 3 'new it'\\''s'\n"
                                      "unsave 2 'tavelo-install.manifest'\nunsave 1 'old $HOME'\n"));
    EXPECT_TRUE(linux_script.contains("\nprune 'gone/deep'\nprune 'gone'\n"));
    EXPECT_TRUE(linux_script.contains("\n\"$T\"/'Tavelo-Studio' >/dev/null 2>&1 &\n"));
    EXPECT_TRUE(linux_script.endsWith("rm -rf \"$W\"\n\"$T\"/'Tavelo-Studio' >/dev/null 2>&1 &\n"
                                      "rm -rf '/tmp/s'\\''q'\n"));
    // Nothing is removed recursively but the update's own folder and staging.
    EXPECT_EQ(linux_script.count("rm -rf"), 2);
    const QString mac_script = unix_apply_script(paths, UnixFlavour::Mac);
    EXPECT_TRUE(mac_script.contains("[ -x \"$T\"/'Contents/MacOS/Tavelo-Studio' ]"));
    EXPECT_TRUE(mac_script.contains("\nopen \"$T\"\n"));
}

TEST(UpdateApplyScript, WindowsScriptQuotesForCmdBoundsRetriesAndRollsBack)
{
    InstallPlan plan;
    plan.must_be_absent = {"lib/new 50%.dll"};
    plan.replaced = {"Tavelo-Studio.exe", "tavelo-install.manifest"};
    plan.installed = {"Tavelo-Studio.exe", "lib/new 50%.dll", "tavelo-install.manifest"};
    plan.created_dirs = {"lib"};
    const ApplyPaths paths{77, "C:/Users/Ива Н/AppData/Local/Temp/tavelo-update-a%b/payload/app",
                           "C:/Program Files/100% & Tavelo^ (x86)",
                           "C:/Users/Ива Н/AppData/Local/Temp/tavelo-update-a%b", plan};
    const QString script = windows_apply_script(paths);
    const QStringList lines = script.split("\r\n");
    EXPECT_EQ(lines.back(), "");
    // Delayed expansion goes off before any line that holds a path, so a "!" in one stays a "!".
    EXPECT_EQ(lines.mid(0, 8),
              QStringList({"@echo off", "setlocal DisableDelayedExpansion", "chcp 65001 >nul", "set A=0",
                           "set D=0", ":wait", "tasklist /FI \"PID eq 77\" 2>nul | find \"77\" >nul",
                           "if not errorlevel 1 ( timeout /t 1 /nobreak >nul & goto wait )"}));
    const QString target = "\"C:\\Program Files\\100%% & Tavelo^ (x86)";
    EXPECT_TRUE(lines.contains("if exist " + target + "\\lib\\new 50%%.dll\" goto refused"));
    // Each move and copy is a numbered step, counted as begun (A) and as done (D).
    const qsizetype move = lines.indexOf(
        "if exist " + target + "\\Tavelo-Studio.exe\" move /y " + target + "\\Tavelo-Studio.exe\" " + target +
        "\\.tavelo-update\\backup\\Tavelo-Studio.exe\" >nul 2>&1 || goto rollback");
    ASSERT_GT(move, 1);
    EXPECT_EQ(lines[move - 2], "set A=1");
    EXPECT_EQ(lines[move + 1], "set D=1");
    // Every copy has bounded retries and its exit code checked; nothing mirrors the whole folder.
    EXPECT_EQ(script.count("robocopy "), 3);
    EXPECT_EQ(script.count(" /R:3 /W:1 "), 3);
    EXPECT_EQ(script.count("if errorlevel 8 goto rollback"), 3);
    EXPECT_FALSE(script.contains("/MIR"));
    const qsizetype copy = lines.indexOf(
        "robocopy \"C:\\Users\\Ива Н\\AppData\\Local\\Temp\\tavelo-update-a%%b\\payload\\app\\lib\" " +
        target + "\\lib\" \"new 50%%.dll\" /R:3 /W:1 /NFL /NDL /NJH /NJS /NP >nul");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(lines[copy - 1], "set A=4");
    EXPECT_EQ(lines[copy + 2], "set D=4");
    // The rollback undoes, last first, the copies begun and the moves done; nothing else.
    const qsizetype rollback = lines.indexOf(":rollback");
    ASSERT_GT(rollback, 0);
    EXPECT_EQ(
        lines.mid(rollback + 1, 7),
        QStringList({"if %A% GEQ 5 del /f /q " + target + "\\tavelo-install.manifest\" 2>nul",
                     "if %A% GEQ 4 del /f /q " + target + "\\lib\\new 50%%.dll\" 2>nul",
                     "if %A% GEQ 3 del /f /q " + target + "\\Tavelo-Studio.exe\" 2>nul",
                     "if %D% GEQ 2 if exist " + target +
                         "\\.tavelo-update\\backup\\tavelo-install.manifest\" mkdir " + target + "\" 2>nul",
                     "if %D% GEQ 2 if exist " + target +
                         "\\.tavelo-update\\backup\\tavelo-install.manifest\" move /y " + target +
                         "\\.tavelo-update\\backup\\tavelo-install.manifest\" " + target +
                         "\\tavelo-install.manifest\" >nul 2>&1",
                     "if %D% GEQ 1 if exist " + target +
                         "\\.tavelo-update\\backup\\Tavelo-Studio.exe\" mkdir " + target + "\" 2>nul",
                     "if %D% GEQ 1 if exist " + target +
                         "\\.tavelo-update\\backup\\Tavelo-Studio.exe\" move /y " + target +
                         "\\.tavelo-update\\backup\\Tavelo-Studio.exe\" " + target +
                         "\\Tavelo-Studio.exe\" >nul 2>&1"}));
    EXPECT_TRUE(lines.mid(rollback).contains("rmdir " + target + "\\lib\" 2>nul"));
    EXPECT_TRUE(lines.mid(rollback).contains("type nul > " + target + "\\.tavelo-update-failed\""));
    EXPECT_EQ(
        lines.mid(lines.size() - 5),
        QStringList({":finish", "rmdir /s /q " + target + "\\.tavelo-update\"",
                     "start \"\" " + target + "\\Tavelo-Studio.exe\"",
                     "rmdir /s /q \"C:\\Users\\Ива Н\\AppData\\Local\\Temp\\tavelo-update-a%%b\"", ""}));

    // cmd has no way to quote a double quote inside a quoted word; such a path is refused, not written.
    const ApplyPaths quoted{77, "C:/t/app", "C:/x\" & calc \"", "C:/t", plan};
    EXPECT_TRUE(test::message_of<UpdateError>([&] {
                    windows_apply_script(quoted);
                }).startsWith("Путь не годится для сценария обновления: "));
}

// An installation at a drive's root, and a "!" in the temporary folder's path.
TEST(UpdateApplyScript, WindowsScriptCopiesToADriveRootAndKeepsExclamationMarks)
{
    InstallPlan plan;
    plan.replaced = {"Tavelo-Studio.exe", "tavelo-install.manifest"};
    plan.installed = {"Tavelo-Studio.exe", "tavelo-install.manifest"};
    const ApplyPaths paths{77, "C:/Users/Wow!/Temp/tavelo-update-1/payload/app", "E:/",
                           "C:/Users/Wow!/Temp/tavelo-update-1", plan};
    const QString script = windows_apply_script(paths);
    const QStringList lines = script.split("\r\n");
    // robocopy reads its command line by the C runtime's rules, where "E:\" would escape the quote.
    EXPECT_TRUE(lines.contains("robocopy \"C:\\Users\\Wow!\\Temp\\tavelo-update-1\\payload\\app\" \"E:\\.\" "
                               "\"Tavelo-Studio.exe\" /R:3 /W:1 /NFL /NDL /NJH /NJS /NP >nul"))
        << script.toStdString();
    for (const QString& line : lines) {
        if (line.startsWith("robocopy ")) {
            EXPECT_FALSE(line.contains("\\\"")) << line.toStdString();
        }
    }
    // Paths below the root have one backslash after the drive, never two.
    EXPECT_TRUE(
        lines.contains("if exist \"E:\\Tavelo-Studio.exe\" move /y \"E:\\Tavelo-Studio.exe\" "
                       "\"E:\\.tavelo-update\\backup\\Tavelo-Studio.exe\" >nul 2>&1 || goto rollback"));
    EXPECT_TRUE(lines.contains("type nul > \"E:\\.tavelo-update-failed\""));
    EXPECT_FALSE(script.contains("E:\\\\"));
    EXPECT_LT(lines.indexOf("setlocal DisableDelayedExpansion"), lines.indexOf(":wait"));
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
    launch_apply_script(staged);
    ::close(leak[0]);
    ::close(leak[1]);

    // Still waiting: the installation is untouched while the process lives, and the script holds the
    // lock in the application's place, named with its identity.
    EXPECT_FALSE(
        QTest::qWaitFor([&] { return QFileInfo::exists(update_work_folder(root) + "/backup"); }, 1500));
    EXPECT_TRUE(QFileInfo::exists(root + "/old-only.txt"));
    const QList<QByteArray> record = read_file(update_work_folder(root) + "/owner").split('\n');
    const qint64 owner = record.value(0).toLongLong();
    EXPECT_NE(owner, QCoreApplication::applicationPid());
    EXPECT_TRUE(process_alive(owner));
    EXPECT_EQ(read_file(QStringLiteral("/proc/%1/cmdline").arg(owner)),
              QByteArray("/bin/sh\0", 8) + QFile::encodeName(staged.script) + '\0');
    EXPECT_EQ(record.value(1), process_identity(owner).toLatin1());
    running.kill();
    ASSERT_TRUE(running.waitForFinished());

    ASSERT_TRUE(launched("0.2.8"));
    EXPECT_TRUE(QFileInfo::exists(root + "/new-only.txt"));
    expect_user_files(root);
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
