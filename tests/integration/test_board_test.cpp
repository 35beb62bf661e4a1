// The test board itself, spoken to through plain POSIX I/O on its device: what every other board test
// relies on (REPL texts, raw and raw-paste framing, interrupts, the flash file system, the module
// stand-ins, unplugging) is checked here without any project code in between.
#include "support/board_line.h"
#include "support/startup_example.h"
#include "support/test_board.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace std::string_literals;
using tavelo::test::ANSWER_TIMEOUT_MS;
using tavelo::test::Line;
using tavelo::test::printable;
using tavelo::test::RAW_PROMPT;
using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;

namespace {

// Fixture that gives each test its own started board and an open host-side line to it; board() and
// line() dereference without checks, so a test must call boot() before using either.
class TestBoardTest : public ::testing::Test
{
protected:
    // Builds the board from the options, starts it and only then opens the line on the device path
    // the started board reports. Calling it again replaces both the board and the line, so each
    // pass of a looped test starts from a fresh board whose counters begin at zero.
    void boot(TestBoardOptions options = {})
    {
        _board = std::make_unique<TestBoard>(options);
        _board->start();
        _line = std::make_unique<Line>(_board->device_path());
    }

    // On a failed test, the last 4000 bytes of the board's log go to stderr. The line is reset
    // before the board, so the host side is closed first.
    void TearDown() override
    {
        if (HasFailure() && _board) {
            QFile log(_board->log_path());
            if (log.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "board log:\n%s\n", log.readAll().right(4000).constData());
            }
        }
        _line.reset();
        _board.reset();
    }

    TestBoard& board() { return *_board; }
    Line& line() { return *_line; }

private:
    std::unique_ptr<TestBoard> _board;
    std::unique_ptr<Line> _line;
};

// Raw-paste acceptance reply: "R\x01" followed by the window size as a 16-bit little-endian
// number. For example, 256 gives the bytes 0x00 0x01 and 16 gives 0x10 0x00, so this only holds
// for windows from 1 to 65535.
std::string window_header(int window)
{
    return "R\x01"s + static_cast<char>(window & 0xff) + static_cast<char>(window >> 8);
}

// The start-up example program of the editor, unchanged.
const std::string DEMO_PROGRAM = tavelo::test::STARTUP_EXAMPLE_PROGRAM;

} // namespace

// A lone carriage return is echoed as "\r\n" before the next prompt. Ctrl-B prints the banner,
// which starts on a fresh line and ends with the help hint and a prompt.
TEST_F(TestBoardTest, FriendlyReplEchoesPromptsAndShowsItsBannerOnCtrlB)
{
    boot();
    line().write("\r");
    EXPECT_EQ(line().read_until(">>> "), "\r\n>>> ");
    line().write("6*7\r");
    EXPECT_EQ(line().read_until(">>> "), "6*7\r\n42\r\n>>> ");
    line().write("\x02");
    const std::string banner = line().read_until(">>> ");
    EXPECT_EQ(banner.rfind("\r\nMicroPython v", 0), 0u) << printable(banner);
    EXPECT_NE(banner.find("Type \"help()\" for more information.\r\n>>> "), std::string::npos)
        << printable(banner);
}

// In the classic raw exchange each answer is "OK", then stdout, 0x04, stderr, 0x04 and the '>'
// prompt. The error case checks that output printed before the exception still arrives ahead of
// the traceback.
TEST_F(TestBoardTest, ClassicRawExchangeFramesOutputAndError)
{
    boot();
    line().enter_raw();
    line().write("print('hi')\x04");
    EXPECT_EQ(line().read_until(">"), "OKhi\r\n\x04\x04>");
    line().write("print('before')\nraise ValueError('bad value')\x04");
    EXPECT_EQ(line().read_until("\x04>"), "OKbefore\r\n\x04Traceback (most recent call last):\r\n"
                                          "  File \"<stdin>\", line 2, in <module>\r\n"
                                          "ValueError: bad value\r\n\x04>");
    // Ctrl-B leaves for the friendly REPL.
    line().write("\r\x02");
    EXPECT_NE(line().read_until(">>> ").find("MicroPython v"), std::string::npos);
}

// Each window size gets its own board. The loop sends only as many bytes as the current window
// allows and waits for a single 0x01 before each new window.
TEST_F(TestBoardTest, RawPasteGrantsOneWindowAtATimeAndConfirmsTheEnd)
{
    for (const int window : {256, 16, 7}) {
        SCOPED_TRACE(window);
        TestBoardOptions options;
        options.window_bytes = window;
        boot(options);
        line().enter_raw();
        // Three full windows and five bytes more: the board grants exactly three increments.
        const size_t letters = static_cast<size_t>(3 * window + 5) - std::string("print(len(''))\n").size();
        const std::string code = "print(len('" + std::string(letters, 'a') + "'))\n";
        line().write("\x05"
                     "A\x01");
        // Ctrl-E followed by "A\x01" asks for raw paste; these four bytes are the board's
        // acceptance with its window size.
        ASSERT_EQ(line().read_exact(4), window_header(window));
        size_t sent = 0;
        int remaining = window;
        int grants = 0;
        while (sent < code.size()) {
            // A window is used up, so no byte may be sent until the board grants the next one.
            if (remaining == 0) {
                ASSERT_EQ(line().read_exact(1), "\x01");
                ++grants;
                remaining = window;
            }
            // Sends the smaller of what is left of the program and what is left of the window.
            const size_t n = std::min(code.size() - sent, static_cast<size_t>(remaining));
            line().write(std::string_view(code).substr(sent, n));
            sent += n;
            remaining -= static_cast<int>(n);
        }
        line().write("\x04");
        // The board confirms the end with 0x04, then answers as in the classic exchange, without "OK".
        EXPECT_EQ(line().read_until("\x04>"), "\x04" + std::to_string(letters) + "\r\n\x04\x04>");
        EXPECT_EQ(grants, 3);
        EXPECT_EQ(board().exec_count(), 1);
    }
}

// The 16-byte program fills the window exactly, so the board grants a new window before the host
// may send the closing Ctrl-D. The host must read that grant first, and the end still works
// normally.
TEST_F(TestBoardTest, RawPasteOfAnExactMultipleOfTheWindowEndsNormally)
{
    TestBoardOptions options;
    options.window_bytes = 16;
    boot(options);
    line().enter_raw();
    const std::string code = "print(12345678)\n"; // 16 bytes: one whole window
    line().write("\x05"
                 "A\x01");
    ASSERT_EQ(line().read_exact(4), window_header(16));
    line().write(code);
    EXPECT_EQ(line().read_exact(1), "\x01");
    line().write("\x04");
    EXPECT_EQ(line().read_until("\x04>"), "\x04"
                                          "12345678\r\n\x04\x04>");
}

// The host sends the whole program plus Ctrl-D while only 16 bytes are granted.
TEST_F(TestBoardTest, RawPasteBytesBeyondTheGrantedWindowOverflowTheBoard)
{
    TestBoardOptions options;
    options.window_bytes = 16;
    boot(options);
    line().enter_raw();
    line().write("\x05"
                 "A\x01");
    ASSERT_EQ(line().read_exact(4), window_header(16));
    // A host that ignores the window: everything at once.
    line().write("print('all at once, never mind the window')\n\x04");
    const std::string answer = line().read_until("\x04>");
    // The answer starts with the end confirmation and the empty-stdout marker, and the error is a
    // SyntaxError. The board records one overrun, and the final run shows the raw REPL still works
    // afterwards.
    EXPECT_EQ(answer.rfind("\x04\x04Traceback", 0), 0u) << printable(answer);
    EXPECT_NE(answer.find("SyntaxError"), std::string::npos) << printable(answer);
    EXPECT_EQ(board().overrun_count(), 1);
    EXPECT_EQ(line().run("print('next')"), "next\r\n");
}

TEST_F(TestBoardTest, RawPasteEndsEarlyAtASyntaxErrorInWhatCameSoFar)
{
    TestBoardOptions options;
    options.window_bytes = 16;
    boot(options);
    line().enter_raw();
    std::string code = "x = 1\nx = = 2\n";
    for (int i = 0; i < 20; ++i) {
        code += "y = " + std::to_string(i % 10) + "\n";
    }
    line().write("\x05"
                 "A\x01");
    ASSERT_EQ(line().read_exact(4), window_header(16));
    size_t sent = 0;
    int remaining = 16;
    bool ended = false;
    while (sent < code.size() && !ended) {
        if (remaining == 0) {
            // When a window is used up, the board sends either 0x01 for a new window or 0x04 to
            // end the transfer early. Any other byte fails the test.
            const std::string control = line().read_exact(1);
            ended = control == "\x04";
            ASSERT_TRUE(ended || control == "\x01") << printable(control);
            remaining = 16;
            continue;
        }
        const size_t n = std::min(code.size() - sent, static_cast<size_t>(remaining));
        line().write(std::string_view(code).substr(sent, n));
        sent += n;
        remaining -= static_cast<int>(n);
    }
    // The board must stop the transfer before the whole program is sent, and no overrun is counted
    // because the host kept to every window.
    ASSERT_TRUE(ended) << "the board took the whole program";
    EXPECT_LT(sent, code.size());
    line().write("\x04");
    // The early 0x04 already served as the end confirmation, so the answer has only stdout (empty
    // here), 0x04, the traceback, 0x04 and '>'.
    EXPECT_EQ(line().read_until("\x04>"), "\x04Traceback (most recent call last):\r\n"
                                          "  File \"<stdin>\", line 2\r\n"
                                          "SyntaxError: invalid syntax\r\n\x04>");
    EXPECT_EQ(board().overrun_count(), 0);
    EXPECT_EQ(line().run("print('next')"), "next\r\n");
}

// A board that refuses raw paste answers "R\x00" and stays in the classic raw exchange. Only the
// one classic run is counted as a program.
TEST_F(TestBoardTest, RefusedRawPasteLeavesTheClassicExchange)
{
    TestBoardOptions options;
    options.refuse_raw_paste = true;
    boot(options);
    line().enter_raw();
    line().write("\x05"
                 "A\x01");
    EXPECT_EQ(line().read_exact(2), "R\x00"s);
    EXPECT_EQ(line().run("print('classic')"), "classic\r\n");
    EXPECT_EQ(board().exec_count(), 1);
}

// Ctrl-C in the middle of the transfer discards what was sent. The answer is the end confirmation,
// an empty stdout, a bare KeyboardInterrupt line as the error, and the prompt.
TEST_F(TestBoardTest, CtrlCDuringARawPasteTransferEndsItWithAKeyboardInterrupt)
{
    boot();
    line().enter_raw();
    line().write("\x05"
                 "A\x01");
    ASSERT_EQ(line().read_exact(4), window_header(256));
    line().write("print('never')\n\x03");
    const std::string answer = line().read_until("\x04>");
    EXPECT_EQ(answer, "\x04\x04KeyboardInterrupt: \r\n\x04>");
    EXPECT_EQ(line().run("print('next')"), "next\r\n");
}

// Each case is a program that never ends on its own: a busy loop, one long sleep, and repeated
// short sleeps.
TEST_F(TestBoardTest, CtrlCInterruptsARunningProgram)
{
    const struct
    {
        const char* name;
        const char* code;
    } cases[] = {
        {"busy loop", "while True:\n    pass\n"},
        {"sleep", "import time\ntime.sleep(60)\n"},
        {"sleep_ms in a loop", "import time\nwhile True:\n    time.sleep_ms(100)\n"},
    };
    boot();
    line().enter_raw();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line().write(std::string(c.code) + "\x04");
        // "OK" only confirms that the code was received. The 200 ms pause lets the program start
        // running before Ctrl-C arrives.
        ASSERT_EQ(line().read_exact(2), "OK");
        ::usleep(200 * 1000);
        line().write("\x03");
        const Line::Answer answer = line().follow();
        EXPECT_EQ(answer.out, "");
        EXPECT_NE(answer.err.find("KeyboardInterrupt: \r\n"), std::string::npos) << printable(answer.err);
        // The board is usable again at once, its state kept.
        EXPECT_EQ(line().run("print(1)"), "1\r\n");
    }
}

// In the friendly REPL the same interrupt prints a full traceback, not the bare line the raw
// exchange gives.
TEST_F(TestBoardTest, CtrlCInTheFriendlyReplGivesTheFullTraceback)
{
    boot();
    line().write("\r");
    line().read_until(">>> ");
    // The second carriage return closes the compound statement at the "... " continuation prompt.
    // The echoed empty continuation line shows that the loop has started.
    line().write("while True: pass\r\r");
    line().read_until("... \r\n");
    ::usleep(200 * 1000);
    line().write("\x03");
    EXPECT_EQ(line().read_until(">>> "), "Traceback (most recent call last):\r\n"
                                         "  File \"<stdin>\", line 1, in <module>\r\n"
                                         "KeyboardInterrupt: \r\n>>> ");
}

// Ctrl-D at the friendly prompt soft-reboots and prints the banner again, after which x is
// undefined.
TEST_F(TestBoardTest, SoftResetClearsTheInterpreterInEitherRepl)
{
    boot();
    line().write("\rx = 5\r");
    line().read_until(">>> x = 5\r\n>>> ");
    line().write("\x04");
    const std::string friendly = line().read_until(">>> ");
    EXPECT_EQ(friendly.rfind("\r\nMPY: soft reboot\r\nMicroPython v", 0), 0u) << printable(friendly);
    line().write("x\r");
    EXPECT_NE(line().read_until(">>> ").find("NameError: name 'x' isn't defined"), std::string::npos);

    line().enter_raw();
    line().run("y = 1");
    // Ctrl-D with no code pending in the raw REPL soft-reboots instead of running a program. The
    // answer is "OK", the reboot line and the raw prompt.
    line().write("\x04");
    EXPECT_EQ(line().read_until(RAW_PROMPT), "OK\r\nMPY: soft reboot\r\n" + RAW_PROMPT);
    EXPECT_NE(line().exec("y").err.find("NameError"), std::string::npos);
    // Only the two programs count; the soft reset is no program run.
    EXPECT_EQ(board().exec_count(), 2);
}

// main.py is written straight into the board's file directory on the host. Its output appears
// between the soft-reboot line and the banner.
TEST_F(TestBoardTest, SoftResetRunsBootPyAndInTheFriendlyReplMainPy)
{
    boot();
    QFile main(board().files_dir() + "/main.py");
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.write("print('main ran')\n");
    main.close();
    line().write("\x04");
    const std::string text = line().read_until(">>> ");
    EXPECT_NE(text.find("MPY: soft reboot\r\nmain ran\r\nMicroPython v"), std::string::npos)
        << printable(text);
}

// A fresh flash lists only boot.py, and the working directory is the root.
TEST_F(TestBoardTest, FlashHoldsOnlyBootPyAndReportsBoardErrorNumbers)
{
    boot();
    line().enter_raw();
    EXPECT_EQ(line().run("import os\nprint(os.listdir('/'))"), "['boot.py']\r\n");
    EXPECT_EQ(line().run("print(os.getcwd())"), "/\r\n");
    // /full is created from the host with a file inside, so it is a non-empty directory for the
    // mkdir, open and rmdir cases below.
    QDir(board().files_dir()).mkpath("full");
    QFile inside(board().files_dir() + "/full/x.txt");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();

    // The interpreter names only the error numbers in its errno table; the others print as numbers.
    const struct
    {
        const char* call;
        int errno_value;
        const char* last_line;
    } cases[] = {
        {"open('/missing.txt')", 2, "OSError: [Errno 2] ENOENT"},
        {"os.stat('/missing.txt')", 2, "OSError: [Errno 2] ENOENT"},
        {"os.remove('/missing.txt')", 2, "OSError: [Errno 2] ENOENT"},
        {"os.mkdir('/no/such/parent')", 2, "OSError: [Errno 2] ENOENT"},
        {"os.mkdir('/boot.py')", 17, "OSError: [Errno 17] EEXIST"},
        {"os.mkdir('/full')", 17, "OSError: [Errno 17] EEXIST"},
        {"open('/full', 'wb')", 21, "OSError: [Errno 21] EISDIR"},
        {"os.rmdir('/full')", 39, "OSError: 39"},
        {"os.listdir('/boot.py')", 20, "OSError: 20"},
    };
    // Each call runs twice: once caught, to print the raw error number from args[0], and once
    // uncaught, to check the last line of the traceback.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(
            line().run(std::string("try:\n    ") + c.call + "\nexcept OSError as e:\n    print(e.args[0])"),
            std::to_string(c.errno_value) + "\r\n");
        const Line::Answer raised = line().exec(c.call);
        EXPECT_NE(raised.err.find(std::string(c.last_line) + "\r\n"), std::string::npos)
            << printable(raised.err);
    }
}

// statvfs reports a block size of 4096 with 512 blocks in total. A 10000-byte file then takes
// ceil(10000/4096) = 3 more blocks, so 509 free blocks become 506, and the host sees the file at
// its full size.
TEST_F(TestBoardTest, StatvfsDescribesA2MiBFlashWhoseFreeSpaceFollowsTheFiles)
{
    boot();
    line().enter_raw();
    // 512 blocks of 4 KiB; the superblock takes two, boot.py one.
    EXPECT_EQ(line().run("import os\nprint(os.statvfs('/'))"),
              "(4096, 4096, 512, 509, 509, 0, 0, 0, 0, 255)\r\n");
    line().run("with open('/data.bin', 'wb') as f:\n    f.write(bytes(10000))");
    EXPECT_EQ(line().run("print(os.statvfs('/')[3])"), "506\r\n");
    EXPECT_EQ(QFileInfo(board().files_dir() + "/data.bin").size(), 10000);
}

TEST_F(TestBoardTest, FirmwareWithoutStatvfs)
{
    TestBoardOptions options;
    options.no_statvfs = true;
    boot(options);
    line().enter_raw();
    // With no_statvfs, only statvfs is missing: calling it raises AttributeError.
    const Line::Answer answer = line().exec("import os\n_s = os.statvfs('/')");
    EXPECT_NE(answer.err.find("AttributeError"), std::string::npos) << printable(answer.err);
    // Everything else of os is still there.
    EXPECT_EQ(line().run("print(os.listdir('/'))"), "['boot.py']\r\n");
}

// The host's file operations are board programs; each must run here exactly as written for a board.
TEST_F(TestBoardTest, DeviceFileProgramsRunUnchanged)
{
    // Sets up the host side: a /lib directory and a file whose name has an apostrophe and a
    // non-ASCII letter. The file holds 600 bytes counting 0..255 and then 0..87.
    boot();
    QDir(board().files_dir()).mkpath("lib");
    QFile seeded(board().files_dir() + "/it's ü.txt");
    ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
    QByteArray content;
    for (int i = 0; i < 600; ++i) {
        content.append(static_cast<char>(i % 256));
    }
    seeded.write(content);
    seeded.close();
    line().enter_raw();

    // Listing program: the 0x4000 bit of stat field 0 marks a directory, and field 6 is the size.
    const std::string listing =
        line().run("import os\n"
                   "_p = '/'\n"
                   "for _n in os.listdir(_p):\n"
                   "    _full = (_p.rstrip('/') + '/' + _n) if _p != '/' else '/' + _n\n"
                   "    _st = os.stat(_full)\n"
                   "    print((_n, bool(_st[0] & 0x4000), _st[6]))\n");
    // Names come back as MicroPython's repr writes them: non-ASCII escaped, an apostrophe in double quotes.
    EXPECT_NE(listing.find("(\"it's \\xfc.txt\", False, 600)\r\n"), std::string::npos) << printable(listing);
    EXPECT_NE(listing.find("('lib', True, 0)\r\n"), std::string::npos) << printable(listing);

    // A successful stat serves as an existence test: 1 when the path exists, 0 when it raises
    // OSError.
    EXPECT_EQ(line().run("import os\ntry:\n    os.stat('/lib'); print(1)\nexcept OSError:\n    print(0)\n"),
              "1\r\n");
    EXPECT_EQ(line().run("import os\ntry:\n    os.stat('/nope'); print(1)\nexcept OSError:\n    print(0)\n"),
              "0\r\n");

    // The download reads 512-byte chunks and writes one base64 line for each. The 600-byte file
    // therefore gives two lines, of 512 and 88 bytes once decoded.
    const std::string download = line().run("import sys, ubinascii\n"
                                            "with open(\"it's ü.txt\", 'rb') as _f:\n"
                                            "    while True:\n"
                                            "        _b = _f.read(512)\n"
                                            "        if not _b:\n"
                                            "            break\n"
                                            "        sys.stdout.write(ubinascii.b2a_base64(_b))\n");
    // Blank lines are skipped, so the count is of data blocks only. The decoded bytes must match
    // the seeded content exactly.
    const QList<QByteArray> lines = QByteArray::fromStdString(download).split('\n');
    QByteArray decoded;
    int blocks = 0;
    for (const QByteArray& l : lines) {
        if (!l.trimmed().isEmpty()) {
            decoded += QByteArray::fromBase64(l.trimmed());
            ++blocks;
        }
    }
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(decoded, content);

    // Upload: the same sequence of exchanges the file service sends.
    line().run("import ubinascii\n");
    line().run("_f = open('/lib/new.bin', 'wb')\n");
    line().run("_f.write(ubinascii.a2b_base64('" + content.left(512).toBase64().toStdString() + "'))\n");
    line().run("_f.write(ubinascii.a2b_base64('" + content.mid(512).toBase64().toStdString() + "'))\n");
    line().run("_f.close()\n");
    QFile uploaded(board().files_dir() + "/lib/new.bin");
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(uploaded.readAll(), content);

    // An error with number 17 is swallowed and any other error is raised again, so the program can
    // be run twice against the same path.
    const std::string mkdir = "import os\ntry:\n    os.mkdir('/lib/sub')\nexcept OSError as _e:\n"
                              "    if _e.args[0] != 17:\n        raise\n";
    line().run(mkdir);
    line().run(mkdir); // an existing directory is no error
    EXPECT_TRUE(QFileInfo(board().files_dir() + "/lib/sub").isDir());
    line().run("import os\nos.rename('/lib/new.bin', '/lib/sub/moved.bin')\n");
    EXPECT_TRUE(QFile::exists(board().files_dir() + "/lib/sub/moved.bin"));
    // rmdir of a directory that still holds moved.bin fails with error number 39. After the file
    // is removed, the same rmdir succeeds.
    EXPECT_NE(line().exec("import os\nos.rmdir('/lib/sub')\n").err.find("OSError: 39\r\n"),
              std::string::npos);
    line().run("import os\nos.remove('/lib/sub/moved.bin')\n");
    line().run("import os\nos.rmdir('/lib/sub')\n");
    EXPECT_FALSE(QFileInfo::exists(board().files_dir() + "/lib/sub"));

    EXPECT_EQ(line().run("import os\n_s = os.statvfs('/')\n_total = _s[0] * _s[2]\n_free = _s[0] * _s[3]\n"
                         "print((_total, _total - _free))\n"),
              "(2097152, 20480)\r\n"); // blocks: superblock 2, boot.py, the 600-byte file, /lib
}

// The editor's example program is pasted and runs until it is interrupted.
TEST_F(TestBoardTest, TheEditorsExampleProgramRunsUnchangedUntilInterrupted)
{
    boot();
    line().enter_raw();
    line().paste(DEMO_PROGRAM);
    // Two readings half a second apart, each a plausible temperature, then Stop.
    for (int i = 0; i < 2; ++i) {
        const std::string reading = line().read_until("\r\n");
        ASSERT_EQ(reading.rfind("temp: ", 0), 0u) << printable(reading);
        // The value after the 6-character "temp: " prefix must lie strictly between 0 and 40.96.
        const double value = std::stod(reading.substr(6));
        EXPECT_GT(value, 0.0);
        EXPECT_LT(value, 40.96);
    }
    line().write("\x03");
    const Line::Answer answer = line().follow();
    // Unlike the bare line from an interrupt in the raw exchange, this error begins with a full
    // traceback.
    EXPECT_EQ(answer.err.rfind("Traceback (most recent call last):\r\n", 0), 0u) << printable(answer.err);
    EXPECT_NE(answer.err.find("KeyboardInterrupt: \r\n"), std::string::npos) << printable(answer.err);
    // The program's state stays, as on a board: the LED object still answers.
    EXPECT_EQ(line().run("print(type(led).__name__, led.value() in (0, 1))"), "Pin True\r\n");
}

// Three ADC reads 200 ms apart must stay in 0..4095, differ from each other, and spread by less
// than 400.
TEST_F(TestBoardTest, TheAdcReadingDriftsSlowly)
{
    boot();
    line().enter_raw();
    const std::string out =
        line().run("from machine import Pin, ADC\nimport time\na = ADC(Pin(34))\n"
                   "r = []\nfor _ in range(3):\n    r.append(a.read())\n    time.sleep_ms(200)\n"
                   "print(min(r) >= 0, max(r) <= 4095, max(r) - min(r) < 400, len(set(r)) > 1)");
    EXPECT_EQ(out, "True True True True\r\n");
    // A pin number the board does not know raises ValueError.
    EXPECT_NE(line().exec("from machine import Pin\nPin(99)").err.find("ValueError: invalid pin"),
              std::string::npos);
}

// Installing a package also installs its dependency, and each is reported with its own
// "Installing" and "Copying" lines. target changes the destination directory.
TEST_F(TestBoardTest, MipInstallsIntoLibLikeTheRealInstaller)
{
    boot();
    line().enter_raw();
    EXPECT_EQ(line().run("import mip\nmip.install('umqtt.robust')"),
              "Installing umqtt.robust (latest) from https://micropython.org/pi/v2 to /lib\r\n"
              "Copying: /lib/umqtt/robust.mpy\r\n"
              "Installing umqtt.simple (latest) from https://micropython.org/pi/v2 to /lib\r\n"
              "Copying: /lib/umqtt/simple.mpy\r\n"
              "Done\r\n");
    EXPECT_TRUE(QFile::exists(board().files_dir() + "/lib/umqtt/simple.mpy"));
    EXPECT_TRUE(QFile::exists(board().files_dir() + "/lib/umqtt/robust.mpy"));
    EXPECT_EQ(line().run("import mip\nmip.install('ssd1306', target='/drivers')"),
              "Installing ssd1306 (latest) from https://micropython.org/pi/v2 to /drivers\r\n"
              "Copying: /drivers/ssd1306.mpy\r\n"
              "Done\r\n");
    EXPECT_TRUE(QFile::exists(board().files_dir() + "/drivers/ssd1306.mpy"));
    // An unknown package prints a not-found line with the index URL it tried, and then the
    // partial-install warning.
    EXPECT_EQ(line().run("import mip\nmip.install('no-such-package')"),
              "Installing no-such-package (latest) from https://micropython.org/pi/v2 to /lib\r\n"
              "Package not found: https://micropython.org/pi/v2/package/6/no-such-package/latest.json\r\n"
              "Package may be partially installed\r\n");
}

// Without Wi-Fi the first line is still printed, but the download raises OSError -202. /lib is
// never created.
TEST_F(TestBoardTest, MipWithoutWifiFailsAtTheFirstDownload)
{
    TestBoardOptions options;
    options.mip_no_wifi = true;
    boot(options);
    line().enter_raw();
    const Line::Answer answer = line().exec("import mip\nmip.install('umqtt.simple')");
    EXPECT_EQ(answer.out, "Installing umqtt.simple (latest) from https://micropython.org/pi/v2 to /lib\r\n");
    EXPECT_EQ(answer.err.rfind("Traceback (most recent call last):\r\n", 0), 0u) << printable(answer.err);
    EXPECT_NE(answer.err.find("\r\nOSError: -202\r\n"), std::string::npos) << printable(answer.err);
    EXPECT_FALSE(QFileInfo::exists(board().files_dir() + "/lib"));
}

// After unplug the board is no longer running, and the host end of the line sees a hang-up.
TEST_F(TestBoardTest, UnplugHangsUpTheHostSide)
{
    boot();
    line().write("\r");
    line().read_until(">>> ");
    board().unplug();
    EXPECT_FALSE(board().running());
    pollfd pfd{line().fd(), POLLIN, 0};
    // poll must return within the answer timeout and report POLLHUP.
    ASSERT_EQ(::poll(&pfd, 1, ANSWER_TIMEOUT_MS), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP);
    char byte = 0;
    // A read returns 0 (end of file), a write fails with EIO, and the device path can no longer be
    // opened.
    EXPECT_EQ(::read(line().fd(), &byte, 1), 0);
    errno = 0;
    EXPECT_EQ(::write(line().fd(), "\r", 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::open(board().device_path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY), -1);
}

// An expression typed in the friendly REPL does not count as a program.
TEST_F(TestBoardTest, OnlyRawReplProgramsCount)
{
    boot();
    line().write("\r1+1\r");
    line().read_until("2\r\n>>> ");
    EXPECT_EQ(board().exec_count(), 0);
    line().enter_raw();
    // A run, a failing exec and a paste each count, giving 3. The paste's output comes through
    // follow().
    line().run("x = 1");
    line().exec("1/0");
    line().paste("print(x)\n");
    EXPECT_EQ(line().follow().out, "1\r\n");
    EXPECT_EQ(board().exec_count(), 3);
    // A fresh start counts from zero again; the flash keeps its files.
    line().run("open('/kept.txt', 'w').close()");
    // Stopping and restarting the board resets the count to zero, while a file written before the
    // restart is still on the flash.
    board().stop();
    board().start();
    EXPECT_EQ(board().exec_count(), 0);
    EXPECT_TRUE(QFile::exists(board().files_dir() + "/kept.txt"));
}

// Only a lower bound: a throttled line can never be faster than its baud rate, however fast the machine.
TEST_F(TestBoardTest, BaudRateThrottlesTheLine)
{
    TestBoardOptions options;
    // At 9600 baud with 10 bits per byte, 959 x's plus the echo and prompt come to about 970
    // bytes. That means a little over one second of transfer, so anything above 0.9 seconds
    // passes.
    options.baud = 9600; // 960 bytes per second
    boot(options);
    line().write("\r");
    line().read_until(">>> ");
    const auto started = std::chrono::steady_clock::now();
    line().write("print('x' * 959)\r");
    line().read_until(std::string(959, 'x') + "\r\n>>> ");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The echo and about 970 bytes of output at 960 bytes per second.
    EXPECT_GT(seconds, 0.9);
}

// input() prints its prompt right after "OK" and echoes what is typed.
TEST_F(TestBoardTest, InputReadsAnEchoedLineFromTheLineAndYieldsToCtrlC)
{
    boot();
    line().enter_raw();
    line().write("print('hello', input('name? '))\x04");
    EXPECT_EQ(line().read_until("name? "), "OKname? ");
    // 0x7f deletes the last typed character, and the board echoes it as "\b \b". The line
    // therefore reads "Ann".
    line().write("An\x7fnn\r");
    const Line::Answer answer = line().follow();
    EXPECT_EQ(answer.out, "An\b \bnn\r\nhello Ann\r\n");
    EXPECT_EQ(answer.err, "");

    // An input() that is still waiting for a line is ended by Ctrl-C with a KeyboardInterrupt.
    line().write("input()\x04");
    ASSERT_EQ(line().read_exact(2), "OK");
    ::usleep(200 * 1000);
    line().write("\x03");
    EXPECT_NE(line().follow().err.find("KeyboardInterrupt: \r\n"), std::string::npos);
}

TEST_F(TestBoardTest, LineEditorKeepsPrintableAsciiOnlyWhilePasteModeTakesEveryByte)
{
    // "a", Cyrillic "п" (2 bytes), an emoji (4 bytes), "b": typed one byte at a time, as a terminal
    // sends keys.
    const std::string typed = "a\xd0\xbf\xf0\x9f\x99\x82"
                              "b";
    boot();
    line().write("\r");
    line().read_until(">>> ");
    // The firmware's line editor drops every byte outside printable ASCII: no echo, not in the line.
    line().write("print('" + typed + "')\r");
    EXPECT_EQ(printable(line().read_until(">>> ")), printable("print('ab')\r\nab\r\n>>> "));
    // Paste mode stores and echoes every byte, so the line arrives whole.
    line().write("\x05");
    EXPECT_EQ(line().read_until("=== "), "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    line().write("print('" + typed + "')\x04");
    EXPECT_EQ(printable(line().read_until(">>> ")),
              printable("print('" + typed + "')\r\n" + typed + "\r\n>>> "));
    // A program's input() reads through the same line editor, where a line feed is dropped too and
    // only a carriage return ends the line.
    line().enter_raw();
    line().write("print(repr(input()))\x04");
    ASSERT_EQ(line().read_exact(2), "OK");
    // The non-ASCII bytes and the line feed are dropped, "c" is kept and the carriage return ends
    // the line, so input() returns 'abc'.
    line().write(typed + "\nc\r");
    EXPECT_EQ(printable(line().follow().out), printable("abc\r\n'abc'\r\n"));
}

// The child process lists its own open descriptors. Neither the pseudo-terminal multiplexer nor
// the board's device may appear in that list.
TEST_F(TestBoardTest, OtherChildrenOfTheTestProcessHoldNeitherSideOfTheLine)
{
    boot();
    FILE* child = ::popen("ls -l /proc/self/fd", "r");
    ASSERT_NE(child, nullptr);
    std::string fds;
    char buf[512];
    while (std::fgets(buf, sizeof buf, child) != nullptr) {
        fds += buf;
    }
    ::pclose(child);
    EXPECT_EQ(fds.find("/dev/ptmx"), std::string::npos) << fds;
    EXPECT_EQ(fds.find(board().device_path().toStdString()), std::string::npos) << fds;
}

// A window of 0 makes start() throw a runtime_error that carries the emulator's own message.
// Afterwards the board is not running.
TEST(TestBoardStart, ReportsWhyTheEmulatorCouldNotStart)
{
    TestBoardOptions options;
    options.window_bytes = 0; // the emulator refuses a window that cannot carry a byte
    TestBoard board(options);
    try {
        board.start();
        FAIL() << "start() returned";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("--window must be 1..65535"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(board.running());
}
