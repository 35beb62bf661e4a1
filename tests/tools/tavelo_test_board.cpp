// Starts a test board by hand, for trying the application or a terminal program against it:
//
//   build/tests/tavelo_test_board [--window N] [--no-raw-paste] [--old-firmware] [--baud N]
//                                 [--files DIR] [--no-statvfs] [--flash-kib N] [--mip-no-wifi]
//
// It prints the board's device path (open it with `picocom <path>` or `screen <path>`, or choose it in
// the application) and keeps the board running until Ctrl-C.
#include "support/test_board.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: tavelo_test_board [--window N] [--no-raw-paste] [--old-firmware] [--baud N]\n"
                 "                         [--files DIR] [--no-statvfs] [--flash-kib N] [--mip-no-wifi]\n");
}

bool parse_number(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed <= 0 || parsed > 10000000) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tavelo::test::TestBoardOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--window" && has_value && parse_number(argv[i + 1], options.window_bytes) &&
            options.window_bytes <= 0xffff) {
            ++i;
        } else if (arg == "--baud" && has_value && parse_number(argv[i + 1], options.baud)) {
            ++i;
        } else if (arg == "--files" && has_value) {
            options.files_dir = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--flash-kib" && has_value && parse_number(argv[i + 1], options.flash_kib) &&
                   options.flash_kib >= 12 && options.flash_kib % 4 == 0) {
            ++i;
        } else if (arg == "--no-raw-paste") {
            options.refuse_raw_paste = true;
        } else if (arg == "--old-firmware") {
            options.old_firmware = true;
        } else if (arg == "--no-statvfs") {
            options.no_statvfs = true;
        } else if (arg == "--mip-no-wifi") {
            options.mip_no_wifi = true;
        } else {
            usage();
            return 2;
        }
    }

    // Wait for Ctrl-C (or a kill) without a handler running on an arbitrary thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        tavelo::test::TestBoard board(options);
        board.start();
        std::printf("Test board running.\n"
                    "  device: %s\n"
                    "  files:  %s\n"
                    "  log:    %s\n"
                    "Press Ctrl-C to stop.\n",
                    board.device_path().toLocal8Bit().constData(),
                    board.files_dir().toLocal8Bit().constData(), board.log_path().toLocal8Bit().constData());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop_signals, &received);
        board.stop();
        std::printf("\nStopped.\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavelo_test_board: %s\n", error.what());
        return 1;
    }
    return 0;
}
