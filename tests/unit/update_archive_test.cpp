// Unpacking update payloads: every format the updater reads, the payload root, kept links and modes,
// and hostile archives (built here with libarchive) that try to write outside the staging folder.
#include "core/update/update_archive.h"
#include "core/update/update_error.h"

#include "support/archive_builder.h"
#include "support/error_message.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavelo {
namespace {

using test::ArchiveFormat;
using test::ArchiveMember;
using Kind = ArchiveMember::Kind;

// Set as the process umask in every SetUp, so modes left to the system are known in advance: 0666
// & ~022 gives 0644.
constexpr unsigned TEST_UMASK = 022;

class UpdateArchiveTest : public ::testing::Test
{
protected:
    // The umask is process-wide, so every test sets it before anything is created in the sandbox.
    void SetUp() override
    {
        ::umask(TEST_UMASK);
        ASSERT_TRUE(_sandbox.isValid());
        // Archives are unpacked into staging; outside is a sibling that the hostile cases aim at
        // and that must stay empty.
        ASSERT_TRUE(QDir(_sandbox.path()).mkpath("staging"));
        ASSERT_TRUE(QDir(_sandbox.path()).mkpath("outside"));
    }

    QString staging() const { return _sandbox.filePath("staging"); }
    QString outside() const { return _sandbox.filePath("outside"); }

    // Builds an archive of the given members under the sandbox and returns its path. A builder
    // failure is only an expectation, so the test goes on with whatever is at the path. Removing
    // the old file first means the file there comes only from this call.
    QString archive(ArchiveFormat format, const QList<ArchiveMember>& members,
                    const QString& name = "payload")
    {
        const QString path = _sandbox.filePath(name);
        QFile::remove(path);
        const QString error = test::write_archive(path, format, members);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return path;
    }

    // Every path below the sandbox except the archives themselves, relative to it.
    QStringList sandbox_entries() const
    {
        QStringList entries;
        QDirIterator it(_sandbox.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(_sandbox.path()).relativeFilePath(it.next());
            // Archives are named "payload" or "payload.<format>", so skipping that prefix leaves
            // what unpacking produced plus the fixture's folders.
            if (!path.startsWith("payload")) {
                entries.append(path);
            }
        }
        entries.sort();
        return entries;
    }

    // lstat reports a link's own mode, not its target's. Masking with 07777 keeps the permission,
    // setuid, setgid and sticky bits and drops the file type, so 0100755 becomes 0755. If lstat
    // fails, the zeroed struct yields 0.
    static unsigned mode_of(const QString& path)
    {
        struct stat info
        {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    }

    // QTemporaryDir removes itself and its contents when the fixture is destroyed, so each test
    // starts from an empty sandbox.
    QTemporaryDir _sandbox;
};

// One folder of application files plus a dot-file at the top. The expected payload root is the
// folder, so the hidden entry does not count as a second top entry.
const QList<ArchiveMember> APPLICATION_TREE = {
    {".DS_Store", Kind::File, "junk"},
    {"Tavelo-Studio-0.2.8/", Kind::Dir, {}, {}, 0755},
    {"Tavelo-Studio-0.2.8/Tavelo-Studio", Kind::File, "#!/bin/sh\n", {}, 0755},
    {"Tavelo-Studio-0.2.8/lib/notes.txt", Kind::File, "notes", {}, 0644},
};

TEST_F(UpdateArchiveTest, EveryFormatUnpacksWithModesAndOneTopFolderIsThePayloadRoot)
{
    const struct
    {
        ArchiveFormat format;
        const char* name;
    } formats[] = {{ArchiveFormat::Tar, "tar"},
                   {ArchiveFormat::TarGz, "tar.gz"},
                   {ArchiveFormat::TarBz2, "tar.bz2"},
                   {ArchiveFormat::TarXz, "tar.xz"},
                   // Recognised by content, whatever the file is called.
                   {ArchiveFormat::Zip, "zip-named.tar.gz"}};
    // Staging is emptied for each format, so one format's files cannot satisfy another's checks.
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        // The archive's name starts with "payload", so sandbox_entries never lists it.
        unpack_archive(archive(f.format, APPLICATION_TREE, QStringLiteral("payload.") + f.name), staging());
        const QString root = staging() + "/Tavelo-Studio-0.2.8";
        EXPECT_EQ(payload_root(staging()), root);
        // Modes come through every format: 0755 stays executable and 0644 stays plain, and the 022
        // umask already allows both.
        EXPECT_EQ(mode_of(root + "/Tavelo-Studio"), 0755u);
        EXPECT_EQ(mode_of(root + "/lib/notes.txt"), 0644u);
        QFile notes(root + "/lib/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        EXPECT_EQ(notes.readAll(), "notes");
    }
}

TEST_F(UpdateArchiveTest, SeveralVisibleTopEntriesMakeStagingThePayloadRoot)
{
    // Two visible entries at the top, a file and a folder, leave no single folder to descend into.
    unpack_archive(archive(ArchiveFormat::TarGz,
                           {{"Tavelo-Studio", Kind::File, "x", {}, 0755}, {"lib/", Kind::Dir, {}, {}, 0755}}),
                   staging());
    EXPECT_EQ(payload_root(staging()), QDir(staging()).absolutePath());
    // A single visible file is not a folder to descend into either.
    QDir(staging() + "/lib").removeRecursively();
    EXPECT_EQ(payload_root(staging()), QDir(staging()).absolutePath());
}

TEST_F(UpdateArchiveTest, HostileMembersAreRefusedAndNothingLandsOutside)
{
    // The absolute cases name a member or link target by the real outside folder's full path.
    const QString outside_abs = outside();
    const struct
    {
        const char* label;
        ArchiveFormat format;
        QList<ArchiveMember> members;
        // The member named in the refusal message, which is not always the first member of the
        // archive.
        QString refused;
    } cases[] = {
        {"zip slip",
         ArchiveFormat::Zip,
         {{"app/ok.txt", Kind::File, "ok"}, {"../outside/evil.txt", Kind::File, "x"}},
         "../outside/evil.txt"},
        {"zip slip inside a path",
         ArchiveFormat::Zip,
         {{"app/../../outside/evil.txt", Kind::File, "x"}},
         "app/../../outside/evil.txt"},
        {"absolute tar member",
         ArchiveFormat::TarGz,
         {{outside_abs + "/evil.txt", Kind::File, "x"}},
         outside_abs + "/evil.txt"},
        // A link out of the tree is refused itself, before anything could be written through it.
        {"tar symlink out of the tree",
         ArchiveFormat::TarGz,
         {{"link", Kind::Symlink, {}, "../outside"}, {"link/evil.txt", Kind::File, "x"}},
         "link"},
        {"tar absolute symlink",
         ArchiveFormat::Tar,
         {{"app/link", Kind::Symlink, {}, outside_abs}, {"app/link/evil.txt", Kind::File, "x"}},
         "app/link"},
        {"zip symlink out of the tree",
         ArchiveFormat::Zip,
         {{"link", Kind::Symlink, {}, "../outside"}, {"link/evil.txt", Kind::File, "x"}},
         "link"},
        {"zip symlink climbing from a folder",
         ArchiveFormat::Zip,
         {{"app/lib/up", Kind::Symlink, {}, "../../../outside/secret"}},
         "app/lib/up"},
        {"chain of links",
         ArchiveFormat::TarXz,
         {{"a", Kind::Symlink, {}, "b"},
          {"b", Kind::Symlink, {}, ".."},
          {"a/outside/evil.txt", Kind::File, "x"}},
         "b"},
        // A sibling whose name starts with the staging folder's is still outside it.
        {"sibling sharing the staging folder's name",
         ArchiveFormat::TarGz,
         {{"../staging-evil/x", Kind::File, "x"}},
         "../staging-evil/x"},
        {"link to a sibling sharing the staging folder's name",
         ArchiveFormat::Zip,
         {{"app/sneak", Kind::Symlink, {}, "../../staging-evil"}},
         "app/sneak"},
        {"hard link to a file outside",
         ArchiveFormat::TarGz,
         {{"stolen", Kind::Hardlink, {}, "../outside/secret"}},
         "stolen"},
        {"symlink loop",
         ArchiveFormat::TarGz,
         {{"loop", Kind::Symlink, {}, "loop"}, {"loop/evil.txt", Kind::File, "x"}},
         "loop/evil.txt"},
        // Inside the unpack folder, but above the application folder that is installed: in the
        // installation it would name the folder around it.
        {"link from the payload root to the folder around it",
         ArchiveFormat::TarGz,
         {{"app/", Kind::Dir, {}, {}, 0755},
          {"app/Tavelo-Studio", Kind::File, "x", {}, 0755},
          {"app/up", Kind::Symlink, {}, ".."}},
         "app/up"},
        // Harmless when written; a later member puts a link where its path went through a folder, and
        // on the finished tree it leads out of the unpack folder altogether.
        {"link turned outward by a later member",
         ArchiveFormat::TarGz,
         {{"app/sub/deep/", Kind::Dir, {}, {}, 0755},
          {"app/l", Kind::Symlink, {}, "sub/deep/../../.."},
          {"app/sub/deep", Kind::Symlink, {}, "."}},
         "app/l"},
    };
    // The sibling exists before any case runs, so the two cases aimed at it point at a real
    // folder, and its emptiness can be checked after each.
    QDir().mkpath(_sandbox.filePath("staging-evil"));
    // In "chain of links", b points from staging to its parent, the sandbox, so b is refused
    // before a's path is followed through it. In "link turned outward by a later member", app/l
    // first resolves sub/deep/../../.. from app to staging. Once app/sub/deep becomes a link to
    // ".", sub/deep is app/sub, and three steps up reach the sandbox, so app/l is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Staging is rebuilt per case, so a member left from one case cannot be what the next one
        // resolves through.
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        const QString path = archive(c.format, c.members);
        // The refusal must come as an UpdateError; message_of returns its text for comparison.
        const QString message = test::message_of<UpdateError>([&] { unpack_archive(path, staging()); });
        // The message is a fixed prefix followed by the refused member's name as stored, including
        // any ".." or leading slash.
        EXPECT_EQ(message, QStringLiteral("элемент архива ведёт наружу: ") + c.refused);
        EXPECT_TRUE(QDir(outside()).isEmpty());
        EXPECT_TRUE(QDir(_sandbox.filePath("staging-evil")).isEmpty());
        // Members written before the refused one may remain, but only under staging; any other
        // path in the sandbox means something was written outside.
        for (const QString& entry : sandbox_entries()) {
            EXPECT_TRUE(entry == "outside" || entry == "staging-evil" || entry == "staging" ||
                        entry.startsWith("staging/"))
                << entry.toStdString();
        }
    }
}

// An archive that unpacks to far more than it weighs, or to more than any payload, stops before it
// fills the disk.
TEST_F(UpdateArchiveTest, UnpackingIsBoundedInSizeRatioAndMembers)
{
    // 2 << 20 is 2097152 bytes, filled from a product of each index rather than with zeros. With
    // max_bytes at 1 << 20 = 1048576, it is refused for its total size.
    QByteArray random(2 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < random.size(); ++i) {
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    // Each limits value changes one field from the defaults. The first case uses the defaults,
    // whose total is 16 << 20 = 16777216 bytes by its expected message.
    UnpackLimits small_total;
    small_total.max_bytes = 1 << 20;
    UnpackLimits no_floor;
    // The "zeros past the ratio" case runs with this value and is expected to be refused by the
    // ratio.
    no_floor.ratio_floor_bytes = 0;
    UnpackLimits few_members;
    few_members.max_members = 3;
    const struct
    {
        const char* label;
        QList<ArchiveMember> members;
        UnpackLimits limits;
        QString refused;
        // Upper bound on the bytes of regular files left in staging, so the refusal must come
        // before more than this is written.
        qint64 most_written;
    } cases[] = {
        {"zeros that explode, default limits",
         {{"app/", Kind::Dir, {}, {}, 0755}, {"app/bomb", Kind::File, QByteArray(64 << 20, '\0')}},
         {},
         "архив обновления распаковывается больше чем в 16777216 байт",
         16 << 20},
        {"zeros past the ratio",
         {{"app/a", Kind::File, QByteArray(300 << 10, '\0')},
          {"app/b", Kind::File, QByteArray(4 << 20, '\0')}},
         no_floor,
         "",
         4 << 20},
        {"more than the whole limit",
         {{"app/big", Kind::File, random}},
         small_total,
         "архив обновления распаковывается больше чем в 1048576 байт",
         1 << 20},
        {"too many members",
         {{"app/1", Kind::File, "1"},
          {"app/2", Kind::File, "2"},
          {"app/3", Kind::File, "3"},
          {"app/4", Kind::File, "4"}},
         few_members,
         "в архиве обновления больше 3 элементов",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        // Every case is a gzip tar, so the zero-filled members compress far below their unpacked
        // size.
        const QString path = archive(ArchiveFormat::TarGz, c.members);
        const QString message =
            test::message_of<UpdateError>([&] { unpack_archive(path, staging(), c.limits); });
        // The ratio case cannot state its message in advance because the limit follows the
        // compressed size: a 20000-byte archive would be refused at 1000000 bytes.
        if (c.refused.isEmpty()) {
            // The ratio's limit is fifty times the archive's own size.
            EXPECT_EQ(message, QStringLiteral("архив обновления распаковывается больше чем в %1 байт")
                                   .arg(QFileInfo(path).size() * 50));
        } else {
            EXPECT_EQ(message, c.refused);
        }
        // Only regular files are summed, so folders add nothing. For "too many members" this
        // allows at most three one-byte files, 3 bytes.
        qint64 written = 0;
        QDirIterator it(staging(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            written += QFileInfo(it.next()).size();
        }
        EXPECT_LE(written, c.most_written);
    }
}

TEST_F(UpdateArchiveTest, PipesAndDeviceNodesAreRefused)
{
    // A named pipe and then a character device, each placed after an ordinary file in the same
    // folder.
    for (const Kind kind : {Kind::Fifo, Kind::CharDevice}) {
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        const QString path =
            archive(ArchiveFormat::TarGz, {{"app/ok.txt", Kind::File, "ok"}, {"app/node", kind}});
        EXPECT_EQ(test::message_of<UpdateError>([&] { unpack_archive(path, staging()); }),
                  "элемент архива не файл, не папка и не ссылка: app/node");
        // The node must not be created at all, not just reported.
        EXPECT_FALSE(QFileInfo::exists(staging() + "/app/node"));
    }
}

TEST_F(UpdateArchiveTest, LinksThatStayInsideAreFollowedAndKept)
{
    // Current links to the sibling folder 1, and the next member is written through the link, so
    // lib.so must land in Versions/1 as an ordinary file.
    unpack_archive(archive(ArchiveFormat::Zip, {{"app/Versions/1/", Kind::Dir, {}, {}, 0755},
                                                {"app/Versions/Current", Kind::Symlink, {}, "1"},
                                                {"app/Versions/Current/lib.so", Kind::File, "so"},
                                                {"app/tmp/../readme.txt", Kind::File, "r"}}),
                   staging());
    const QFileInfo current(staging() + "/app/Versions/Current");
    EXPECT_TRUE(current.isSymLink());
    // The stored target is the relative "1", while symLinkTarget gives an absolute path. It is
    // therefore compared with staging's canonical path, which resolves any link in the temporary
    // folder's own path.
    EXPECT_EQ(QFile::symLinkTarget(current.filePath()), QDir(staging()).canonicalPath() + "/app/Versions/1");
    EXPECT_TRUE(QFileInfo(staging() + "/app/Versions/1/lib.so").isFile());
    EXPECT_FALSE(QFileInfo(staging() + "/app/Versions/1/lib.so").isSymLink());
    // "app/tmp/../readme.txt" stays inside once its ".." is applied, and lands as app/readme.txt.
    EXPECT_TRUE(QFileInfo(staging() + "/app/readme.txt").isFile());
    // A link is a link, not a file holding its target's text, also one that climbs inside the tree.
    unpack_archive(archive(ArchiveFormat::Zip, {{"app/bin/lib", Kind::Symlink, {}, "../Versions/1"}}),
                   staging());
    // The second archive is unpacked over the first without clearing staging, so ../Versions/1
    // from app/bin reaches the folder made by the first archive.
    EXPECT_TRUE(QFileInfo(staging() + "/app/bin/lib").isSymLink());
    EXPECT_EQ(QFileInfo(staging() + "/app/bin/lib/lib.so").canonicalFilePath(),
              QDir(staging()).canonicalPath() + "/app/Versions/1/lib.so");
}

TEST_F(UpdateArchiveTest, RaisedRightsAndForeignWriteBitsAreCleared)
{
    // Both formats carry Unix modes here, and both must have them cleaned the same way.
    for (const ArchiveFormat format : {ArchiveFormat::TarGz, ArchiveFormat::Zip}) {
        QDir(staging()).removeRecursively();
        QDir().mkpath(staging());
        // Expected results: 04755 loses setuid and becomes 0755, 02775 loses setgid and group
        // write and becomes 0755, 0666 loses group and other write and becomes 0644, and the 01777
        // folder loses sticky and write and becomes 0755.
        unpack_archive(archive(format, {{"suid", Kind::File, "x", {}, 04755},
                                        {"sgid", Kind::File, "x", {}, 02775},
                                        {"shared", Kind::File, "x", {}, 0666},
                                        {"sticky/", Kind::Dir, {}, {}, 01777},
                                        {"no-mode", Kind::File, "x", {}, 0}}),
                       staging());
        EXPECT_EQ(mode_of(staging() + "/suid"), 0755u);
        EXPECT_EQ(mode_of(staging() + "/sgid"), 0755u);
        EXPECT_EQ(mode_of(staging() + "/shared"), 0644u);
        EXPECT_EQ(mode_of(staging() + "/sticky"), 0755u);
        // A member stored with mode 0 gets the default 0666 less the umask, 0666 & ~022 = 0644.
        EXPECT_EQ(mode_of(staging() + "/no-mode"), 0666u & ~TEST_UMASK);
    }
}

TEST_F(UpdateArchiveTest, ZipEntriesWithoutUnixModeGetDefaultPermissions)
{
    const QString path = archive(ArchiveFormat::Zip, {{"run.bat", Kind::File, "@echo off", {}, 0755}});
    // Marks the zip entry as coming from a system without Unix modes, so the 0755 it was built
    // with is not read.
    ASSERT_TRUE(test::mark_zip_as_dos(path));
    unpack_archive(path, staging());
    // With no mode to read, the file gets 0666 & ~022 = 0644, so run.bat is not executable.
    EXPECT_EQ(mode_of(staging() + "/run.bat"), 0666u & ~TEST_UMASK);
}

TEST_F(UpdateArchiveTest, SomethingElseFailsWithTheReadersMessage)
{
    // The file is named like a gzip tar, but 4096 'j' bytes form no archive the reader knows.
    QFile junk(_sandbox.filePath("payload.tar.gz"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    const QString message =
        test::message_of<UpdateError>([&] { unpack_archive(junk.fileName(), staging()); });
    // The text comes from the reader and is not fixed here; only that it is non-empty is checked.
    EXPECT_FALSE(message.isEmpty());
    // Nothing is written to staging before the failure.
    EXPECT_TRUE(QDir(staging()).isEmpty());
}

} // namespace
} // namespace tavelo
