// Self-update end to end, for real: an installed 0.2.7 package (assembled by the packaging script's
// assembly step from an application entry built for 0.2.7) finds 0.2.8 on the loopback update server,
// downloads and verifies it, is told Yes, stages it and quits; the apply script replaces the install
// folder and starts 0.2.8. Then the rollback, and a wrong digest that installs nothing.
#include "core/update/update_apply_script.h"

#include "support/archive_builder.h"
#include "support/update_fixture.h"
#include "test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace tavelo {
namespace {

using test::UpdateServer;
using Endpoint = UpdateServer::Endpoint;
using Fault = UpdateServer::Fault;

// Runs the whole self-update with real processes. SetUp builds a 0.2.7 package with the packaging
// script and unpacks it under a parent folder whose name contains a dollar sign, spaces and
// quotes, then offers 0.2.8 on the loopback server. Each test serves a payload and starts the
// installed launcher with an environment pointing it at that server, a private config folder, a
// private temp folder and an event log file. The event log is the only channel back from the
// application: each line starts with a millisecond timestamp and an event word, and window lines
// also carry the version and a process id. TearDown ends both the started process and any
// relaunched instance named in the log.
constexpr int UPDATE_TIMEOUT_MS = 60000;
constexpr int TOOL_TIMEOUT_MS = 60000;
// Test application entries built for each version; SetUp requires both to be executable before
// anything runs.
const QString OLD_APP = QStringLiteral(TAVELO_BINARY_DIR "/tests/tavelo_e2e_app_027");
const QString NEW_APP = QStringLiteral(TAVELO_BINARY_DIR "/tests/tavelo_e2e_app_028");
const QString PAYLOAD = QStringLiteral("tavelo-studio-0.2.8-linux.tar.gz");

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file reads as empty, so content comparisons fail instead of the
    // test aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    // Parent folders are created first, as for _root + ".bak", which does not exist beforehand.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An ASSERT inside a void helper only returns from the helper; the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray file_hash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly)) {
        // A missing file adds no data, giving the hash of empty input, which never equals a built
        // program's hash.
        hash.addData(&file);
    }
    return hash.result();
}

// Runs a helper program to its end; its error output on failure.
QString run_tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Both a timeout and a non-zero exit give the program name plus its error output; an empty
    // result means success.
    if (!process.waitForFinished(TOOL_TIMEOUT_MS) || process.exitCode() != 0) {
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError());
    }
    return {};
}

class UpdateEndToEndTest : public test::UpdateServerTest
{
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        ASSERT_TRUE(QFileInfo(OLD_APP).isExecutable());
        ASSERT_TRUE(QFileInfo(NEW_APP).isExecutable());
        _log = _dir.filePath("events.log");
        _dist = _dir.filePath("dist");
        QDir().mkpath(_dir.filePath("tmp"));
        QDir().mkpath(_dir.filePath("config"));
        // Installed under a parent whose name a careless script would split or expand.
        _parent = _dir.filePath("Programs $HOME 'x'");
        QDir().mkpath(_parent);
        const QString old_package = assemble("0.2.7", OLD_APP);
        ASSERT_FALSE(old_package.isEmpty());
        // The package is unpacked with the system tar, the same way a user would install it.
        const QString error = run_tool("tar", {"-xzf", old_package, "-C", _parent});
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The package holds a single top-level folder named for its version, and that folder is
        // the install root.
        _root = _parent + "/tavelo-studio-0.2.7-linux";
        ASSERT_TRUE(QFileInfo(_root + "/Tavelo-Studio").isExecutable());
        // The 0.2.8 offer is made here for every test; each test then serves its own file under
        // PAYLOAD.
        _server->offer("0.2.8", PAYLOAD);
    }

    void TearDown() override
    {
        // The relaunched application is no child of ours: end it by the id it logged.
        for (const QByteArray& line : read_log().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(1) == "window") {
                const pid_t pid = static_cast<pid_t>(words.value(3).toLongLong());
                // The pid > 0 check matters because toLongLong yields 0 on a malformed line, and
                // kill with pid 0 would signal this whole process group.
                if (pid > 0 && pid != static_cast<pid_t>(_app.processId())) {
                    ::kill(pid, SIGTERM);
                }
            }
        }
        if (_app.state() != QProcess::NotRunning) {
            _app.kill();
            _app.waitForFinished();
        }
    }

    QString assemble(const QString& version, const QString& app)
    {
        const QString error =
            run_tool("bash", {TAVELO_SOURCE_DIR "/scripts/assemble_package.sh", "--version", version, "--app",
                              app, "--board", TAVELO_BINARY_DIR "/src/tavelo-board", "--ca",
                              TAVELO_BINARY_DIR "/cacert.pem", "--out", _dist});
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // The path follows the script's output naming; an empty result lets callers stop with
        // ASSERT_FALSE(isEmpty()).
        return error.isEmpty() ? _dist + "/tavelo-studio-" + version + "-linux.tar.gz" : QString();
    }

    void start_installed()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the application open windows without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Makes the application trust certificates issued by the fixture's CA, which the loopback
        // server uses.
        environment.insert("SSL_CERT_FILE", _ca->ca_cert_path());
        environment.insert("TAVELO_UPDATE_URL", _server->manifest_base().toString());
        environment.insert("XDG_CONFIG_HOME", _dir.filePath("config"));
        // Redirecting TMPDIR puts the download and staging folders under _dir/tmp, where the tests
        // look for leftovers.
        environment.insert("TMPDIR", _dir.filePath("tmp"));
        environment.insert("TAVELO_E2E_LOG", _log);
        _app.setProcessEnvironment(environment);
        _app.setProgram(_root + "/Tavelo-Studio");
        _app.start();
        ASSERT_TRUE(_app.waitForStarted());
    }

    QByteArray read_log() const
    {
        QFile file(_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Keeps this thread's event loop (and so the update server) running while it waits.
    bool logged(const QByteArray& event, int times = 1)
    {
        // qWaitFor processes events while it polls and gives false after UPDATE_TIMEOUT_MS if the
        // event count never reaches times.
        return QTest::qWaitFor([&] { return read_log().count(event) >= times; }, UPDATE_TIMEOUT_MS);
    }

    qint64 logged_at(const QByteArray& event) const
    {
        for (const QByteArray& line : read_log().split('\n')) {
            if (line.contains(event)) {
                // The first word, up to the first space, is the timestamp; -1 is returned when no
                // line contains the event.
                return line.left(line.indexOf(' ')).toLongLong();
            }
        }
        return -1;
    }

    QProcess _app;
    QString _log;
    QString _dist;
    QString _parent;
    QString _root;
};

TEST_F(UpdateEndToEndTest, PackageHoldsOneFolderWithTheApplicationAndItsFiles)
{
    // The parent holds exactly the version folder, so unpacking scattered nothing beside it.
    EXPECT_EQ(QDir(_parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"tavelo-studio-0.2.7-linux"});
    const QStringList expected = {"Tavelo-Studio",           "cacert.pem",    "tavelo-board",
                                  "tavelo-install.manifest", "tavelo-studio", "tavelo-studio.desktop",
                                  "tavelo-studio.svg"};
    // Sorted by name, so the expected list is in that order, with uppercase before lowercase.
    EXPECT_EQ(QDir(_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              expected);
    for (const char* program : {"Tavelo-Studio", "tavelo-board", "tavelo-studio"}) {
        EXPECT_TRUE(QFileInfo(_root + "/" + program).isExecutable()) << program;
    }
    EXPECT_EQ(file_hash(_root + "/Tavelo-Studio"), file_hash(OLD_APP));
    // The manifest lists everything else the package holds.
    QFile manifest(_root + "/tavelo-install.manifest");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QStringList listed;
    for (const QByteArray& line : manifest.readAll().split('\n')) {
        // Blank lines and lines starting with # are skipped; the manifest must list every other
        // file, but not itself.
        if (!line.isEmpty() && !line.startsWith('#')) {
            listed.append(QString::fromUtf8(line));
        }
    }
    QStringList others = expected;
    others.removeAll("tavelo-install.manifest");
    EXPECT_EQ(listed, others);

    // The launcher adds a desktop entry that points at this folder, quoted for the entry's format.
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME is redirected so the desktop entry lands in the test folder instead of the
    // user's.
    environment.insert("XDG_DATA_HOME", _dir.filePath("data"));
    launcher.setProcessEnvironment(environment);
    launcher.start("sh", {_root + "/tavelo-studio", "--install-desktop-entry"});
    ASSERT_TRUE(launcher.waitForFinished(TOOL_TIMEOUT_MS));
    EXPECT_EQ(launcher.exitCode(), 0);
    QFile entry(_dir.filePath("data/applications/tavelo-studio.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    QString quoted = _root + "/tavelo-studio";
    // The C++ literal gives two backslashes before each dollar sign, the escaped form the entry
    // must hold for the $HOME in the install path.
    quoted.replace("$", "\\\\$");
    EXPECT_TRUE(text.contains("\nExec=\"" + quoted + "\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nIcon=" + _root + "/tavelo-studio.svg\n")) << text.toStdString();
}

TEST_F(UpdateEndToEndTest, InstalledVersionReplacesItselfAndStartsTheNewOne)
{
    const QString package = assemble("0.2.8", NEW_APP);
    ASSERT_FALSE(package.isEmpty());
    serve_file(PAYLOAD, package);
    // The learner keeps a project beside the application, and a folder of theirs beside the install.
    const QByteArray project = "from machine import Pin\n" + QByteArray(5000, 'x');
    write_bytes(_root + "/my project.py", project);
    write_bytes(_root + ".bak/notes.txt", "mine");
    start_installed();

    // The new version's first window line is the single wait that covers checking, downloading,
    // answering, staging, quitting and applying.
    ASSERT_TRUE(logged(" window 0.2.8 ")) << read_log().toStdString();
    EXPECT_EQ(read_bytes(_root + "/my project.py"), project);
    EXPECT_EQ(read_bytes(_root + ".bak/notes.txt"), "mine");
    EXPECT_TRUE(read_log().contains("answered Версия 0.2.8 загружена."));
    // After staging, the original 0.2.7 process quits on its own with exit code 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _app.state() == QProcess::NotRunning; }, UPDATE_TIMEOUT_MS));
    EXPECT_EQ(_app.exitCode(), 0);
    EXPECT_EQ(file_hash(_root + "/Tavelo-Studio"), file_hash(NEW_APP));
    // Neither the staging folder inside the install root nor a failure marker remains after a
    // successful apply.
    EXPECT_FALSE(QFileInfo::exists(_root + "/.tavelo-update"));
    EXPECT_FALSE(QFileInfo::exists(update_failed_marker(_root)));
    // Neither the staging folder nor the download's folder outlives the update.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return QDir(_dir.filePath("tmp"))
                .entryList({"tavelo-update-*", "tavelo-download-*"}, QDir::Dirs)
                .isEmpty();
        },
        UPDATE_TIMEOUT_MS));
    // Informational only: the time from the logged answer to the new version's first window, in
    // milliseconds.
    std::printf("restart answer to the new version's first window: %lld ms\n",
                logged_at(" window 0.2.8 ") - logged_at(" answered "));
}

TEST_F(UpdateEndToEndTest, PayloadWithoutTheExecutableLeavesTheOldVersionRunning)
{
    const QString broken = _dir.filePath("broken.tar.gz");
    // The archive has the right folder and manifest, but Tavelo-Studio is text with mode 0644, so
    // the staged version cannot start.
    const QString error =
        test::write_archive(broken, test::ArchiveFormat::TarGz,
                            {{"tavelo-studio-0.2.8-linux/", test::ArchiveMember::Kind::Dir, {}, {}, 0755},
                             {"tavelo-studio-0.2.8-linux/cacert.pem", test::ArchiveMember::Kind::File, "pem"},
                             {"tavelo-studio-0.2.8-linux/Tavelo-Studio",
                              test::ArchiveMember::Kind::File,
                              "not a program",
                              {},
                              0644},
                             {"tavelo-studio-0.2.8-linux/tavelo-install.manifest",
                              test::ArchiveMember::Kind::File, "Tavelo-Studio\ncacert.pem\n"}});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    serve_file(PAYLOAD, broken);
    start_installed();

    // The old version comes back and says, once, that the update did not take.
    ASSERT_TRUE(logged(" window 0.2.7 ", 2)) << read_log().toStdString();
    ASSERT_TRUE(logged("console Обновление не установилось, возвращена прежняя версия."))
        << read_log().toStdString();
    // It does not try the same update again straight away (it would fail the same way, for ever).
    EXPECT_FALSE(QTest::qWaitFor([&] { return _server->count(Endpoint::Manifest) > 1; }, 3000));
    // Exactly one answer shows the update prompt was shown only once.
    EXPECT_EQ(read_log().count("answered"), 1);
    EXPECT_EQ(file_hash(_root + "/Tavelo-Studio"), file_hash(OLD_APP));
    EXPECT_FALSE(QFileInfo::exists(_root + "/.tavelo-update"));
    EXPECT_FALSE(QFileInfo::exists(update_failed_marker(_root)));
}

TEST_F(UpdateEndToEndTest, WrongDigestInstallsNothing)
{
    const QString package = assemble("0.2.8", NEW_APP);
    ASSERT_FALSE(package.isEmpty());
    serve_file(PAYLOAD, package);
    // The WrongDigest fault makes the manifest declare a digest that the served package does not
    // have.
    _server->set_fault(Endpoint::Manifest, Fault::WrongDigest);
    start_installed();

    ASSERT_TRUE(logged("warning Контрольная сумма обновления не сошлась")) << read_log().toStdString();
    EXPECT_FALSE(read_log().contains("answered"));
    // A digest mismatch is only logged as a warning; the old version keeps running and nothing is
    // prompted.
    EXPECT_EQ(_app.state(), QProcess::Running);
    EXPECT_EQ(file_hash(_root + "/Tavelo-Studio"), file_hash(OLD_APP));
    // The failed download left nothing behind, not even its private folder; nothing was staged.
    EXPECT_EQ(
        QDir(_dir.filePath("tmp")).entryList({"tavelo-download-*", "tavelo-update-*"}, QDir::AllEntries),
        QStringList());
}

} // namespace
} // namespace tavelo
