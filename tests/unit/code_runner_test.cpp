/*
 * Checks how CodeRunner turns a board's raw REPL replies into output callbacks, errors and
 * time-outs. Each test runs against a FakePort scripted with the bytes a board would answer. The
 * fixture's MicroPythonTransport enters the raw REPL once in SetUp. `accept` then scripts one
 * program exchange, and the runner reads the framed output through the transport. The collecting
 * handler keeps each call as its own piece, so tests can check how output was split as well as
 * what it said. A last test checks the literal program text that PackageService builds for mip.
 */
#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/transport_error.h"
#include "core/files/code_runner.h"
#include "core/files/package_service.h"
#include "support/fake_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

// A scripted board in the raw REPL; programs go out by the classic exchange.
class CodeRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts with the board already in the raw REPL, so each run begins at the raw
        // prompt.
        port.answer(protocol_bytes(ENTER_RAW_SEQUENCE), protocol_bytes(RAW_REPL_BANNER) + RAW_PROMPT);
        transport.enter_raw_repl(false);
    }

    // Accepts the next program; `answer` (cut at `cuts`) is what the board sends after "OK".
    void accept(const QByteArray& answer = {}, const QList<qsizetype>& cuts = {})
    {
        // Refusing the raw-paste request makes the runner fall back to sending the program and
        // then Ctrl-D.
        port.answer(protocol_bytes(RAW_PASTE_REQUEST), protocol_bytes(RAW_PASTE_REFUSED));
        port.answer(QByteArray(1, CTRL_D), "OK" + answer, cuts);
    }

    // The raw REPL frame: normal output, Ctrl-D, error output, Ctrl-D, then the prompt that ends
    // the run.
    static QByteArray finished(const QByteArray& out, const QByteArray& error = {})
    {
        return out + CTRL_D + error + CTRL_D + RAW_PROMPT;
    }

    test::FakePort port;
    // Short, so that "longer than the read time-out" takes a fraction of a second.
    MicroPythonTransport transport{port, 0.3};
    // The runner and the tests share this transport and its port, so bytes scripted on `port`
    // reach `runner`.
    CodeRunner runner{transport};
    QStringList pieces;
    CodeRunner::OutputHandler collect = [this](const QString& text) { pieces.append(text); };
};

TEST_F(CodeRunnerTest, CharacterSplitAcrossReadsIsHandedOutOnceWhole)
{
    // "aé" then "Жb": é = C3 A9 and Ж = D0 96, each cut between its two bytes.
    const QByteArray out = "a\xC3\xA9\xD0\x96"
                           "b";
    // The offsets count the two bytes of "OK". The reads are "OKa\xC3", then "\xA9\xD0", then
    // "\x96b…". The runner holds back each trailing lead byte until its partner arrives, giving
    // "a", "é", "Жb".
    accept(finished(out), {2 + 2, 2 + 4});
    runner.run(u"print('x')"_s, collect);
    EXPECT_EQ(pieces, (QStringList{u"a"_s, u"é"_s, u"Жb"_s}));
}

TEST_F(CodeRunnerTest, IncompleteCharacterAtTheVeryEndIsDropped)
{
    // The last two bytes start a character that never completes, so nothing after "ok" may be
    // handed out.
    accept(finished("ok\xE2\x82"));
    runner.run(u"x"_s, collect);
    EXPECT_EQ(pieces.join(QString()), u"ok"_s);
}

TEST_F(CodeRunnerTest, SilentProgramThatEndsCallsNoHandler)
{
    accept(finished({}));
    runner.run(u"pass"_s, collect);
    EXPECT_TRUE(pieces.isEmpty());
}

TEST_F(CodeRunnerTest, TracebackIsHandedOutAfterALineFeedThenRaised)
{
    const QByteArray traceback = "Traceback (most recent call last):\r\n"
                                 "  File \"<stdin>\", line 1, in <module>\r\n"
                                 "ZeroDivisionError: divide by zero\r\n";
    // The error half of the frame carries the traceback; its last line becomes the exception
    // message.
    accept(finished("before\r\n", traceback));
    try {
        runner.run(u"print('before'); 1/0"_s, collect);
        FAIL() << "the exception was not raised";
    } catch (const MicroPythonError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), u"ZeroDivisionError: divide by zero"_s);
    }
    // The error text comes as its own piece, preceded by a line feed.
    EXPECT_EQ(pieces, (QStringList{u"before\r\n"_s, u"\n"_s + QString::fromUtf8(traceback)}));
}

TEST_F(CodeRunnerTest, ProgramSilentLongerThanTheReadTimeoutStillEnds)
{
    accept();
    // The board answers from another thread while `run` blocks on this one, waiting across several
    // empty reads.
    std::thread board([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900)); // three read time-outs of silence
        port.feed(finished("done\r\n"));
    });
    EXPECT_NO_THROW(runner.run(u"import time; time.sleep(1); print('done')"_s, collect));
    board.join();
    EXPECT_EQ(pieces.join(QString()), u"done\r\n"_s);
}

TEST_F(CodeRunnerTest, TimeoutAskedForEndsASilentRunWithoutExtraOutput)
{
    accept("partial");
    // With a 0.2 s limit and no end frame, the run throws; only what had arrived before the limit
    // reaches the handler.
    EXPECT_THROW(runner.run(u"x"_s, collect, 0.2), TransportError);
    EXPECT_EQ(pieces, (QStringList{u"partial"_s}));
}

TEST_F(CodeRunnerTest, AbortEndsARunThatWaitsWithoutLimit)
{
    std::atomic<bool> abort{false};
    // A second transport over the same port, given a predicate that the helper thread flips to
    // true.
    MicroPythonTransport aborting(port, 0.3, [&abort] { return abort.load(); });
    port.answer(protocol_bytes(ENTER_RAW_SEQUENCE), protocol_bytes(RAW_REPL_BANNER) + RAW_PROMPT);
    // This transport must enter the raw REPL itself; the fixture's SetUp only did so for
    // `transport`.
    aborting.enter_raw_repl(false);
    CodeRunner aborting_runner(aborting);
    accept();
    std::thread user([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        abort = true;
    });
    try {
        // With no time-out given, only the abort predicate can end this run.
        aborting_runner.run(u"while True: pass"_s, collect);
        ADD_FAILURE() << "the run did not end";
    } catch (const TransportError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), u"Операция прервана"_s);
    }
    user.join();
}

TEST_F(CodeRunnerTest, StopWritesCtrlC)
{
    // Only the bytes written after this point are compared.
    const qsizetype before = port.written().size();
    runner.stop();
    EXPECT_EQ(port.written().mid(before), QByteArray(1, CTRL_C));
}

TEST(PackageServiceProgram, NamesAndTargetsAreLiterals)
{
    EXPECT_EQ(PackageService::install_program(u"umqtt.simple"_s),
              u"import mip\nmip.install('umqtt.simple')\n"_s);
    EXPECT_EQ(PackageService::install_program(u"github:org/repo"_s, u"/lib"_s),
              u"import mip\nmip.install('github:org/repo', target='/lib')\n"_s);
    // A name containing a quote and a newline is written as a double-quoted literal with the
    // newline escaped, so it stays one string argument.
    EXPECT_EQ(PackageService::install_program(u"it's')\nimport os"_s),
              u"import mip\nmip.install(\"it's')\\nimport os\")\n"_s);
}

} // namespace
} // namespace tavelo
