/*
 * Tests FileSystemService against a board scripted on a FakePort that sits in the raw REPL. Each
 * test first queues one reply() per exchange it expects, in the order the service will make them,
 * and then calls a service method. It then reads back what was written with programs() and
 * compares it to the exact Python text expected. SetUp enters the raw REPL and notes how many
 * bytes that wrote, so programs() parses only later traffic. The tests cover program text and
 * quoting, block uploads through a temporary file and commit, cleanup after failures, streamed
 * base64 downloads, progress calls, free-space checks, listing order and how errors are mapped.
 */
#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_port_error.h"
#include "core/board/transport_error.h"
#include "core/files/board_os_error.h"
#include "core/files/board_space_error.h"
#include "core/files/file_system_service.h"
#include "support/fake_port.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

// A scripted board in the raw REPL that refuses raw-paste, so every program goes out by the classic
// exchange (the request, the program, Ctrl-D) and can be read back from what was written.
class FileSystemServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The banner and prompt are the board's answer to the enter sequence; enter_raw_repl
        // cannot return until it reads them.
        port.answer(protocol_bytes(ENTER_RAW_SEQUENCE), protocol_bytes(RAW_REPL_BANNER) + RAW_PROMPT);
        transport.enter_raw_repl(false);
        // Bytes written up to here belong to entering the raw REPL, and programs() must skip them.
        _entered = port.written().size();
    }

    // The next exchange: the board prints `out` and, when `error` is not empty, raises with it.
    void reply(const QByteArray& out = {}, const QByteArray& error = {}, const QList<qsizetype>& cuts = {})
    {
        // Each exchange opens with its own raw-paste request, so every reply() has to script the
        // refusal as well as the result.
        port.answer(protocol_bytes(RAW_PASTE_REQUEST), protocol_bytes(RAW_PASTE_REFUSED));
        // The answer follows the raw REPL framing: "OK", the program's output, Ctrl-D, the error
        // text, Ctrl-D and a fresh prompt. An empty `error` leaves the two Ctrl-Ds adjacent, which
        // is a run without an exception. `cuts` is passed to FakePort as the offsets at which a
        // test splits this answer.
        port.answer(QByteArray(1, CTRL_D), "OK" + out + CTRL_D + error + CTRL_D + RAW_PROMPT, cuts);
    }

    // The programs sent since the raw REPL was entered, in order.
    QStringList programs() const
    {
        QStringList sent;
        const QByteArray written = port.written().mid(_entered);
        const QByteArray request = protocol_bytes(RAW_PASTE_REQUEST);
        // Splitting on the first byte of the request separates the exchanges. Each piece should
        // then hold the rest of the request, the program and the closing Ctrl-D.
        for (QByteArray part : written.split(request[0])) {
            // The split yields an empty piece before the first request, because the written bytes
            // start with it.
            if (part.isEmpty()) {
                continue;
            }
            EXPECT_TRUE(part.startsWith(request.mid(1)) && part.endsWith(CTRL_D)) << part.toStdString();
            // Dropping the request.size() - 1 bytes of the request's remainder and the final
            // Ctrl-D leaves the program text alone.
            sent.append(QString::fromUtf8(part.mid(request.size() - 1).chopped(1)));
        }
        return sent;
    }

    test::FakePort port;
    // A short read time-out: a missing answer fails the test quickly instead of hanging it.
    MicroPythonTransport transport{port, 0.5};
    FileSystemService fs{transport};

private:
    // Size of port.written() once the raw REPL was entered; programs() reads only from this
    // offset.
    qsizetype _entered = 0;
};

// A traceback as the board prints it to the error stream. The tests expect the service to report
// only its last line, "OSError: [Errno 2] ENOENT".
const QByteArray BOARD_ENOENT = "Traceback (most recent call last):\r\n"
                                "  File \"<stdin>\", line 2, in <module>\r\n"
                                "OSError: [Errno 2] ENOENT\r\n";

TEST_F(FileSystemServiceTest, SendsEachOperationAsItsExactBoardProgram)
{
    struct Case
    {
        const char* what;
        std::function<void(FileSystemService&)> call;
        QByteArray out;
        QString program;
    };
    // The paths are chosen to exercise Python literal quoting. "it's.py" gets double quotes
    // because it holds a single quote. A backslash is doubled, a newline becomes \n, and Cyrillic
    // stays as is. In rename, the first path has a single quote and goes in double quotes; the
    // second has double quotes and goes in single quotes.
    const Case cases[] = {
        {"listdir",
         [](FileSystemService& f) { f.listdir(u"/lib/"_s); },
         {},
         u"import os\n"
         "_p = '/lib/'\n"
         "for _n in os.listdir(_p):\n"
         "    _full = (_p.rstrip('/') + '/' + _n) if _p != '/' else '/' + _n\n"
         "    _st = os.stat(_full)\n"
         "    print((_n, bool(_st[0] & 0x4000), _st[6]))\n"_s},
        {"exists", [](FileSystemService& f) { f.exists(u"it's.py"_s); }, "0\r\n",
         u"import os\n"
         "try:\n"
         "    os.stat(\"it's.py\"); print(1)\n"
         "except OSError:\n"
         "    print(0)\n"_s},
        {"get",
         [](FileSystemService& f) { f.get(u"/data.bin"_s); },
         {},
         u"import sys, ubinascii\n"
         "with open('/data.bin', 'rb') as _f:\n"
         "    while True:\n"
         "        _b = _f.read(512)\n"
         "        if not _b:\n"
         "            break\n"
         "        sys.stdout.write(ubinascii.b2a_base64(_b))\n"_s},
        {"remove",
         [](FileSystemService& f) { f.remove(u"a\\b.txt"_s); },
         {},
         u"import os\nos.remove('a\\\\b.txt')\n"_s},
        {"rmdir",
         [](FileSystemService& f) { f.rmdir(u"/Папка"_s); },
         {},
         u"import os\nos.rmdir('/Папка')\n"_s},
        {"mkdir",
         [](FileSystemService& f) { f.mkdir(u"/new\ndir"_s); },
         {},
         u"import os\n"
         "try:\n"
         "    os.mkdir('/new\\ndir')\n"
         "except OSError as _e:\n"
         "    if _e.args[0] != 17:\n"
         "        raise\n"_s},
        {"rename",
         [](FileSystemService& f) { f.rename(u"/a 'x'.py"_s, u"/say \"b\".py"_s); },
         {},
         u"import os\nos.rename(\"/a 'x'.py\", '/say \"b\".py')\n"_s},
        {"df", [](FileSystemService& f) { f.df(u"/"_s); }, "(2097152, 24576)\r\n",
         u"import os\n"
         "_s = os.statvfs('/')\n"
         "_total = _s[0] * _s[2]\n"
         "_free = _s[0] * _s[3]\n"
         "print((_total, _total - _free))\n"_s},
    };
    // Number of programs seen so far; each call must add exactly one program.
    qsizetype seen = 0;
    for (const Case& c : cases) {
        // exists and df need output in the expected shape so the service can parse it; the other
        // operations print nothing.
        reply(c.out);
        c.call(fs);
        const QStringList sent = programs();
        ASSERT_EQ(sent.size(), seen + 1) << c.what;
        EXPECT_EQ(sent.last(), c.program) << c.what;
        seen = sent.size();
    }
}

TEST_F(FileSystemServiceTest, UploadsInBlocksOfFiveHundredTwelveBytes)
{
    // 1025 bytes: import, open the temporary file, blocks of 512, 512 and 1, close, and put it in
    // the target's place: seven exchanges.
    QByteArray data(1025, '\0');
    // A pattern that varies from byte to byte (i * 7 % 256), so blocks sent in the wrong order or
    // at the wrong offset would fail reassembly.
    for (qsizetype i = 0; i < data.size(); ++i) {
        data[i] = char(i * 7 % 256);
    }
    for (int i = 0; i < 7; ++i) {
        reply();
    }
    fs.put(u"/it's.bin"_s, data);

    const QStringList sent = programs();
    ASSERT_EQ(sent.size(), 7);
    EXPECT_EQ(sent[0], u"import ubinascii\n"_s);
    // The temporary file is the target name plus ".tavelo-part". The single quote in the name
    // switches the literal to double quotes.
    EXPECT_EQ(sent[1], u"_f = open(\"/it's.bin.tavelo-part\", 'wb')\n"_s);
    const qsizetype block_sizes[] = {512, 512, 1};
    QByteArray reassembled;
    for (int i = 0; i < 3; ++i) {
        const QString& block = sent[2 + i];
        const QString head = u"_f.write(ubinascii.a2b_base64('"_s;
        const QString tail = u"'))\n"_s;
        ASSERT_TRUE(block.startsWith(head) && block.endsWith(tail)) << block.toStdString();
        const QString base64 = block.sliced(head.size(), block.size() - head.size() - tail.size());
        // 512 bytes make 171 groups of three (the last one short), and 171 × 4 gives 684
        // characters. A single byte gives 4 characters, two of them padding.
        EXPECT_EQ(base64.size(), block_sizes[i] == 512 ? 684 : 4);
        const QByteArray decoded = QByteArray::fromBase64(base64.toLatin1());
        EXPECT_EQ(decoded.size(), block_sizes[i]);
        reassembled += decoded;
    }
    EXPECT_EQ(reassembled, data);
    EXPECT_EQ(sent[5], u"_f.close()\n"_s);
    // Only now, with every block written and the file closed, is the target replaced; where the
    // file system will not rename over a file, it is removed first.
    EXPECT_EQ(sent[6], u"import os\n"
                       "try:\n"
                       "    os.rename(\"/it's.bin.tavelo-part\", \"/it's.bin\")\n"
                       "except OSError:\n"
                       "    os.remove(\"/it's.bin\")\n"
                       "    os.rename(\"/it's.bin.tavelo-part\", \"/it's.bin\")\n"_s);
}

TEST_F(FileSystemServiceTest, EmptyUploadOpensAndClosesWithoutBlocks)
{
    // Four exchanges: import, open, close and commit. With no data there are no block programs.
    for (int i = 0; i < 4; ++i) {
        reply();
    }
    fs.put(u"empty.py"_s, {});
    EXPECT_EQ(programs(),
              (QStringList{
                  u"import ubinascii\n"_s, u"_f = open('empty.py.tavelo-part', 'wb')\n"_s, u"_f.close()\n"_s,
                  FileSystemService::upload_commit_program(u"empty.py.tavelo-part"_s, u"empty.py"_s)}));
}

TEST_F(FileSystemServiceTest, FailedBlockClosesAndRemovesTheTemporaryFileAndLeavesTheTarget)
{
    // 1500 bytes are blocks of 512, 512 and 476. The second block fails, so the third is never
    // sent.
    reply();                                     // import
    reply();                                     // open
    reply();                                     // block 1
    reply({}, "OSError: [Errno 28] ENOSPC\r\n"); // block 2 raises
    reply();                                     // close
    reply();                                     // remove the temporary file
    try {
        fs.put(u"big.bin"_s, QByteArray(1500, 'x'));
        FAIL() << "the failed block was not reported";
    } catch (const MicroPythonError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), u"OSError: [Errno 28] ENOSPC"_s);
    }
    const QStringList sent = programs();
    // The six programs are import, open, block 1, the failed block 2, close, and removal of the
    // temporary file.
    ASSERT_EQ(sent.size(), 6) << "no block may follow the failed one, and the target is never touched";
    EXPECT_EQ(sent[4], u"_f.close()\n"_s);
    // Cleanup removes the temporary file only; no rename or removal of "big.bin" is sent.
    EXPECT_EQ(sent[5], FileSystemService::remove_program(u"big.bin.tavelo-part"_s));
}

TEST_F(FileSystemServiceTest, FailedCloseAfterFailedBlockReportsTheClosesError)
{
    // 600 bytes are blocks of 512 and 88. The first block raises ENOSPC, and the close that
    // follows raises EIO.
    reply();
    reply();
    reply({}, "OSError: [Errno 28] ENOSPC\r\n");
    reply({}, "OSError: [Errno 5] EIO\r\n");
    reply();
    try {
        fs.put(u"big.bin"_s, QByteArray(600, 'x'));
        FAIL() << "the failed upload was not reported";
    } catch (const MicroPythonError& error) {
        // When the close also fails, its error is the one the caller sees, not the block's.
        EXPECT_EQ(tavelo::tr(error.message()), u"OSError: [Errno 5] EIO"_s);
    }
    // import, open, the failed block, the failed close and one more exchange: five in all.
    EXPECT_EQ(programs().size(), 5);
    EXPECT_EQ(programs()[3], u"_f.close()\n"_s);
}

TEST_F(FileSystemServiceTest, FailedOpenSendsNothingMore)
{
    reply();
    // The open raises, so the upload stops there; no close or remove follows.
    reply({}, BOARD_ENOENT);
    EXPECT_THROW(fs.put(u"/missing/dir/f.txt"_s, "data"), MicroPythonError);
    EXPECT_EQ(programs().size(), 2);
}

TEST_F(FileSystemServiceTest, LinkLostDuringABlockIsReportedAsTheLostLink)
{
    // Only import and open are answered normally; the third exchange is the first block.
    reply();
    reply();
    // The first block's program goes out, then the cable is gone: the close cannot be sent either,
    // and the caller sees the lost link, not some other failure.
    port.answer(protocol_bytes(RAW_PASTE_REQUEST), protocol_bytes(RAW_PASTE_REFUSED));
    // The port goes away once the block's Ctrl-D is written, so the block's result is never read.
    port.unplug_on(QByteArray(1, CTRL_D));
    EXPECT_THROW(fs.put(u"f.bin"_s, QByteArray(10, 'x')), SerialPortError);
}

TEST_F(FileSystemServiceTest, DownloadDecodesEachBase64LineAsItStreams)
{
    // Bytes run 255, 254, … and wrap after 256; 513 of them make one full line plus one byte.
    QByteArray data(513, '\0');
    for (qsizetype i = 0; i < data.size(); ++i) {
        data[i] = char(255 - i % 256);
    }
    // The board's two lines, the first with its padding-free 684 characters, the last with padding;
    // cut inside a line, between CR and LF, and inside the padding.
    const QByteArray out = data.left(512).toBase64() + "\r\n" + data.mid(512).toBase64() + "\r\n";
    ASSERT_TRUE(out.contains('='));
    // Offset 100 falls inside the first line, 685 between its CR and LF, 686 at the start of the
    // second line, and 689 (also out.size() - 3) between the two padding characters.
    reply(out, {}, {100, 685, 686, 689, qsizetype(out.size() - 3)});
    EXPECT_EQ(fs.get(u"/f.bin"_s), data);

    // A bare line break decodes to no bytes, which is how an empty file reads.
    reply("\r\n");
    EXPECT_EQ(fs.get(u"/empty"_s), QByteArray());

    // Padding in the middle of the stream: every line stands on its own.
    reply("YQ==\nYg==\n");
    EXPECT_EQ(fs.get(u"/ab"_s), "ab");

    reply(data.left(4).toBase64() + "\r\n");
    // get_text returns the downloaded bytes decoded as UTF-8.
    EXPECT_EQ(fs.get_text(u"/t"_s), QString::fromUtf8(data.left(4)));

    // The last line without its line break still counts.
    reply(data.left(512).toBase64() + "\r\n" + data.mid(512).toBase64());
    EXPECT_EQ(fs.get(u"/unended"_s), data);
}

// What a transfer reported, call by call: (done, total).
using ProgressCalls = QList<std::pair<qint64, qint64>>;

// The lambda holds `calls` by reference, so the list must outlive every call made through it.
FileSystemService::Progress recorder(ProgressCalls& calls)
{
    return [&calls](qint64 done, qint64 total) { calls.append({done, total}); };
}

TEST_F(FileSystemServiceTest, DownloadReportsProgressOncePerDecodedLine)
{
    const QByteArray data = QByteArray(1025, 'd');
    // 1025 bytes give three lines from 512, 512 and 1 bytes.
    const QByteArray out = data.left(512).toBase64() + "\r\n" + data.mid(512, 512).toBase64() + "\r\n" +
                           data.mid(1024).toBase64() + "\r\n";
    // Cut inside the first line and between CR and LF: a piece of a line reports nothing.
    reply(out, {}, {300, 685, 1000});
    ProgressCalls calls;
    EXPECT_EQ(fs.get(u"/f.bin"_s, recorder(calls)), data);
    // done counts decoded bytes so far, one call per line; total is reported as -1 on a download.
    EXPECT_EQ(calls, (ProgressCalls{{512, -1}, {1024, -1}, {1025, -1}}));
    EXPECT_EQ(programs().last(), FileSystemService::get_program(u"/f.bin"_s));

    calls.clear();
    reply("\r\n");
    EXPECT_EQ(fs.get(u"/empty"_s, recorder(calls)), QByteArray());
    // The empty line decodes to nothing, so progress is never called.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(FileSystemServiceTest, UploadReportsProgressAfterEachWrittenBlock)
{
    for (int i = 0; i < 7; ++i) {
        reply();
    }
    ProgressCalls calls;
    fs.put(u"f.bin"_s, QByteArray(1025, 'u'), recorder(calls));
    // On an upload the total is known, and each call comes after a block's write succeeds: 512,
    // 1024, then 1025.
    EXPECT_EQ(calls, (ProgressCalls{{512, 1025}, {1024, 1025}, {1025, 1025}}));
    EXPECT_EQ(programs().size(), 7);

    calls.clear();
    for (int i = 0; i < 4; ++i) {
        reply();
    }
    fs.put(u"empty.py"_s, {}, recorder(calls));
    // An empty upload writes no block and so reports no progress.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(FileSystemServiceTest, UploadReportsNoProgressForAFailedBlockAndStillCloses)
{
    reply();
    reply();
    reply();
    reply({}, "OSError: [Errno 28] ENOSPC\r\n");
    reply();
    reply();
    ProgressCalls calls;
    EXPECT_THROW(fs.put(u"big.bin"_s, QByteArray(1500, 'x'), recorder(calls)), MicroPythonError);
    // Of 1500 bytes only the first 512-byte block succeeded before block 2 raised.
    EXPECT_EQ(calls, (ProgressCalls{{512, 1500}}));
    // close is second to last; the removal of the temporary file comes after it.
    EXPECT_EQ(programs().at(programs().size() - 2), u"_f.close()\n"_s);
}

TEST_F(FileSystemServiceTest, LargeUploadTheBoardHasNoRoomForIsRefusedBeforeAnythingIsWritten)
{
    // df prints (total, used): 2097152 - 2093056 leaves 4096 bytes free.
    reply("(2097152, 2093056)\r\n"); // 4096 bytes free
    // One byte over LARGE_UPLOAD_BYTES, so the free-space check runs before any write.
    const qsizetype size = FileSystemService::LARGE_UPLOAD_BYTES + 1;
    try {
        fs.put(u"/lib/big.bin"_s, QByteArray(size, 'x'));
        FAIL() << "an upload larger than the free space was started";
    } catch (const BoardSpaceError& error) {
        EXPECT_EQ(
            tavelo::tr(error.message()),
            u"Недостаточно места на плате для /lib/big.bin: нужно %1 байт, свободно 4096 байт."_s.arg(size));
    }
    // The only program sent is df for "/lib", the directory that holds the target; nothing of the
    // upload goes out.
    EXPECT_EQ(programs(), QStringList{FileSystemService::df_program(u"/lib"_s)});
}

TEST_F(FileSystemServiceTest, MissingFileFailsWithTheBoardsOsErrorLine)
{
    reply({}, BOARD_ENOENT);
    try {
        fs.get(u"/nope"_s);
        FAIL() << "a missing file was read";
    } catch (const MicroPythonError& error) {
        // Only the traceback's last line reaches the error message.
        EXPECT_EQ(tavelo::tr(error.message()), u"OSError: [Errno 2] ENOENT"_s);
    }
}

TEST_F(FileSystemServiceTest, ListingSortsDirectoriesFirstIgnoringCase)
{
    // The empty line is skipped, and a name in double quotes is read as a Python literal.
    reply("('b.txt', False, 3)\r\n"
          "('A', True, 0)\r\n"
          "\r\n"
          "(\"it's.py\", False, 10)\r\n"
          "('a.txt', False, 2)\r\n"
          "('Б', False, 1)\r\n"
          "('lib', True, 0)\r\n");
    // Directories come first, then names compared without case: "A" before "lib", then "a.txt",
    // "b.txt", "it's.py", and the Cyrillic "Б" after the Latin names.
    const QList<DirEntry> expected = {
        DirEntry(u"A"_s, true, 0),      DirEntry(u"lib"_s, true, 0),       DirEntry(u"a.txt"_s, false, 2),
        DirEntry(u"b.txt"_s, false, 3), DirEntry(u"it's.py"_s, false, 10), DirEntry(u"Б"_s, false, 1),
    };
    EXPECT_EQ(fs.listdir(), expected);
}

TEST_F(FileSystemServiceTest, ListingEqualKeysKeepTheBoardsOrder)
{
    // "x" and "X" compare equal ignoring case, so their order must be the board's: the sort is
    // stable.
    reply("('x', False, 2)\r\n('X', False, 1)\r\n");
    const QList<DirEntry> entries = fs.listdir();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name(), u"x"_s);
    EXPECT_EQ(entries[1].name(), u"X"_s);
}

TEST_F(FileSystemServiceTest, ListingWithAnUnreadableLineFailsWhole)
{
    reply("('good', False, 1)\r\nsomething else\r\n");
    // One line that is not an entry fails the whole listing with TransportError; no partial list
    // is returned.
    EXPECT_THROW(fs.listdir(), TransportError);
}

TEST_F(FileSystemServiceTest, ExistsReadsTheBoardsAnswer)
{
    reply("1\r\n");
    // The board prints 1 or 0, and exists maps that to true or false.
    EXPECT_TRUE(fs.exists(u"/boot.py"_s));
    reply("0\r\n");
    EXPECT_FALSE(fs.exists(u"/nope"_s));
}

TEST_F(FileSystemServiceTest, DfReturnsTotalAndUsed)
{
    reply("(2097152, 24576)\r\n");
    // The pair is returned as printed: total first, then used.
    EXPECT_EQ(fs.df(), std::make_pair(qint64(2097152), qint64(24576)));
}

TEST_F(FileSystemServiceTest, DfFailureIsAnOsErrorNamingThePathAsGiven)
{
    const QString path = u"/it's"_s;
    // The message names the path as the caller gave it, apostrophe included, with no quoting.
    const QString message = u"os.statvfs недоступен на данном устройстве (/it's)"_s;

    // A board without os.statvfs raises AttributeError, and df reports that as BoardOsError with
    // the message above.
    reply({}, "AttributeError: 'module' object has no attribute 'statvfs'\r\n");
    try {
        fs.df(path);
        FAIL() << "no error";
    } catch (const BoardOsError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), message);
    }

    // Output that is not a tuple is also a BoardOsError.
    reply("not a tuple\r\n");
    EXPECT_THROW(fs.df(path), BoardOsError);

    // The board never answers: the exchange times out.
    port.answer(protocol_bytes(RAW_PASTE_REQUEST), protocol_bytes(RAW_PASTE_REFUSED));
    EXPECT_THROW(fs.df(path), BoardOsError);
}

// Built by hand rather than from the fixture, so the port can be unplugged at the very first
// raw-paste request.
TEST(FileSystemServiceLink, DfLeavesALostPortALostPort)
{
    test::FakePort port;
    MicroPythonTransport transport(port, 0.5);
    port.answer(protocol_bytes(ENTER_RAW_SEQUENCE), protocol_bytes(RAW_REPL_BANNER) + RAW_PROMPT);
    transport.enter_raw_repl(false);
    port.unplug_on(protocol_bytes(RAW_PASTE_REQUEST));
    FileSystemService fs(transport);
    // Unlike the time-out above, a lost port stays a SerialPortError and is not turned into a
    // BoardOsError.
    EXPECT_THROW(fs.df(), SerialPortError);
}

} // namespace
} // namespace tavelo
