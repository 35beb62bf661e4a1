/*
 * Checks the serial transport that drives a board's raw REPL against a FakePort. Its answer()
 * rules pair a written trigger with the bytes sent back, optionally split into several reads at
 * given offsets. RawSession enters the raw REPL and clears the write log, so each test sees only
 * its own exchange; script_paste lays out a whole raw-paste exchange. The tests cover entering and
 * leaving, raw-paste and its fallbacks, time-outs, abort, port failure, and the two read steps
 * reached through ReadStepTransport. Errors are compared by their translated text via message_of,
 * and pending_rules confirms that every scripted reply was used.
 */
#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/serial_port_error.h"
#include "core/board/transport_error.h"
#include "core/files/bytes_literal.h"
#include "support/error_message.h"
#include "support/fake_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tavelo;
using tavelo::test::FakePort;

namespace {

// The banner and prompt the board prints on entering the raw REPL. Entering waits for this whole
// sequence, not just its start.
const QByteArray READY = QByteArray("raw REPL; CTRL-B to exit\r\n>");
// The host's raw-paste request. As the tests script it, the board replies with 'R' and a status
// byte: either 1 followed by the window increment, or 0 for a refusal.
const QByteArray PASTE_REQUEST = QByteArray("\x05\x41\x01");
// A single 0x04 byte. It is both the host's end of data and the board's marker between
// confirmation, output and error output.
const QByteArray EOT = QByteArray(1, '\x04');

// Builds the board's raw-paste grant: 'R', status 1, then the increment as two little-endian
// bytes. For example, window_of(128) gives R, 0x01, 0x80, 0x00, the same four bytes the ReadExact
// test reads back.
QByteArray window_of(int increment)
{
    return QByteArray("R\x01", 2) + char(increment & 0xFF) + char((increment >> 8) & 0xFF);
}

// What the board sends after the host's end of data: the compile confirmation, then the answer.
QByteArray answer_of(const QByteArray& out, const QByteArray& err = {})
{
    // With out "1\r\n" and no error, this gives 0x04, "1\r\n", 0x04, 0x04, '>'. That is the
    // confirmation, the output and its end, an empty error output and its end, and then the
    // prompt.
    return EOT + out + EOT + err + EOT + '>';
}

using tavelo::test::message_of;

// A transport already in the raw REPL on a scripted port, with what entering wrote cleared.
struct RawSession
{
    explicit RawSession(double read_timeout_s = 5.0, MicroPythonTransport::AbortPredicate abort = {})
        : transport(port, read_timeout_s, std::move(abort))
    {
        // Only the entry request needs a reply; the interrupt bytes written before it go
        // unanswered.
        port.answer("\r\x01", READY);
        // false skips the soft reset, so only the banner is awaited, not a reboot.
        transport.enter_raw_repl(false);
        // Clears everything entering wrote, so each test compares only the bytes written by its
        // own calls.
        port.take_written();
    }

    // Scripts one raw-paste exchange: the board's window increment, one 0x01 per full window of
    // code consumed, and the answer to the end of data.
    void script_paste(const QByteArray& code, int increment, const QByteArray& answer,
                      const QList<qsizetype>& answer_cuts = {})
    {
        port.answer(PASTE_REQUEST, window_of(increment));
        // One acknowledgement per complete window. For 40 bytes with increment 16, the triggers
        // are bytes 0–15 and 16–31, and the last 8 bytes need none.
        for (qsizetype at = 0; at + increment <= code.size(); at += increment) {
            port.answer(code.mid(at, increment), QByteArray(1, '\x01'));
        }
        // The answer is tied to the end-of-data write, so it comes only after all the code has
        // gone out; answer_cuts split it into separate reads.
        port.answer(EOT, answer, answer_cuts);
    }

    // Declared before transport, so the port is constructed first and is already there when the
    // transport's constructor receives it.
    FakePort port;
    MicroPythonTransport transport;
};

// Exposes the read steps so their framing can be checked on their own.
class ReadStepTransport : public MicroPythonTransport
{
public:
    using MicroPythonTransport::_read_exact;
    using MicroPythonTransport::_read_until;
    using MicroPythonTransport::MicroPythonTransport;
};

// --- message forms -----------------------------------------------------------------------------

TEST(BytesLiteral, WritesBytesLikeAPythonBytesRepr)
{
    // Python's repr rule applies here. Single quotes are the default, and double quotes are used
    // when the bytes hold a single quote and no double quote. Inside single quotes only the single
    // quote is escaped. A backslash is doubled, a tab becomes \t, and bytes outside printable
    // ASCII become \xNN.
    const struct
    {
        QByteArray bytes;
        const char* literal;
    } cases[] = {
        {QByteArray(), "b''"},
        {EOT, "b'\\x04'"},
        {READY, "b'raw REPL; CTRL-B to exit\\r\\n>'"},
        {QByteArray("it's"), "b\"it's\""},
        {QByteArray("it's \"q\""), "b'it\\'s \"q\"'"},
        {QByteArray("\""), "b'\"'"},
        {QByteArray("a\\b\tc"), "b'a\\\\b\\tc'"},
        {QByteArray("\x00\x1f\x7f\x80\xff", 5), "b'\\x00\\x1f\\x7f\\x80\\xff'"},
        {QByteArray("R\x00", 2), "b'R\\x00'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytes_literal(c.bytes), QString::fromLatin1(c.literal)) << c.literal;
    }
}

// message() is the last line with non-blank content, trimmed, so "KeyboardInterrupt: " loses its
// space. With no such line it falls back to a catalogue text. traceback() keeps the output as
// received, blank lines included.
TEST(MicroPythonErrorMessage, IsTheLastNonBlankLineOfTheTraceback)
{
    const struct
    {
        QByteArray error_output;
        const char* message;
    } cases[] = {
        {"Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
         "ValueError: bad value\r\n",
         "ValueError: bad value"},
        {"Traceback (most recent call last):\r\nOSError: [Errno 2] ENOENT\r\n\r\n  \r\n\n",
         "OSError: [Errno 2] ENOENT"},
        {"KeyboardInterrupt: ", "KeyboardInterrupt:"},
        {" \r\n\t\n", "Ошибка выполнения на плате"},
    };
    for (const auto& c : cases) {
        const MicroPythonError error(c.error_output);
        EXPECT_EQ(tavelo::tr(error.message()), QString::fromUtf8(c.message));
        EXPECT_EQ(error.traceback(), QString::fromUtf8(c.error_output));
    }
}

TEST(MicroPythonErrorMessage, ReplacesInvalidUtf8)
{
    // The output is decoded with replacement, so 0xff comes out as U+FFFD in both the traceback
    // and the message.
    const MicroPythonError error(QByteArray("NameError: \xff\r\n"));
    EXPECT_EQ(error.traceback(), QString::fromUtf8("NameError: \xEF\xBF\xBD\r\n"));
    EXPECT_EQ(tavelo::tr(error.message()), QString::fromUtf8("NameError: \xEF\xBF\xBD"));
}

// --- entering and leaving the raw REPL ------------------------------------------------------------

TEST(EnterRawRepl, InterruptsDiscardsAndFindsTheBannerSplitAnywhere)
{
    // The friendly REPL answers the carriage return before the raw banner appears.
    const QByteArray reply = QByteArray("\r\n>>> ") + READY;
    // Every cut from 1 to the last byte splits the reply into two reads. The banner search must
    // therefore span a read boundary wherever it falls, including inside the banner itself.
    for (qsizetype cut = 1; cut < reply.size(); ++cut) {
        FakePort port;
        // The interrupt is answered with a traceback and the friendly prompt. Entering must
        // discard this, not take it as the reply to its entry request.
        port.answer("\r\x03\x03", "Traceback...\r\nKeyboardInterrupt: \r\n>>> ");
        port.answer("\r\x01", reply, {cut});
        MicroPythonTransport transport(port, 5.0);
        ASSERT_FALSE(transport.in_raw_repl());
        transport.enter_raw_repl(false);
        EXPECT_TRUE(transport.in_raw_repl());
        EXPECT_EQ(port.written(), QByteArray("\r\x03\x03\r\x01")) << "cut " << cut;
        EXPECT_EQ(port.reset_count(), 1);
        EXPECT_EQ(port.discarded(), QByteArray("Traceback...\r\nKeyboardInterrupt: \r\n>>> "))
            << "the interrupt report was discarded";
    }
}

TEST(EnterRawRepl, SoftResetRestartsInsideTheRawRepl)
{
    FakePort port;
    port.answer("\r\x01", READY);
    // With the soft reset, "OK", the reboot notice and the new banner arrive in three reads (cuts
    // at 3 and 15). Entering ends only once that second banner is consumed, which a count of zero
    // pending rules confirms.
    port.answer(EOT, QByteArray("OK\r\nMPY: soft reboot\r\n") + READY, {3, 15});
    MicroPythonTransport transport(port, 5.0);
    transport.enter_raw_repl();
    EXPECT_TRUE(transport.in_raw_repl());
    EXPECT_EQ(port.written(), QByteArray("\r\x03\x03\r\x01\x04"));
    EXPECT_EQ(port.pending_rules(), 0);
}

TEST(EnterRawRepl, DropsBytesLeftFromAnEarlierExchange)
{
    RawSession session;
    // A second banner arrives with the first and stays in the push-back buffer; had entering again
    // served it, the real banner would be left over to confuse the next exchange.
    session.port.answer("\r\x01", READY + READY + "x");
    session.transport.enter_raw_repl(false);
    session.port.answer("\r\x01", READY);
    session.transport.enter_raw_repl(false);
    // The exec succeeds only if nothing stale remains in front of the raw-paste grant.
    session.script_paste("x=1", 128, answer_of("ok"));
    EXPECT_EQ(session.transport.exec("x=1"), QByteArray("ok"));
}

TEST(ExitRawRepl, SendsCtrlBAndWaitsForNothing)
{
    RawSession session;
    // Leaving writes its request and returns without reading, so no reply is scripted; interrupt
    // and soft_reset likewise write one byte each.
    session.transport.exit_raw_repl();
    EXPECT_FALSE(session.transport.in_raw_repl());
    EXPECT_EQ(session.port.take_written(), QByteArray("\r\x02"));
    session.transport.interrupt();
    EXPECT_EQ(session.port.take_written(), QByteArray("\x03"));
    session.transport.soft_reset();
    EXPECT_EQ(session.port.take_written(), QByteArray("\x04"));
}

TEST(Exec, OutsideTheRawReplFailsWithoutWriting)
{
    FakePort port;
    MicroPythonTransport transport(port, 5.0);
    // exec checks the raw-REPL state before any write, both on a fresh transport and after
    // exit_raw_repl has cleared it.
    EXPECT_EQ(message_of<TransportError>([&] { transport.exec("print(1)"); }),
              QString::fromUtf8("exec() требует raw REPL — вызовите enter_raw_repl()"));
    EXPECT_TRUE(port.written().isEmpty());

    RawSession session;
    session.transport.exit_raw_repl();
    // Drops what exit_raw_repl wrote, so the emptiness check below covers only exec.
    session.port.take_written();
    EXPECT_THROW(session.transport.exec("print(1)"), TransportError);
    EXPECT_TRUE(session.port.written().isEmpty());
}

// --- raw-paste ---------------------------------------------------------------------------------

TEST(RawPaste, ExchangeSurvivesEverySplitOfTheBoardsReplies)
{
    RawSession session;
    const QByteArray code = "print(1)";
    const QByteArray window = window_of(128);
    const QByteArray answer = answer_of("1\r\n");
    // Each reply split at every position, and both replies whole or one byte per read.
    using Cuts = QList<qsizetype>;
    // Pairs of cut lists, one for the grant and one for the answer. One session serves every
    // round, so each round must leave no unused rule or leftover byte behind for the next.
    std::vector<std::pair<Cuts, Cuts>> splits;
    for (qsizetype cut = 1; cut < window.size(); ++cut) {
        splits.push_back({Cuts{cut}, Cuts{}});
    }
    for (qsizetype cut = 1; cut < answer.size(); ++cut) {
        splits.push_back({Cuts{}, Cuts{cut}});
    }
    QList<qsizetype> every_byte;
    for (qsizetype cut = 1; cut < answer.size(); ++cut) {
        every_byte.append(cut);
    }
    // The grant one byte per read and the answer one byte per read, the finest split possible.
    splits.push_back({Cuts{1, 2, 3}, every_byte});
    for (const auto& [window_cuts, answer_cuts] : splits) {
        session.port.answer(PASTE_REQUEST, window, window_cuts);
        session.port.answer(EOT, answer, answer_cuts);
        EXPECT_EQ(session.transport.exec(code), QByteArray("1\r\n"));
        EXPECT_EQ(session.port.take_written(), PASTE_REQUEST + code + EOT);
        // ASSERT stops at the first round that left a rule unused, since later rounds would then
        // receive the wrong replies.
        ASSERT_EQ(session.port.pending_rules(), 0);
    }
}

TEST(RawPaste, TracebackSplitAnywhereBecomesMicroPythonError)
{
    RawSession session;
    const QByteArray traceback = "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1\r\n"
                                 "ZeroDivisionError: divide by zero\r\n";
    const QByteArray answer = answer_of("partial\r\n", traceback);
    for (qsizetype cut = 0; cut < answer.size(); ++cut) {
        // A second cut seven bytes after the first gives up to three reads. As the first cut
        // moves, the boundaries sweep across the output, the markers and the traceback.
        session.script_paste("1/0", 128, answer, {cut, cut + 7});
        try {
            session.transport.exec("1/0");
            ADD_FAILURE() << "no MicroPythonError at cut " << cut;
        } catch (const MicroPythonError& error) {
            EXPECT_EQ(tavelo::tr(error.message()), "ZeroDivisionError: divide by zero");
            EXPECT_EQ(error.traceback(), QString::fromUtf8(traceback));
        }
        ASSERT_EQ(session.port.pending_rules(), 0);
    }
    // The failed exchange consumed the prompt: the next one starts clean.
    session.script_paste("2", 128, answer_of("2"));
    EXPECT_EQ(session.transport.exec("2"), QByteArray("2"));
}

TEST(RawPaste, StreamsStandardOutputPieceByPieceAsItArrives)
{
    RawSession session;
    const QByteArray answer = answer_of("ab\r\ncd\r\nef");
    // Reads: confirmation, "ab\r\n", "cd\r", "\nef" with both markers and the prompt.
    session.script_paste("code", 128, answer, {1, 5, 8});
    QList<QByteArray> pieces;
    const QByteArray returned =
        session.transport.exec("code", [&](const QByteArray& piece) { pieces.append(piece); });
    // With a one-byte marker nothing is held back, so each read's output goes out whole, even a
    // piece ending in '\r'.
    EXPECT_EQ(pieces, (QList<QByteArray>{"ab\r\n", "cd\r", "\nef"}));
    EXPECT_TRUE(returned.isEmpty()) << "streamed output is handed over, not kept";
}

TEST(RawPaste, StreamedOutputNeverContainsAMarkerWhateverTheSplit)
{
    RawSession session;
    // The '>' inside the output must not be taken for the prompt. At every cut, no marker byte and
    // no empty piece may reach the handler.
    const QByteArray answer = answer_of("x>y\r\n", "");
    for (qsizetype cut = 1; cut < answer.size(); ++cut) {
        session.script_paste("p", 128, answer, {cut});
        QByteArray streamed;
        session.transport.exec("p", [&](const QByteArray& piece) {
            EXPECT_FALSE(piece.isEmpty());
            streamed += piece;
        });
        EXPECT_EQ(streamed, QByteArray("x>y\r\n")) << "cut " << cut;
    }
}

TEST(RawPaste, WaitsForTheWindowAndEndsWithEndOfData)
{
    const QByteArray exact = QByteArray(32, 'a'); // two full windows
    // 40 bytes against a 16-byte window: two acknowledgements, then the last 8 bytes are sent
    // without waiting.
    const QByteArray longer = QByteArray(16, 'b') + QByteArray(16, 'c') + QByteArray(8, 'd');
    // A window above 255 needs the increment's high byte: 300 is 0x2c 0x01.
    QByteArray wide;
    // 700 bytes with increment 300 need acknowledgements after bytes 300 and 600, and the last 100
    // go out without one.
    for (int i = 0; i < 700; ++i) {
        wide += char('a' + i % 26);
    }
    const std::pair<QByteArray, int> cases[] = {{exact, 16}, {longer, 16}, {wide, 300}};
    for (const auto& [code, increment] : cases) {
        RawSession session;
        session.script_paste(code, increment, answer_of("done"));
        EXPECT_EQ(session.transport.exec(code), QByteArray("done"));
        // Had the code gone out before the board granted more window, the triggers would not have
        // matched and the exchange would have timed out.
        EXPECT_EQ(session.port.take_written(), PASTE_REQUEST + code + EOT);
    }
}

// A 0x04 from the board in place of an acknowledgement ends the transfer. The host replies with
// its own 0x04, sends no more code, and reads the error that follows.
TEST(RawPaste, EarlyEndFromTheBoardIsAcknowledgedAndStopsTheTransfer)
{
    const QByteArray code = QByteArray(40, 'x');
    const QByteArray traceback = "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1\r\n"
                                 "SyntaxError: invalid syntax\r\n";
    // The board stops reception once the window is used up, or while window is still left.
    for (const int increment : {16, 32}) {
        RawSession session;
        session.port.answer(PASTE_REQUEST, window_of(increment));
        // The early end is triggered by the first increment's worth of code, so the written bytes
        // must stop there rather than reach all 40.
        session.port.answer(code.left(increment), EOT);
        session.port.answer(EOT, EOT + traceback + EOT + '>');
        EXPECT_EQ(message_of<MicroPythonError>([&] { session.transport.exec(code); }),
                  "SyntaxError: invalid syntax");
        EXPECT_EQ(session.port.take_written(), PASTE_REQUEST + code.left(increment) + EOT);
    }
}

TEST(RawPaste, RefusalFallsBackToTheClassicExchangeAndIsAskedAgain)
{
    RawSession session(0.3);
    const QString code = QString::fromUtf8("print('й')");
    // The classic exchange: code, 0x04, "OK", then the same answer framing.
    session.port.answer(PASTE_REQUEST, QByteArray("R\x00", 2));
    // Cuts at 1 and 3 split inside "OK" and inside the two-byte UTF-8 letter, which must still
    // come back intact.
    session.port.answer(EOT, "OK" + QByteArray("й\r\n") + EOT + EOT + '>', {1, 3});
    EXPECT_EQ(session.transport.exec(code), QByteArray("й\r\n"));
    // The code goes out as UTF-8. After a refusal the writes are only the request, the code and
    // the end of data.
    EXPECT_EQ(session.port.take_written(), PASTE_REQUEST + code.toUtf8() + EOT);
    // A refusal is not remembered: the next exec asks for raw-paste again.
    session.script_paste("1", 128, answer_of("1"));
    EXPECT_EQ(session.transport.exec("1"), QByteArray("1"));
    EXPECT_TRUE(session.port.take_written().startsWith(PASTE_REQUEST));
}

TEST(RawPaste, FirmwareWithoutRawPasteAnswersWithItsBannerAndIsNeverAskedAgain)
{
    // Firmware before raw-paste existed takes the request as input: its Ctrl-A re-enters the raw
    // REPL, which prints the banner and prompt again. Split anywhere, the whole of it is consumed.
    for (const qsizetype cut : {1, 2, 3, 20, 26}) {
        RawSession session(0.3);
        session.port.answer(PASTE_REQUEST, READY, {cut});
        session.port.answer(EOT, "OK" + QByteArray("1\r\n") + EOT + EOT + '>');
        EXPECT_EQ(session.transport.exec("print(1)"), QByteArray("1\r\n")) << cut;
        EXPECT_EQ(session.port.take_written(), PASTE_REQUEST + "print(1)" + EOT);
        // Not asked again on this connection: the next exec goes straight to the classic exchange.
        session.port.answer(EOT, "OK" + QByteArray("2\r\n") + EOT + EOT + '>');
        EXPECT_EQ(session.transport.exec("print(2)"), QByteArray("2\r\n"));
        EXPECT_EQ(session.port.take_written(), QByteArray("print(2)") + EOT);
    }
}

TEST(ClassicExchange, UnconfirmedCodeIsATransportError)
{
    RawSession session;
    // After a refusal, the reply to the end of data must start with "OK". "No" instead is a
    // protocol failure, quoted as a bytes literal.
    session.port.answer(PASTE_REQUEST, QByteArray("R\x00", 2));
    session.port.answer(EOT, "No");
    EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec("x"); }),
              QString::fromUtf8("Плата не подтвердила приём кода (ожидали OK, получили b'No')"));
}

// --- time-outs, abort, port failure --------------------------------------------------------------

TEST(Timeouts, NameWhatWasAwaitedAndWhatCame)
{
    {
        FakePort port;
        // The friendly prompt comes back instead of the banner, so entering times out, quotes what
        // it got, and leaves the transport outside the raw REPL.
        port.answer("\r\x01", "\r\n>>> ");
        MicroPythonTransport transport(port, 0.05);
        EXPECT_EQ(message_of<TransportError>([&] { transport.enter_raw_repl(false); }),
                  QString::fromUtf8(
                      "Таймаут ожидания b'raw REPL; CTRL-B to exit\\r\\n>'. Получено: b'\\r\\n>>> '"));
        EXPECT_FALSE(transport.in_raw_repl());
    }
    {
        RawSession session(0.05);
        // Only one of the grant's two header bytes arrives, so the exact read reports its
        // shortfall.
        session.port.answer(PASTE_REQUEST, "R");
        EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec("x"); }),
                  QString::fromUtf8("Таймаут: ожидали 2 байт, получили b'R'"));
    }
    for (const bool streamed : {false, true}) {
        // Only the last 120 bytes of what came are shown, also when the output went to a handler.
        RawSession session(0.05);
        // 200 bytes follow the confirmation with no end marker. The message shows only the last
        // 120 (the run of 'b'), whether or not the handler already received all 200.
        session.script_paste("x", 128, EOT + QByteArray(80, 'a') + QByteArray(120, 'b'));
        QByteArray handed;
        const MicroPythonTransport::OutputHandler handler = [&handed](const QByteArray& piece) {
            handed += piece;
        };
        EXPECT_EQ(
            message_of<TransportError>([&] { session.transport.exec("x", streamed ? handler : nullptr); }),
            QString::fromUtf8("Таймаут ожидания b'\\x04'. Получено: b'") + QString(120, 'b') + "'")
            << (streamed ? "streamed" : "kept");
        EXPECT_EQ(handed.size(), streamed ? 200 : 0);
    }
}

TEST(Timeouts, RawPasteWindowWaitGivesUpAfterTheReadTimeout)
{
    // The first 16 bytes go out under the grant. With no further acknowledgement, the wait ends
    // after the 0.05 s read timeout, reporting 16 of 40 sent.
    RawSession session(0.05);
    session.port.answer(PASTE_REQUEST, window_of(16));
    EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec(QByteArray(40, 'x')); }),
              QString::fromUtf8("Таймаут ожидания окна raw-paste: передано 16 из 40 байт"));
}

TEST(Timeouts, ExecTimeoutReplacesTheReadTimeoutForTheOutput)
{
    RawSession session(5.0);
    session.script_paste("x", 128, EOT + QByteArray("working"));
    // The third argument, 0.05 s, bounds the wait for output even though the session's read
    // timeout is 5 s.
    EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec("x", {}, 0.05); }),
              QString::fromUtf8("Таймаут ожидания b'\\x04'. Получено: b'working'"));
}

TEST(Timeouts, RestartOnEveryByteSoAChattyProgramIsNeverCutOff)
{
    // 25 bytes 60 ms apart take 1.5 s, well past the 0.6 s inactivity time-out.
    RawSession session(0.6);
    // Only the confirmation is scripted; the output and final markers come from the thread below.
    session.script_paste("loop", 128, EOT);
    std::thread board([&] {
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            session.port.feed(".");
        }
        session.port.feed(EOT + EOT + '>');
    });
    const QByteArray output = session.transport.exec("loop");
    board.join();
    EXPECT_EQ(output, QByteArray(25, '.'));
}

TEST(Timeouts, NoTimeoutWaitsForASilentProgram)
{
    RawSession session(0.05);
    session.script_paste("sleep", 128, EOT);
    std::thread board([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        session.port.feed(QByteArray("woke") + EOT + EOT + '>');
    });
    QByteArray streamed;
    // NO_TIMEOUT_S lets exec wait 400 ms for the first output even though the read timeout is 0.05
    // s.
    session.transport.exec(
        "sleep", [&](const QByteArray& piece) { streamed += piece; }, NO_TIMEOUT_S);
    board.join();
    EXPECT_EQ(streamed, QByteArray("woke"));
}

TEST(Abort, EndsTheExchangeAtTheNextReadStep)
{
    std::atomic<bool> abort{false};
    RawSession session(5.0, [&] { return abort.load(); });
    // The abort is set before exec, so the first read step ends the exchange even though the grant
    // reply is scripted.
    abort = true;
    session.port.answer(PASTE_REQUEST, window_of(128));
    EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec("x"); }),
              QString::fromUtf8("Операция прервана"));
}

TEST(Abort, StopsAWaitForOutputAndAWaitForWindow)
{
    // Set from another thread while the transport waits with a long time-out: without the abort
    // check inside the waits, these would end with a time-out message instead.
    for (const bool waiting_for_window : {false, true}) {
        std::atomic<bool> abort{false};
        // A 30 s read timeout together with NO_TIMEOUT_S leaves the abort as the only thing that
        // can end the wait within the test.
        RawSession session(30.0, [&] { return abort.load(); });
        if (waiting_for_window) {
            session.port.answer(PASTE_REQUEST, window_of(16));
        } else {
            session.script_paste("x", 128, EOT + QByteArray("running"));
        }
        std::thread gui([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            abort = true;
        });
        // 40 bytes against a 16-byte grant leave the transport waiting for a window that never
        // comes. "x", with only its confirmation scripted, leaves it waiting for output.
        const QByteArray code = waiting_for_window ? QByteArray(40, 'x') : QByteArray("x");
        EXPECT_EQ(message_of<TransportError>([&] { session.transport.exec(code, {}, NO_TIMEOUT_S); }),
                  QString::fromUtf8("Операция прервана"));
        gui.join();
    }
}

// SerialPortError reaches the caller as its own type, not wrapped in TransportError. This holds
// whether the port fails at the end of data, midway through the code, or already at the first
// exchange.
TEST(PortFailure, PassesThroughUnchangedDuringAnyRead)
{
    {
        RawSession session;
        session.port.answer(PASTE_REQUEST, window_of(128));
        session.port.unplug_on(EOT);
        EXPECT_THROW(session.transport.exec("x"), SerialPortError);
    }
    {
        RawSession session;
        session.port.answer(PASTE_REQUEST, window_of(16));
        session.port.unplug_on(QByteArray(16, 'x'));
        EXPECT_THROW(session.transport.exec(QByteArray(40, 'x')), SerialPortError);
    }
    {
        RawSession session;
        session.port.unplug();
        EXPECT_THROW(session.transport.exec("x"), SerialPortError);
    }
}

TEST(QuietDtrRts, DrivesBothLinesInactiveRtsFirstAndToleratesAPortWithout)
{
    FakePort port;
    MicroPythonTransport::quiet_dtr_rts(port);
    EXPECT_EQ(port.dtr(), false);
    EXPECT_EQ(port.rts(), false);
    // RTS alone asserted pulls an ESP32's EN low through the auto-reset circuit, DTR alone only holds
    // IO0: RTS must go first.
    EXPECT_EQ(port.modem_calls(), QList<QString>({QStringLiteral("rts=0"), QStringLiteral("dtr=0")}));

    FakePort without_lines;
    // A port whose modem-line calls fail must not make quiet_dtr_rts throw.
    without_lines.set_modem_lines_fail(true);
    EXPECT_NO_THROW(MicroPythonTransport::quiet_dtr_rts(without_lines));
}

// --- the read steps on their own ------------------------------------------------------------------

TEST(ReadUntil, MultiByteMarkerIsFoundAcrossReadsAndNeverHandedOut)
{
    // The stream holds the false starts "EN" and "END" before "END!". Every pair of cuts splits it
    // into three reads, so partial markers straddle read boundaries at every position.
    const QByteArray stream = "abEN-ENDxEND!tail";
    const QByteArray marker = "END!";
    for (qsizetype first = 1; first < stream.size(); ++first) {
        for (qsizetype second = first + 1; second < stream.size(); ++second) {
            FakePort port;
            port.feed(stream, {first, second});
            ReadStepTransport transport(port, 1.0);
            QByteArray handed;
            const QByteArray result =
                transport._read_until(marker, std::nullopt, [&](const QByteArray& piece) {
                    EXPECT_FALSE(piece.isEmpty());
                    handed += piece;
                });
            EXPECT_EQ(result, marker);
            // Everything before the marker reaches the handler, including the false starts once
            // they prove not to be the marker.
            EXPECT_EQ(handed, QByteArray("abEN-ENDx")) << first << "," << second;
            // Bytes after the marker come back through the next read step.
            EXPECT_EQ(transport._read_exact(4), QByteArray("tail"));
        }
    }
}

TEST(ReadUntil, HoldsBackOnlyWhatCouldStartTheMarker)
{
    FakePort port;
    ReadStepTransport transport(port, 1.0);
    QList<QByteArray> pieces;
    std::thread board([&] {
        port.feed("abcEN");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // This part arrives 50 ms later, so the first read ends with the marker incomplete and the
        // pieces handed out before and after are checked separately.
        port.feed("D!");
    });
    transport._read_until("END!", std::nullopt, [&](const QByteArray& piece) { pieces.append(piece); });
    board.join();
    EXPECT_EQ(pieces, (QList<QByteArray>{"ab", "c"}));
}

TEST(ReadUntil, WithoutHandlerReturnsEverythingUpToAndWithTheMarker)
{
    FakePort port;
    // Cuts at 2 and 5 give the reads "on", "e", 0x04, "t", and "wo", 0x04. The byte after the
    // first marker must be kept and served to the second call.
    port.feed("one\x04two\x04", {2, 5});
    ReadStepTransport transport(port, 1.0);
    EXPECT_EQ(transport._read_until(EOT), QByteArray("one\x04"));
    EXPECT_EQ(transport._read_until(EOT), QByteArray("two\x04"));
}

TEST(ReadExact, KeepsSurplusBytesForTheNextStep)
{
    FakePort port;
    // The 8 bytes are a grant for window 128 followed by "rest". Each exact read takes only its
    // count and leaves the surplus buffered. The last read stops at the marker 't' and returns it
    // with the bytes before it.
    port.feed(QByteArray("R\x01\x80\x00rest", 8));
    ReadStepTransport transport(port, 1.0);
    EXPECT_EQ(transport._read_exact(2), QByteArray("R\x01"));
    EXPECT_EQ(transport._read_exact(2), QByteArray("\x80\x00", 2));
    EXPECT_EQ(transport._read_until("t"), QByteArray("rest"));
}

} // namespace
