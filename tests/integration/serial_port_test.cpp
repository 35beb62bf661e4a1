// SerialPort on a real pseudo-terminal: the test holds the master side and plays the device.
#include "base/message.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/board/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

using tavelo::SerialPort;
using tavelo::SerialPortError;

namespace {

// The device end of a pseudo-terminal; closing it is pulling the cable.
class PtyDevice
{
public:
    PtyDevice()
    {
        // The master must be granted and unlocked before the slave at ptsname can be opened. Any
        // failure throws, so the test fails right at construction.
        _master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // The slave device path, which SerialPort opens as if it were a real port.
        _path = QString::fromLocal8Bit(::ptsname(_master));
    }
    // Destruction closes the master just as unplug does.
    ~PtyDevice() { unplug(); }

    const QString& path() const { return _path; }

    void send(const QByteArray& bytes) const
    {
        // A short or failed write fails the test through ASSERT and returns from send.
        ASSERT_EQ(::write(_master, bytes.constData(), size_t(bytes.size())), bytes.size());
    }

    // Reads until `count` bytes came or the line stays silent for 2 s.
    QByteArray receive(qsizetype count) const
    {
        QByteArray data;
        while (data.size() < count) {
            pollfd fd{_master, POLLIN, 0};
            // Times out after 2 s. A timeout or a poll error ends the loop with whatever arrived,
            // so a short result means the line went quiet.
            if (::poll(&fd, 1, 2000) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t got = ::read(_master, buffer, sizeof buffer);
            // Zero or -1 ends the reading too, so a closed slave does not loop forever.
            if (got <= 0) {
                break;
            }
            data.append(buffer, got);
        }
        return data;
    }

    void unplug()
    {
        // The -1 marker makes repeated calls do nothing, so the destructor after an explicit
        // unplug closes nothing twice.
        if (_master >= 0) {
            ::close(_master);
            _master = -1;
        }
    }

private:
    int _master = -1;
    QString _path;
};

// The port sees bytes from the device only once they have crossed the line discipline.
bool wait_for_input(SerialPort& port, qsizetype count)
{
    // Waits up to 5 s, in steps of at most 100 ms each.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (port.in_waiting() < count && std::chrono::steady_clock::now() < give_up) {
        port.wait_readable(100);
    }
    // The final count decides the result, so enough bytes arriving right at the deadline still
    // counts as success.
    return port.in_waiting() >= count;
}

TEST(SerialPortOpen, MissingDeviceFailsWithTheSystemsReason)
{
    try {
        SerialPort port("/dev/tavelo-no-such-port", 115200);
        FAIL() << "opened a missing device";
    } catch (const SerialPortError& error) {
        // The system's reason for ENOENT is carried verbatim after the port name.
        EXPECT_EQ(error.message(), "could not open port /dev/tavelo-no-such-port: No such file or directory");
    }
}

TEST(SerialPortOpen, APortHeldByAnotherProgramIsBusyUntilItsClosed)
{
    PtyDevice device;
    // Held in a unique_ptr so the test can close it partway through with reset().
    auto first = std::make_unique<SerialPort>(device.path(), 115200);
    try {
        SerialPort second(device.path(), 115200);
        FAIL() << "a second open of a held port succeeded";
    } catch (const SerialPortError& error) {
        // The failed second open is classified as BUSY, which selects the "port busy" explanation
        // checked below.
        EXPECT_EQ(error.kind(), SerialPortError::Kind::BUSY) << error.message().toStdString();
        EXPECT_TRUE(
            tavelo::tr(tavelo::SerialWorker::explain_open_error(device.path(), error.message(), error.kind()))
                .startsWith(QStringLiteral("Не удалось открыть порт %1: порт занят").arg(device.path())));
    }
    first.reset();
    EXPECT_NO_THROW(SerialPort(device.path(), 115200)) << "the lock went with the close";
}

TEST(SerialPortOpen, RateTermiosCannotNameIsRefused)
{
    PtyDevice device;
    // 123457 is not a standard termios rate; 300 and 921600 are.
    EXPECT_THROW(SerialPort(device.path(), 123457), SerialPortError);
    EXPECT_NO_THROW(SerialPort(device.path(), 300));
    EXPECT_NO_THROW(SerialPort(device.path(), 921600));
}

TEST(SerialPort, ReadsWithoutWaitingAndWritesThrough)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    EXPECT_TRUE(port.is_open());
    // A pseudo-terminal has no modem lines: refused, not fatal.
    EXPECT_FALSE(port.set_dtr(false));
    EXPECT_FALSE(port.set_rts(false));

    // With nothing waiting, read returns empty at once instead of blocking.
    EXPECT_TRUE(port.read(64).isEmpty());
    EXPECT_FALSE(port.wait_readable(20));
    device.send("hello\x03\x04\xff");
    // Eight bytes: "hello" and the three bytes after it.
    ASSERT_TRUE(wait_for_input(port, 8));
    EXPECT_EQ(port.in_waiting(), 8);
    // A read of 3 takes only the first three bytes; the rest stays for the next read.
    EXPECT_EQ(port.read(3), QByteArray("hel"));
    EXPECT_EQ(port.read(64), QByteArray("lo\x03\x04\xff"));
    EXPECT_TRUE(port.read(64).isEmpty());

    // Raw in both directions: no echo, no CR/LF translation, control bytes pass.
    port.write(QByteArray("\r\n\x03\x01", 4));
    EXPECT_EQ(device.receive(4), QByteArray("\r\n\x03\x01", 4));
    // Nothing is echoed back to the port.
    EXPECT_FALSE(port.wait_readable(20));
}

TEST(SerialPort, ResetInputBufferDiscardsWhatArrived)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    device.send("noise");
    ASSERT_TRUE(wait_for_input(port, 5));
    port.reset_input_buffer();
    // Bytes that arrived before reset_input_buffer are gone.
    EXPECT_EQ(port.in_waiting(), 0);
    device.send("x");
    ASSERT_TRUE(wait_for_input(port, 1));
    // Input arriving after the reset is delivered normally.
    EXPECT_EQ(port.read(10), QByteArray("x"));
}

TEST(SerialPort, UnpluggingIsAPortErrorNotSilence)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    // Closing the master is the pulled cable. Waiting, reading and writing must all throw instead
    // of reporting silence.
    device.unplug();
    EXPECT_THROW(port.wait_readable(1000), SerialPortError);
    EXPECT_THROW(port.read(10), SerialPortError);
    EXPECT_THROW(port.write("\x03"), SerialPortError);
}

TEST(SerialPort, WriteFailsWhenTheDeviceAcceptsNothingForFiveSeconds)
{
    PtyDevice device; // never reads
    SerialPort port(device.path(), 115200);
    try {
        // A mebibyte is more than the pseudo-terminal buffers, so the write stalls until its 5 s
        // limit.
        port.write(QByteArray(1 << 20, 'x'));
        FAIL() << "a megabyte vanished into a pseudo-terminal nobody reads";
    } catch (const SerialPortError& error) {
        EXPECT_TRUE(error.message().contains("write timed out")) << error.what();
    }
}

TEST(SerialPortThreads, WritesFromTwoThreadsNeverInterleave)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    // Each block is 12 bytes: 8 tag bytes and a 4-digit index. 400 blocks per thread makes 9600
    // bytes in all.
    constexpr int BLOCKS = 400;
    const auto writer = [&](char tag) {
        for (int i = 0; i < BLOCKS; ++i) {
            port.write(QByteArray(8, tag) + QByteArray::number(i).rightJustified(4, '0'));
        }
    };
    std::thread worker(writer, 'w');
    std::thread gui(writer, 'g');
    // Reading while both writers run keeps the pseudo-terminal buffer from filling and stalling
    // them.
    const QByteArray received = device.receive(2 * BLOCKS * 12);
    worker.join();
    gui.join();
    ASSERT_EQ(received.size(), 2 * BLOCKS * 12);
    std::set<QByteArray> blocks;
    // Stepping by 12 only lines up if every write arrived whole. One interleaved write would
    // misalign every later slice and break the tag check.
    for (qsizetype at = 0; at < received.size(); at += 12) {
        const QByteArray block = received.mid(at, 12);
        ASSERT_TRUE(block.left(8) == QByteArray(8, 'w') || block.left(8) == QByteArray(8, 'g'))
            << block.data();
        blocks.insert(block);
    }
    // 800 distinct blocks means every index of each tag arrived exactly once.
    EXPECT_EQ(blocks.size(), size_t(2 * BLOCKS));
}

TEST(SerialPortThreads, CtrlCFromAnotherThreadGoesOutWhileTheOwnerWaits)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    std::atomic<bool> woke{false};
    std::thread owner([&] {
        // Waits for the device's answer to the Ctrl-C written by the other thread, within bounds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The owner keeps waiting in 50 ms steps, for at most 30 s, while the main thread writes
        // on the same port.
        while (!port.wait_readable(50) && std::chrono::steady_clock::now() < give_up) {
        }
        // True only if the first byte read is the device's "!".
        woke = port.read(1) == "!";
    });
    port.write("\x03");
    // The Ctrl-C reaches the device while the owner thread is still inside wait_readable.
    EXPECT_EQ(device.receive(1), QByteArray("\x03"));
    device.send("!");
    owner.join();
    EXPECT_TRUE(woke.load());
}

TEST(SerialPortThreads, CloseWakesAWaitAndLaterCallsFail)
{
    PtyDevice device;
    SerialPort port(device.path(), 115200);
    std::atomic<int> outcome{0}; // 1: woke by the close, 2: returned as if silent
    std::thread owner([&] {
        try {
            // A 60 s wait: only the close can end it quickly, and it must end by throwing.
            port.wait_readable(60000);
            outcome = 2;
        } catch (const SerialPortError&) {
            outcome = 1;
        }
    });
    // Gives the owner thread time to enter wait_readable before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port.close();
    owner.join();
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_FALSE(port.is_open());
    EXPECT_THROW(port.write("\x03"), SerialPortError);
    EXPECT_THROW(port.in_waiting(), SerialPortError);
    // A second close on an already closed port does not throw.
    EXPECT_NO_THROW(port.close());
}

} // namespace
