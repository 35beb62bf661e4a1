// File transfer speed through the board's raw REPL: uploads and downloads of a 32 KiB file, and a
// listing of 50 entries, on the test board with its line unthrottled and throttled to 115200 baud
// (11520 bytes per second each way). Prints content bytes per second and the share of the line's
// rate that reaches the file: Base64 alone caps that share at 3/4, and each 512-byte upload block
// costs one whole exchange.
#include "core/board/micropython_transport.h"
#include "core/board/serial_port.h"
#include "core/files/file_system_service.h"
#include "support/test_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <exception>

namespace {

constexpr qsizetype FILE_BYTES = 32 * 1024;
constexpr int LISTING_ENTRIES = 50;
constexpr int BAUD = 115200;

void measure(int baud)
{
    tavelo::test::TestBoardOptions options;
    options.baud = baud;
    tavelo::test::TestBoard board(options);
    board.start();
    tavelo::SerialPort port(board.device_path(), BAUD);
    tavelo::MicroPythonTransport transport(port);
    transport.enter_raw_repl(false);
    tavelo::FileSystemService fs(transport);

    QByteArray data(FILE_BYTES, '\0');
    QRandomGenerator generator(7);
    for (char& byte : data) {
        byte = char(generator.bounded(256));
    }
    const char* line = baud > 0 ? "115200 baud" : "unthrottled";
    const double line_bytes_per_s = baud / 10.0;

    QElapsedTimer timer;
    timer.start();
    fs.put(QStringLiteral("/bench.bin"), data);
    const double put_s = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const QByteArray back = fs.get(QStringLiteral("/bench.bin"));
    const double get_s = timer.nsecsElapsed() / 1e9;
    if (back != data) {
        std::printf("%s: the download differs from the upload\n", line);
        return;
    }
    for (const auto& [what, seconds] : {std::pair{"upload", put_s}, std::pair{"download", get_s}}) {
        const double rate = FILE_BYTES / seconds;
        std::printf("%-12s %-9s %6lld bytes in %7.3f s = %9.0f bytes/s", line, what, (long long)FILE_BYTES,
                    seconds, rate);
        if (baud > 0) {
            std::printf("  (%.0f%% of the line's rate)", 100.0 * rate / line_bytes_per_s);
        }
        std::printf("\n");
    }

    fs.mkdir(QStringLiteral("/many"));
    for (int i = 0; i < LISTING_ENTRIES; ++i) {
        fs.put(QStringLiteral("/many/file_%1.txt").arg(i), QByteArray::number(i));
    }
    timer.restart();
    const qsizetype listed = fs.listdir(QStringLiteral("/many")).size();
    std::printf("%-12s listing   %6lld entries in %7.3f s (one exchange)\n", line, (long long)listed,
                timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        measure(0);
        measure(BAUD);
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
