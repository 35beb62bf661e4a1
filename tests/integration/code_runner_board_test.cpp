#include "base/message.h"
#include "core/board/micropython_error.h"
#include "core/board/micropython_transport.h"
#include "core/board/serial_port.h"
#include "core/board/transport_error.h"
#include "core/files/code_runner.h"
#include "core/files/package_service.h"
#include "support/flag_wait.h"
#include "support/test_board.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tavelo {
using namespace Qt::StringLiterals;
namespace {

// A board in the raw REPL behind a real port, as the serial worker holds it during an operation.
class CodeRunnerBoardTest : public ::testing::Test
{
protected:
    void connect(test::TestBoardOptions options = {}, double read_timeout_s = 10.0)
    {
        board = std::make_unique<test::TestBoard>(options);
        board->start();
        port = std::make_unique<SerialPort>(board->device_path(), 115200);
        transport = std::make_unique<MicroPythonTransport>(*port, read_timeout_s);
        transport->enter_raw_repl(false);
        runner = std::make_unique<CodeRunner>(*transport);
    }

    void SetUp() override { connect(); }

    QByteArray host_file(const QString& name) const
    {
        QFile file(board->files_dir() + u"/"_s + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    std::unique_ptr<test::TestBoard> board;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<MicroPythonTransport> transport;
    std::unique_ptr<CodeRunner> runner;
    QString output;
    CodeRunner::OutputHandler collect = [this](const QString& text) { output += text; };
};

TEST_F(CodeRunnerBoardTest, OutputArrivesWhileTheProgramStillRuns)
{
    // The program cannot end before the host has seen its first line: it waits for a file that the
    // output handler creates on the board's file system when that line arrives.
    const QString go = board->files_dir() + u"/go"_s;
    bool first_seen_before_go = false;
    runner->run(u"import os, time\n"
                "print('first')\n"
                "while True:\n"
                "    try:\n"
                "        os.stat('/go'); break\n"
                "    except OSError:\n"
                "        time.sleep_ms(5)\n"
                "print('last')\n"_s,
                [&](const QString& text) {
                    output += text;
                    if (output.contains(u"first"_s) && !QFile::exists(go)) {
                        first_seen_before_go = !output.contains(u"last"_s);
                        QFile(go).open(QIODevice::WriteOnly);
                    }
                });
    EXPECT_TRUE(first_seen_before_go);
    EXPECT_EQ(output, u"first\r\nlast\r\n"_s);
}

TEST_F(CodeRunnerBoardTest, MultiByteTextComesThroughWhole)
{
    // Long enough to arrive in many reads, so pieces end inside characters.
    runner->run(u"for _i in range(200):\n    print('Привет, мир! €😀', _i)\n"_s, collect);
    QString expected;
    for (int i = 0; i < 200; ++i) {
        expected += u"Привет, мир! €😀 "_s + QString::number(i) + u"\r\n"_s;
    }
    EXPECT_EQ(output, expected);
}

TEST_F(CodeRunnerBoardTest, ExceptionHandsOutTheTracebackThenRaises)
{
    try {
        runner->run(u"print('before')\n1/0\n"_s, collect);
        FAIL() << "the exception was not raised";
    } catch (const MicroPythonError& error) {
        EXPECT_EQ(tavelo::tr(error.message()), u"ZeroDivisionError: divide by zero"_s);
        EXPECT_EQ(output, u"before\r\n\n"_s + error.traceback());
        EXPECT_TRUE(error.traceback().startsWith(u"Traceback (most recent call last):"_s));
    }
}

TEST_F(CodeRunnerBoardTest, StopFromAnotherThreadInterruptsTheProgram)
{
    std::atomic<bool> running{false};
    std::atomic<bool> saw_running{false};
    std::thread stopper([&] {
        saw_running = test::wait_for_flag(running);
        runner->stop();
    });
    try {
        runner->run(u"import time\nprint('running')\nwhile True:\n    time.sleep_ms(10)\n"_s,
                    [&](const QString& text) {
                        output += text;
                        running = output.contains(u"running"_s);
                    });
        ADD_FAILURE() << "the program was not interrupted";
    } catch (const MicroPythonError& error) {
        EXPECT_TRUE(tavelo::tr(error.message()).startsWith(u"KeyboardInterrupt"_s))
            << tavelo::tr(error.message()).toStdString();
        EXPECT_TRUE(output.endsWith(u"\n"_s + error.traceback())) << output.toStdString();
    }
    stopper.join();
    EXPECT_TRUE(saw_running.load()) << "the program never printed its mark";
    // The board is back at the raw prompt, ready for the next program.
    output.clear();
    runner->run(u"print('next')"_s, collect);
    EXPECT_EQ(output, u"next\r\n"_s);
}

TEST_F(CodeRunnerBoardTest, SilenceLongerThanTheReadTimeoutIsNoFailure)
{
    // The transport gives up after 1 s of silence in every other exchange; a run waits as long as
    // the program runs.
    connect({}, 1.0);
    runner->run(u"import time\ntime.sleep(2.5)\n"_s, collect);
    EXPECT_TRUE(output.isEmpty());
    runner->run(u"import time\ntime.sleep(1.5)\nprint('awake')\n"_s, collect);
    EXPECT_EQ(output, u"awake\r\n"_s);

    // A caller that does want a limit gets one; the output handler sees nothing extra.
    output.clear();
    EXPECT_THROW(runner->run(u"import time\nprint('zz')\ntime.sleep(30)\n"_s, collect, 0.5), TransportError);
    EXPECT_EQ(output, u"zz\r\n"_s);
}

TEST_F(CodeRunnerBoardTest, DeployAsStoresTheSourceAsUtf8)
{
    const QString source = u"# Привет\nprint('it\\'s')\n"_s;
    runner->deploy_as(source, u"main.py"_s);
    EXPECT_EQ(host_file(u"main.py"_s), source.toUtf8());
    runner->deploy_as(QString(), u"boot.py"_s);
    EXPECT_EQ(host_file(u"boot.py"_s), QByteArray());

    // The stored program runs as it was written.
    runner->run(u"exec(open('main.py').read())"_s, collect);
    EXPECT_EQ(output, u"it's\r\n"_s);
}

TEST_F(CodeRunnerBoardTest, InstallReturnsWhatMipPrinted)
{
    PackageService packages(*transport);
    const QString printed = packages.install(u"umqtt.simple"_s);
    EXPECT_TRUE(printed.contains(u"umqtt.simple"_s)) << printed.toStdString();
    EXPECT_TRUE(printed.trimmed().endsWith(u"Done"_s)) << printed.toStdString();

    const QString into_target = packages.install(u"ssd1306"_s, u"/mylib"_s);
    EXPECT_TRUE(into_target.contains(u"/mylib"_s)) << into_target.toStdString();
    EXPECT_TRUE(QFile::exists(board->files_dir() + u"/mylib/ssd1306.mpy"_s));

    // A name with an apostrophe reaches mip unchanged and the program stays valid: mip answers
    // about that very name instead of a syntax error.
    // No such package exists, and mip saying so is a failure that carries its words.
    try {
        packages.install(u"it's')\nimport nothing"_s);
        FAIL() << "a package mip could not find was reported installed";
    } catch (const PackageFailedError& failure) {
        // (The board's console writes each line feed as CR LF.)
        EXPECT_TRUE(failure.output().startsWith(u"Installing it's')\r\nimport nothing (latest)"_s))
            << failure.output().toStdString();
        EXPECT_TRUE(tavelo::tr(failure.message()).contains(u"Package not found"_s))
            << tavelo::tr(failure.message()).toStdString();
    }

    // A file that cannot be fetched half-way through: mip says only that the package may be partially
    // installed, and that alone is a failure.
    try {
        packages.install(u"halfpkg"_s);
        FAIL() << "a package mip installed only in part was reported installed";
    } catch (const PackageFailedError& failure) {
        EXPECT_FALSE(failure.output().contains(u"Package not found"_s)) << failure.output().toStdString();
        EXPECT_TRUE(failure.output().trimmed().endsWith(u"Package may be partially installed"_s))
            << failure.output().toStdString();
        EXPECT_TRUE(tavelo::tr(failure.message()).contains(u"Package may be partially installed"_s))
            << tavelo::tr(failure.message()).toStdString();
    }
    EXPECT_TRUE(QFile::exists(board->files_dir() + u"/lib/halfpkg/__init__.mpy"_s));
}

TEST_F(CodeRunnerBoardTest, InstallWithoutWifiFailsWithMipsTraceback)
{
    test::TestBoardOptions options;
    options.mip_no_wifi = true;
    connect(options);
    PackageService packages(*transport);
    try {
        packages.install(u"umqtt.simple"_s);
        FAIL() << "the install succeeded without a network";
    } catch (const MicroPythonError& error) {
        EXPECT_TRUE(tavelo::tr(error.message()).startsWith(u"OSError"_s))
            << tavelo::tr(error.message()).toStdString();
        EXPECT_TRUE(error.traceback().contains(u"mip"_s)) << error.traceback().toStdString();
    }
}

} // namespace
} // namespace tavelo
