// The transport through the real SerialPort, talking to the MicroPython test board on a pty.
#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/board/transport_error.h"
#include "support/error_message.h"
#include "support/flag_wait.h"
#include "support/test_board.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;

namespace {

// A started board, the port opened on it the way the worker opens it, and a transport in the raw
// REPL.
class BoardSession
{
public:
    explicit BoardSession(TestBoardOptions options = {}) : board(options)
    {
        board.start();
        port = std::make_unique<SerialPort>(board.device_path(), 115200);
        MicroPythonTransport::quiet_dtr_rts(*port);
        transport = std::make_unique<MicroPythonTransport>(*port, 10.0);
        transport->enter_raw_repl(false);
    }

    TestBoard board;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<MicroPythonTransport> transport;
};

using tavelo::test::message_of;

// A program that prints "started" and then runs until something outside stops it.
const char* const ENDLESS_PROGRAM = "import time\n"
                                    "print('started')\n"
                                    "while True:\n"
                                    "    time.sleep_ms(10)\n";

// Output arrives in pieces cut anywhere, so the word is looked for in all that came so far.
bool saw_started(QByteArray& seen, const QByteArray& piece)
{
    seen += piece;
    return seen.contains("started");
}

TEST(TransportOnBoard, EntersRawReplAndRunsCodeByRawPaste)
{
    BoardSession session;
    EXPECT_TRUE(session.transport->in_raw_repl());
    EXPECT_EQ(session.transport->exec("print(1 + 1)"), QByteArray("2\r\n"));
    EXPECT_EQ(session.transport->exec(QString::fromUtf8("print('привет')")),
              QString::fromUtf8("привет\r\n").toUtf8());
    // Nothing printed is a valid answer, and state lives on between exchanges.
    EXPECT_EQ(session.transport->exec("_x = 41"), QByteArray());
    EXPECT_EQ(session.transport->exec("print(_x + 1)"), QByteArray("42\r\n"));
    EXPECT_EQ(session.board.exec_count(), 4);
}

TEST(TransportOnBoard, SoftResetInsideTheRawReplClearsTheInterpreter)
{
    BoardSession session;
    session.transport->exec("_kept = 1");
    session.transport->exit_raw_repl();
    session.transport->enter_raw_repl(true);
    EXPECT_TRUE(session.transport->in_raw_repl());
    EXPECT_EQ(session.transport->exec("print('_kept' in globals())"), QByteArray("False\r\n"));
}

TEST(TransportOnBoard, ClassicExchangeWhenTheBoardRefusesOrPredatesRawPaste)
{
    for (const bool old_firmware : {false, true}) {
        SCOPED_TRACE(old_firmware ? "firmware older than raw-paste" : "raw-paste refused");
        TestBoardOptions options;
        options.refuse_raw_paste = !old_firmware;
        options.old_firmware = old_firmware;
        BoardSession session(options);
        EXPECT_EQ(session.transport->exec("for _i in range(3):\n    print(_i)\n"),
                  QByteArray("0\r\n1\r\n2\r\n"));
        EXPECT_EQ(message_of<MicroPythonError>([&] { session.transport->exec("1/0"); }),
                  "ZeroDivisionError: divide by zero");
        EXPECT_EQ(session.transport->exec("print('after')"), QByteArray("after\r\n"));
        EXPECT_EQ(session.board.exec_count(), 3);
    }
}

TEST(TransportOnBoard, TracebackComesBackAsMicroPythonError)
{
    BoardSession session;
    try {
        session.transport->exec("def _f():\n    raise ValueError('bad value')\n_f()\n");
        FAIL() << "no MicroPythonError";
    } catch (const MicroPythonError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), "ValueError: bad value");
        EXPECT_TRUE(error.traceback().startsWith("Traceback (most recent call last):")) << error.what();
        EXPECT_TRUE(error.traceback().contains("in _f")) << error.traceback().toStdString();
    }
    // A compile error ends the raw-paste transfer from the board's side.
    EXPECT_TRUE(message_of<MicroPythonError>([&] {
                    session.transport->exec("def (:\n" + QByteArray(2000, '#'));
                }).startsWith("SyntaxError"));
    EXPECT_EQ(session.transport->exec("print('still fine')"), QByteArray("still fine\r\n"));
}

TEST(TransportOnBoard, StandardOutputStreamsBeforeTheProgramEnds)
{
    BoardSession session;
    const QString go_file = QDir(session.board.files_dir()).filePath("go");
    // The program waits for a file the host creates only when it has seen the first line: without
    // streaming the first line would not arrive before the end, and the exchange would time out.
    const char* program = "import os, time\n"
                          "print('first')\n"
                          "while True:\n"
                          "    try:\n"
                          "        os.stat('/go')\n"
                          "        break\n"
                          "    except OSError:\n"
                          "        time.sleep_ms(5)\n"
                          "print('second')\n";
    QByteArray streamed;
    session.transport->exec(program, [&](const QByteArray& piece) {
        streamed += piece;
        if (streamed.contains("first") && !QFile::exists(go_file)) {
            QFile flag(go_file);
            ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        }
    });
    EXPECT_EQ(streamed, QByteArray("first\r\nsecond\r\n"));
}

TEST(TransportOnBoard, LargeProgramGoesThroughUnderFlowControl)
{
    for (const int window : {256, 32}) {
        TestBoardOptions options;
        options.window_bytes = window;
        BoardSession session(options);
        QByteArray program = "_n = 0\n";
        for (int i = 0; i < 2500; ++i) {
            program += "_n += " + QByteArray::number(i % 7) + "  # line " + QByteArray::number(i) + "\n";
        }
        program += "print(_n)\n";
        ASSERT_GT(program.size(), 20 * 1024);
        int expected = 0;
        for (int i = 0; i < 2500; ++i) {
            expected += i % 7;
        }
        EXPECT_EQ(session.transport->exec(program), QByteArray::number(expected) + "\r\n")
            << "window " << window;
        EXPECT_EQ(session.board.exec_count(), 1);
        EXPECT_EQ(session.board.overrun_count(), 0) << "a byte was sent beyond a grant";
    }
}

TEST(TransportOnBoard, CompileErrorEndsTheTransferEarlyAndTheHostStopsSending)
{
    // The board compiles while the program arrives: it stops at the error in the second line, long
    // before the last of the program's windows.
    TestBoardOptions options;
    options.window_bytes = 32;
    BoardSession session(options);
    QByteArray program = "print('never')\nx = = 1\n";
    for (int i = 0; i < 200; ++i) {
        program += "y = " + QByteArray::number(i) + "\n";
    }
    EXPECT_EQ(message_of<MicroPythonError>([&] { session.transport->exec(program); }),
              "SyntaxError: invalid syntax");
    EXPECT_EQ(session.board.early_end_count(), 1);
    EXPECT_EQ(session.board.overrun_count(), 0) << "the host sent on after the board ended the transfer";
    EXPECT_EQ(session.transport->exec("print('after')"), QByteArray("after\r\n"));
}

TEST(TransportOnBoard, BoardThatKeepsPrintingAndIgnoresCtrlCFailsInTimeWithItsOwnMessage)
{
    // A main.py that turns Ctrl-C off and prints for ever: every byte would restart an inactivity
    // time-out, so only an overall deadline ends the attempt to enter the raw REPL.
    TestBoard board;
    QFile main_py(board.files_dir() + "/main.py");
    ASSERT_TRUE(main_py.open(QIODevice::WriteOnly));
    main_py.write("import micropython, time\n"
                  "micropython.kbd_intr(-1)\n"
                  "while True:\n"
                  "    print('still here')\n"
                  "    time.sleep_ms(20)\n");
    main_py.close();
    board.start();
    SerialPort port(board.device_path(), 115200);
    // Until the loop prints, main.py has not turned Ctrl-C off yet and the board would still obey it.
    QByteArray seen;
    for (int tries = 0; tries < 200 && !seen.contains("still here"); ++tries) {
        if (port.wait_readable(50)) {
            seen += port.read(4096);
        }
    }
    ASSERT_TRUE(seen.contains("still here"));
    MicroPythonTransport transport(port, 2.0);
    EXPECT_EQ(
        message_of<TransportError>([&] { transport.enter_raw_repl(false); }),
        QString::fromUtf8("Плата непрерывно печатает и не отвечает на Ctrl-C, войти в raw REPL не "
                          "удалось. Остановите программу кнопкой RESET на плате или переподключите её."));
    EXPECT_FALSE(transport.in_raw_repl());
}

TEST(TransportOnBoard, CtrlCFromAnotherThreadEndsARunningLoop)
{
    BoardSession session;
    std::atomic<bool> started{false};
    QByteArray seen;
    std::atomic<bool> mark_seen{false};
    std::thread gui([&] {
        mark_seen = tavelo::test::wait_for_flag(started);
        session.port->write(QByteArray(1, CTRL_C));
    });
    const QString message = message_of<MicroPythonError>([&] {
        session.transport->exec(
            ENDLESS_PROGRAM, [&](const QByteArray& piece) { started = saw_started(seen, piece); },
            NO_TIMEOUT_S);
    });
    gui.join();
    EXPECT_TRUE(mark_seen.load()) << "the program never printed its mark";
    EXPECT_TRUE(message.startsWith("KeyboardInterrupt")) << message.toStdString();
    // The board is back at the raw prompt.
    EXPECT_EQ(session.transport->exec("print(3)"), QByteArray("3\r\n"));
}

TEST(TransportOnBoard, UnpluggingMidExchangeIsAPortErrorNotATimeout)
{
    BoardSession session;
    std::atomic<bool> started{false};
    QByteArray seen;
    std::atomic<bool> mark_seen{false};
    std::thread cable([&] {
        mark_seen = tavelo::test::wait_for_flag(started);
        session.board.unplug();
    });
    // A generous time-out: a port error must end the wait long before it would.
    EXPECT_THROW(
        session.transport->exec(
            ENDLESS_PROGRAM, [&](const QByteArray& piece) { started = saw_started(seen, piece); }, 60.0),
        SerialPortError);
    cable.join();
    EXPECT_TRUE(mark_seen.load()) << "the program never printed its mark";
    EXPECT_THROW(session.port->write("\r\x02"), SerialPortError);
    // The device is gone: opening it again fails the way the worker explains as a missing port.
    EXPECT_EQ(
        message_of<SerialPortError>([&] { SerialPort again(session.board.device_path(), 115200); }),
        QStringLiteral("could not open port %1: No such file or directory").arg(session.board.device_path()));
}

TEST(TransportOnBoard, OpeningAMissingDeviceIsASerialPortError)
{
    EXPECT_EQ(message_of<SerialPortError>([] { SerialPort port("/dev/pts/tavelo-missing", 115200); }),
              "could not open port /dev/pts/tavelo-missing: No such file or directory");
}

} // namespace
