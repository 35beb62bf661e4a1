// Figures of the test board itself, spoken to through plain POSIX I/O on its device:
//  - start(): from spawning the emulator to the board taking input, and stop();
//  - a soft reset in the raw REPL, from Ctrl-D to the raw prompt;
//  - the turnaround of an empty classic raw exchange;
//  - the line's rate in each direction, unthrottled and with --baud 115200 (11520 B/s nominal).
// Each figure is the median of --runs rounds (default 5).
//
//   test_board_bench [--runs N]
#include "support/bench_stats.h"
#include "support/board_line.h"
#include "support/test_board.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;

using tavelo::test::Line;
using tavelo::test::median;
using tavelo::test::option;

namespace {

using Clock = std::chrono::steady_clock;
// Bounds every read_until below, so that even a throttled bulk transfer has ample room: 20000
// bytes at 11520 B/s take about 1.7 s.
constexpr int TIMEOUT_MS = 60000;
// Size of each bulk transfer in either direction. print_rate divides it by the median time, so
// 20000 bytes in 2.0 s print as 10000 B/s.
constexpr size_t BULK_BYTES = 20000;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print_rate(const char* what, double seconds)
{
    std::printf("  %-44s %8.3f s  %9.0f B/s\n", what, seconds, static_cast<double>(BULK_BYTES) / seconds);
}

// Starts its own board at the given baud, enters the raw REPL once, then times `runs` round trips
// in each direction. A baud of 0 is reported as unthrottled.
void line_rates(int runs, int baud)
{
    TestBoardOptions options;
    options.baud = baud;
    TestBoard board(options);
    board.start();
    Line line(board.device_path());
    line.enter_raw();
    std::vector<double> to_host;
    std::vector<double> to_board;
    // The print has end='' so exactly BULK_BYTES 'x' bytes come back. The upload is also
    // BULK_BYTES long on the way out: its 19992 y's plus the 6-char prefix, the closing quote and
    // Ctrl-D make 20000.
    const std::string program = "print('x' * " + std::to_string(BULK_BYTES) + ", end='')\x04";
    // A string literal of BULK_BYTES characters, executed but printing nothing.
    const std::string upload = "_s = '" + std::string(BULK_BYTES - 8, 'y') + "'\x04";
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        line.write(program);
        // The timing covers the whole reply, up to the two Ctrl-D markers and the prompt that
        // follow the printed bytes.
        line.read_until("\x04\x04>", TIMEOUT_MS);
        to_host.push_back(seconds_since(start));
        start = Clock::now();
        line.write(upload);
        // The upload prints nothing, so its reply is OK followed directly by the end markers. The
        // time includes the board taking in and running the literal.
        line.read_until("OK\x04\x04>", TIMEOUT_MS);
        to_board.push_back(seconds_since(start));
    }
    // A baud of 0 is the unthrottled line.
    const std::string label = baud ? " at " + std::to_string(baud) + " baud" : " unthrottled";
    print_rate(("board -> host" + label).c_str(), median(to_host));
    print_rate(("host -> board" + label).c_str(), median(to_board));
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        // --runs must be followed by a value. A non-numeric or zero value from atoi is raised to
        // 1. Any other argument prints the usage and exits with 2.
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: test_board_bench [--runs N]\n");
            return 2;
        }
    }
    try {
        std::vector<double> starts;
        std::vector<double> stops;
        // A fresh board each round, so start() is timed from spawning the emulator, and stop()
        // separately.
        for (int i = 0; i < runs; ++i) {
            TestBoard board;
            auto start = Clock::now();
            board.start();
            starts.push_back(seconds_since(start));
            start = Clock::now();
            board.stop();
            stops.push_back(seconds_since(start));
        }
        std::printf("test board, median of %d runs\n", runs);
        std::printf("  %-44s %8.3f s\n", "start()", median(starts));
        std::printf("  %-44s %8.3f s\n", "stop()", median(stops));

        // One board serves all resets. Each Ctrl-D soft reboot lands back at the raw prompt, so
        // the loop never re-enters raw mode.
        TestBoard board;
        board.start();
        Line line(board.device_path());
        line.enter_raw();
        std::vector<double> resets;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            line.write("\x04");
            line.read_until("soft reboot\r\nraw REPL; CTRL-B to exit\r\n>", TIMEOUT_MS);
            resets.push_back(seconds_since(start));
        }
        std::printf("  %-44s %8.3f s\n", "soft reset in the raw REPL", median(resets));
        board.stop();

        TestBoard quick;
        quick.start();
        Line raw(quick.device_path());
        raw.enter_raw();
        std::vector<double> turnarounds;
        // Twenty exchanges per run (100 with the default 5) because one exchange is short. The
        // median is printed in milliseconds.
        for (int i = 0; i < runs * 20; ++i) {
            const auto start = Clock::now();
            raw.write("pass\x04");
            raw.read_until("OK\x04\x04>", TIMEOUT_MS);
            turnarounds.push_back(seconds_since(start));
        }
        std::printf("  %-44s %8.3f ms\n", "classic raw exchange of `pass`", median(turnarounds) * 1000);
        quick.stop();

        line_rates(runs, 0);
        line_rates(runs, 115200);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test_board_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
