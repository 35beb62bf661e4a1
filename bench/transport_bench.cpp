// Figures of the board link on the test board:
//  - latency: enter_raw_repl plus one small exec, median of --runs rounds (unthrottled line);
//  - throughput: a --size byte program sent by raw-paste over a line throttled to --baud, against
//    the line rate of baud / 10 bytes per second, then the same over an unthrottled line.
//
//   transport_bench [--runs N] [--baud B] [--size BYTES] [--window BYTES]
#include "core/board/micropython_transport.h"
#include "core/board/serial_link.h"
#include "core/board/serial_port.h"
#include "support/bench_stats.h"
#include "support/test_board.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;

using tavelo::test::median;
using tavelo::test::option;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A program of `size` bytes that runs at once: an assignment, comment filler, one print.
QByteArray program_of_size(qsizetype size)
{
    QByteArray program = "_n = 7\n";
    const QByteArray tail = "print(_n * 6)\n";
    const QByteArray filler = "# filler line to make the program long enough for the transfer figure\n";
    while (program.size() + tail.size() + filler.size() <= size) {
        program += filler;
    }
    program += QByteArray(size - program.size() - tail.size() - 1, '#') + '\n';
    return program + tail;
}

void latency(int runs)
{
    TestBoard board;
    board.start();
    SerialPort port(board.device_path(), 115200);
    MicroPythonTransport transport(port);
    std::vector<double> enter_ms, exec_ms, both_ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        transport.enter_raw_repl(false);
        const double entered = ms_since(start);
        const auto exec_start = Clock::now();
        if (transport.exec("print(1)") != "1\r\n") {
            throw std::runtime_error("unexpected answer to print(1)");
        }
        exec_ms.push_back(ms_since(exec_start));
        enter_ms.push_back(entered);
        both_ms.push_back(ms_since(start));
        transport.exit_raw_repl();
    }
    std::printf("latency (unthrottled line, %d rounds, medians):\n", runs);
    std::printf("  enter_raw_repl + exec(\"print(1)\"): %8.1f ms\n", median(both_ms));
    std::printf("    enter_raw_repl alone:            %8.1f ms  (includes the %d ms settle after Ctrl-C)\n",
                median(enter_ms), INTERRUPT_SETTLE_MS);
    std::printf("    exec alone:                      %8.1f ms\n", median(exec_ms));
}

// Forwards to the real port and notes when the raw-paste transfer starts (the request goes out) and
// when the board grants its last window: with a program of whole windows, that grant says the
// board has taken the last byte. (The confirmation that follows the end of data may wait until the
// test board has also run the program, so it would not measure the line alone.)
class TimingLink final : public SerialLink
{
public:
    explicit TimingLink(SerialLink& port) : _port(port) {}

    qsizetype in_waiting() override { return _port.in_waiting(); }
    QByteArray read(qsizetype max_bytes) override
    {
        QByteArray bytes = _port.read(max_bytes);
        if (!_end_sent && bytes.contains(CTRL_A)) {
            _granted_at = Clock::now();
            _granted = true;
            last_grant_at = _granted_at;
        }
        return bytes;
    }
    void write(const QByteArray& data) override
    {
        if (data == protocol_bytes(RAW_PASTE_REQUEST)) {
            request_at = Clock::now();
            _end_sent = false;
        } else if (data == QByteArray(1, CTRL_D)) {
            _end_sent = true;
        } else if (_granted) {
            turnaround_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - _granted_at).count());
        }
        _granted = false;
        _port.write(data);
    }
    void reset_input_buffer() override { _port.reset_input_buffer(); }
    bool wait_readable(int timeout_ms) override { return _port.wait_readable(timeout_ms); }
    void close() override { _port.close(); }

    Clock::time_point request_at;
    Clock::time_point last_grant_at;
    // From reading the board's window bytes (its reply, then each grant) to writing the next piece of code.
    std::vector<double> turnaround_us;

private:
    SerialLink& _port;
    bool _end_sent = false;
    bool _granted = false;
    Clock::time_point _granted_at;
};

void throughput(int baud, int size, int window)
{
    TestBoardOptions options;
    options.baud = baud;
    options.window_bytes = window;
    TestBoard board(options);
    board.start();
    SerialPort port(board.device_path(), baud > 0 ? baud : 115200);
    TimingLink timing(port);
    MicroPythonTransport transport(timing);
    transport.enter_raw_repl(false);
    const QByteArray program = program_of_size(size);
    const auto start = Clock::now();
    const QByteArray answer = transport.exec(program);
    const double exec_s = ms_since(start) / 1000.0;
    if (answer != "42\r\n") {
        throw std::runtime_error("unexpected answer from the large program");
    }
    const double transfer_s = std::chrono::duration<double>(timing.last_grant_at - timing.request_at).count();
    // Bytes the board had taken by its last grant: whole windows.
    const qsizetype taken = program.size() / window * window;
    const double rate = double(taken) / transfer_s;
    std::printf("raw-paste transfer of %lld bytes, board window %d bytes, ",
                static_cast<long long>(program.size()), window);
    if (baud > 0) {
        const double line_rate = baud / 10.0;
        std::printf("line throttled to %d baud:\n", baud);
        std::printf("  request to last window grant: %.3f s = %.0f B/s, %.1f %% of the line rate %.0f B/s\n",
                    transfer_s, rate, 100.0 * rate / line_rate, line_rate);
    } else {
        std::printf("unthrottled line:\n");
        std::printf("  request to last window grant: %.3f s = %.0f B/s\n", transfer_s, rate);
    }
    std::printf("  whole exec (the board also runs the program): %.3f s\n", exec_s);
    if (!timing.turnaround_us.empty()) {
        std::printf("  host turnaround from the board's window bytes to the next code write: median %.0f us "
                    "over %zu writes\n",
                    median(timing.turnaround_us), timing.turnaround_us.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = std::max(1, option(args, "--runs", 20));
    const int baud = option(args, "--baud", 115200);
    const int size = option(args, "--size", 32 * 1024);
    const int window = option(args, "--window", TestBoardOptions{}.window_bytes);
    try {
        latency(runs);
        throughput(baud, size, window);
        throughput(0, size, window);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transport_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
