/*
 * Integration tests of the board file-system service, run against a simulated board through a real
 * serial port in the raw REPL. The fixture tests share one Connection for the whole suite and each
 * works in a directory named after itself, so their files never meet. The standalone tests build
 * their own Connection with board options: a tiny flash, no statvfs, or no raw paste. They check
 * byte-exact round trips, paths that need quoting, listing order, the board's error lines,
 * exchange counts, and that a failed upload keeps the old file.
 */
#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/serial_port.h"
#include "core/files/board_os_error.h"
#include "core/files/board_space_error.h"
#include "core/files/file_system_service.h"
#include "support/test_board.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <memory>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

// One board, port and transport, in the raw REPL, as the serial worker holds them during an operation.
struct Connection
{
    // Order matters: the board must be started before the port opens its device path, and the
    // service is built only once the transport is at the raw prompt, the state every test call
    // starts from.
    explicit Connection(test::TestBoardOptions options = {}) : board(options)
    {
        board.start();
        port = std::make_unique<SerialPort>(board.device_path(), 115200);
        transport = std::make_unique<MicroPythonTransport>(*port);
        transport->enter_raw_repl(false);
        fs = std::make_unique<FileSystemService>(*transport);
    }

    // Reads the board's file straight from the host directory that backs it, without going through
    // the transport. board_path is appended as is, so it must begin with "/". A missing file
    // yields "<missing>", so it can never equal expected data, not even an empty file.
    QByteArray host_file(const QString& board_path) const
    {
        QFile file(board.files_dir() + board_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Declared first, so it is destroyed last, after the service, transport and port that use it.
    test::TestBoard board;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<MicroPythonTransport> transport;
    std::unique_ptr<FileSystemService> fs;
};

// The board is started once for the suite; each test works in a directory of its own.
class FileSystemBoardTest : public ::testing::Test
{
protected:
    // Created once for all tests of this fixture and deleted in TearDownTestSuite. Board state
    // therefore carries over from test to test.
    static void SetUpTestSuite() { _connection = new Connection(); }
    static void TearDownTestSuite()
    {
        delete _connection;
        _connection = nullptr;
    }

    void SetUp() override
    {
        // For example "/RenameMovesTheFile". Test names are unique within the fixture, so no two
        // tests share a directory.
        dir = u"/"_s + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs().mkdir(dir);
    }

    static FileSystemService& fs() { return *_connection->fs; }
    static Connection& connection() { return *_connection; }

    QString dir;

private:
    static inline Connection* _connection = nullptr;
};

// Seeded from the size, so two calls with the same size return identical bytes.
// UploadOf1025BytesIsSevenExchanges relies on this when it compares against a second
// random_bytes(1025).
QByteArray random_bytes(qsizetype size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(quint32(size) + 1);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(generator.bounded(256));
    }
    return data;
}

TEST_F(FileSystemBoardTest, BinaryContentRoundTripsUnchanged)
{
    // 0 is the empty file, 511 to 513 sit at off-by-one edges around 512, and 100000 takes many
    // transfers.
    for (const qsizetype size : {0, 1, 511, 512, 513, 100000}) {
        const QString path = dir + u"/blob_"_s + QString::number(size) + u".bin"_s;
        SCOPED_TRACE(path.toStdString());
        QByteArray data = random_bytes(size);
        // Only data of 256 bytes or more gets its first 256 bytes overwritten with 0 to 255, so
        // every byte value crosses the link.
        if (size >= 256) {
            for (int value = 0; value < 256; ++value) {
                data[value] = char(value); // every byte value, whatever the generator drew
            }
        }
        fs().put(path, data);
        EXPECT_EQ(connection().host_file(path), data) << size << " bytes on the board's file system";
        EXPECT_EQ(fs().get(path), data) << size << " bytes read back";
    }
}

TEST_F(FileSystemBoardTest, NamesThatNeedQuotingWorkInEveryOperation)
{
    // Each name contains a character that would break a path written literally into a program's
    // source: quotes, a backslash, a tab, a line feed or non-ASCII text.
    const QString names[] = {
        u"it's.txt"_s,       u"say \"hi\".txt"_s, u"both ' and \".txt"_s, u"back\\slash.txt"_s,
        u"with space.txt"_s, u"Привет мир.txt"_s, u"tab\there.txt"_s,     u"line\nfeed.txt"_s,
    };
    for (const QString& name : names) {
        const QString path = dir + u"/"_s + name;
        const QString text = u"содержимое of "_s + name;
        fs().put_text(path, text);
        EXPECT_EQ(QString::fromUtf8(connection().host_file(path)), text) << name.toStdString();
        EXPECT_TRUE(fs().exists(path)) << name.toStdString();
        EXPECT_EQ(fs().get_text(path), text) << name.toStdString();
    }
    QStringList listed;
    for (const DirEntry& entry : fs().listdir(dir)) {
        listed.append(entry.name());
    }
    for (const QString& name : names) {
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " not in the listing";
    }
    // The directory was fresh and only these files were created in it, so the listing has exactly
    // one entry per name.
    EXPECT_EQ(listed.size(), std::size(names));

    const QString renamed = dir + u"/it's \"renamed\".txt"_s;
    fs().rename(dir + u"/Привет мир.txt"_s, renamed);
    EXPECT_FALSE(fs().exists(dir + u"/Привет мир.txt"_s));
    EXPECT_EQ(fs().get_text(renamed), u"содержимое of Привет мир.txt"_s);
    fs().remove(renamed);
    EXPECT_FALSE(fs().exists(renamed));
}

TEST_F(FileSystemBoardTest, ListingPutsDirectoriesFirstInCaseInsensitiveOrder)
{
    fs().put(dir + u"/b.txt"_s, "bbb");
    fs().mkdir(dir + u"/c"_s);
    fs().put(dir + u"/a.txt"_s, "aa");
    // The replace turns "/A" into "/Zed", creating a third directory whose case-insensitive place
    // is after "c".
    fs().mkdir(dir + u"/A"_s.replace(u"A"_s, u"Zed"_s));
    fs().mkdir(dir + u"/A"_s);
    // Directories come first (A, c, Zed), then files (a.txt, b.txt). The file sizes 2 and 3 are
    // the byte counts of "aa" and "bbb".
    const QList<DirEntry> expected = {
        DirEntry(u"A"_s, true, 0),      DirEntry(u"c"_s, true, 0),      DirEntry(u"Zed"_s, true, 0),
        DirEntry(u"a.txt"_s, false, 2), DirEntry(u"b.txt"_s, false, 3),
    };
    QList<DirEntry> listed = fs().listdir(dir);
    // Directory sizes are whatever the board's file system reports; only files are compared by size.
    for (DirEntry& entry : listed) {
        if (entry.is_dir()) {
            entry = DirEntry(entry.name(), true, 0);
        }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(fs().listdir(dir + u"/"_s).size(), expected.size()) << "a trailing slash lists the same";

    bool boot_py = false;
    // With no argument listdir lists the root, where the board keeps boot.py.
    for (const DirEntry& entry : fs().listdir()) {
        boot_py = boot_py || (entry.name() == u"boot.py"_s && !entry.is_dir() && entry.size() > 0);
    }
    EXPECT_TRUE(boot_py) << "the root listing shows the board's own files";
}

TEST_F(FileSystemBoardTest, ExistsAnswersWithoutFailing)
{
    EXPECT_TRUE(fs().exists(u"/boot.py"_s));
    EXPECT_TRUE(fs().exists(dir));
    EXPECT_FALSE(fs().exists(dir + u"/missing"_s));
    EXPECT_FALSE(fs().exists(u"/no/such/dir/file"_s));
}

TEST_F(FileSystemBoardTest, MkdirOnAnExistingNameSucceedsOtherFailuresDoNot)
{
    fs().mkdir(dir + u"/sub"_s);
    EXPECT_NO_THROW(fs().mkdir(dir + u"/sub"_s));
    fs().put(dir + u"/file"_s, "x");
    // mkdir treats any existing entry of that name as success, even a file; only a missing parent
    // fails.
    EXPECT_NO_THROW(fs().mkdir(dir + u"/file"_s)) << "any entry of that name counts";
    EXPECT_THROW(fs().mkdir(dir + u"/missing/sub"_s), MicroPythonError);
    EXPECT_TRUE(QDir(connection().board.files_dir() + dir + u"/sub"_s).exists());
}

TEST_F(FileSystemBoardTest, RmdirRemovesOnlyAnEmptyDirectory)
{
    fs().mkdir(dir + u"/full"_s);
    fs().put(dir + u"/full/f"_s, "x");
    try {
        fs().rmdir(dir + u"/full"_s);
        FAIL() << "a non-empty directory was removed";
    } catch (const MicroPythonError& error) {
        EXPECT_TRUE(tavelo::tr(error.message()).startsWith(u"OSError"_s))
            << tavelo::tr(error.message()).toStdString();
    }
    EXPECT_TRUE(fs().exists(dir + u"/full/f"_s));
    fs().remove(dir + u"/full/f"_s);
    fs().rmdir(dir + u"/full"_s);
    EXPECT_FALSE(fs().exists(dir + u"/full"_s));
}

TEST_F(FileSystemBoardTest, RenameMovesTheFile)
{
    fs().put(dir + u"/old.py"_s, "content");
    fs().mkdir(dir + u"/into"_s);
    fs().rename(dir + u"/old.py"_s, dir + u"/into/new.py"_s);
    EXPECT_FALSE(fs().exists(dir + u"/old.py"_s));
    EXPECT_EQ(fs().get(dir + u"/into/new.py"_s), "content");
}

TEST_F(FileSystemBoardTest, MissingPathsFailWithTheBoardsOsErrorLine)
{
    const QString missing = dir + u"/missing.txt"_s;
    // A call that does not throw returns "<no error>", so it shows up as a mismatch instead of
    // passing silently.
    const auto board_message = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const MicroPythonError& error) {
            return tavelo::tr(error.message());
        }
        return u"<no error>"_s;
    };
    const QString enoent = u"OSError: [Errno 2] ENOENT"_s;
    EXPECT_EQ(board_message([&] { fs().remove(missing); }), enoent);
    EXPECT_EQ(board_message([&] { fs().get(missing); }), enoent);
    EXPECT_EQ(board_message([&] { fs().listdir(missing); }), enoent);
    EXPECT_EQ(board_message([&] { fs().rename(missing, missing + u"2"_s); }), enoent);
}

TEST_F(FileSystemBoardTest, DfReportsTheBoardsFigures)
{
    // The test board reports 2 MiB in total.
    const auto [total, used] = fs().df();
    EXPECT_EQ(total, 2 * 1024 * 1024);
    EXPECT_GE(used, 0);
    EXPECT_LE(used, total);
    fs().put(dir + u"/grow.bin"_s, QByteArray(64 * 1024, 'g'));
    EXPECT_GT(fs().df().second, used) << "used space follows the board's files";
}

TEST_F(FileSystemBoardTest, UploadOf1025BytesIsSevenExchanges)
{
    // Import, open, three blocks, close, and the temporary file put in the target's place.
    const int before = connection().board.exec_count();
    fs().put(dir + u"/seven.bin"_s, random_bytes(1025));
    // Counts the programs the board executed for this one put: 1025 bytes take three blocks, for
    // seven exchanges in all.
    EXPECT_EQ(connection().board.exec_count() - before, 7);
    EXPECT_EQ(connection().host_file(dir + u"/seven.bin"_s), random_bytes(1025));
}

TEST(FileSystemBoardNearlyFull, FailedUploadLeavesTheOldFileByteForByte)
{
    // Known free space: a too large upload is refused up front. Unknown (no statvfs): it runs until
    // the flash is full. Either way the board's copy survives and no temporary file stays behind.
    for (const bool statvfs : {true, false}) {
        SCOPED_TRACE(statvfs ? "free space known" : "free space unknown");
        test::TestBoardOptions options;
        // Eight 4 KiB blocks with three taken leave five. The 5000-byte file uses two of them, and
        // replacing it needs a three-block temporary file beside it, exactly five. Afterwards
        // main.py holds three blocks, leaving two, which is the 8192 bytes the message reports.
        // The 20000-byte upload needs five.
        options.flash_kib = 32; // 8 blocks of 4 KiB: 2 for the file system, 1 for boot.py
        options.no_statvfs = !statvfs;
        Connection connection(options);
        connection.fs->put(u"/main.py"_s, QByteArray(5000, 'o')); // 2 blocks
        const QByteArray old = random_bytes(10000);               // 3 blocks, all that is left
        connection.fs->put(u"/main.py"_s, old);
        ASSERT_EQ(connection.host_file(u"/main.py"_s), old) << "a fitting upload replaces the file";

        const QByteArray too_big = random_bytes(20000);
        try {
            connection.fs->put(u"/main.py"_s, too_big);
            FAIL() << "an upload larger than the board's flash succeeded";
        } catch (const BoardSpaceError& error) {
            // With statvfs the service refuses before writing anything. Without it the write runs
            // until the flash is full and the board raises errno 28.
            EXPECT_TRUE(statvfs);
            EXPECT_EQ(tavelo::tr(error.message()),
                      u"Недостаточно места на плате для /main.py: нужно 20000 байт, свободно 8192 байт."_s);
        } catch (const MicroPythonError& error) {
            EXPECT_FALSE(statvfs);
            EXPECT_EQ(tavelo::tr(error.message()), u"OSError: 28"_s); // the firmware has no name for ENOSPC
        }
        EXPECT_EQ(connection.host_file(u"/main.py"_s), old);
        // Only boot.py and main.py remain, so the temporary file of the failed upload was removed.
        EXPECT_EQ(QDir(connection.board.files_dir()).entryList(QDir::Files, QDir::Name),
                  (QStringList{u"boot.py"_s, u"main.py"_s}));
        EXPECT_EQ(connection.fs->get(u"/main.py"_s), old) << "the board still answers";
    }
}

TEST(FileSystemBoardWithoutStatvfs, DfFailsWithTheMessageNamingThePath)
{
    test::TestBoardOptions options;
    options.no_statvfs = true;
    Connection connection(options);
    try {
        // Without statvfs df cannot answer, and the error names the path it was asked about.
        connection.fs->df(u"/lib"_s);
        FAIL() << "df answered without statvfs";
    } catch (const BoardOsError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), u"os.statvfs недоступен на данном устройстве (/lib)"_s);
    }
    // The board is still usable afterwards.
    EXPECT_TRUE(connection.fs->exists(u"/boot.py"_s));
}

TEST(FileSystemBoardClassicExchange, RoundTripWithoutRawPaste)
{
    test::TestBoardOptions options;
    // The board refuses raw paste, so both transfers go through the classic raw REPL exchange
    // instead.
    options.refuse_raw_paste = true;
    Connection connection(options);
    const QByteArray data = random_bytes(1500);
    connection.fs->put(u"/classic.bin"_s, data);
    EXPECT_EQ(connection.fs->get(u"/classic.bin"_s), data);
}

} // namespace
} // namespace tavelo
