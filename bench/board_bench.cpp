// Figures of the console program as a whole command (process start included) on the test board:
//  - upload and download of --size bytes (default 32 KiB) with `tavelo-board put` / `get` over a line
//    throttled to 115200 baud: seconds, payload bytes per second, and the ratio to the line rate of
//    11520 B/s, beside the ratio the block protocol itself allows (its bytes on the wire);
//  - the fixed cost of one command on that line (`exec pass`), the line itself (a bulk transfer in
//    each direction through the transport alone) and the board's turnaround on the bare port, to tell
//    the host's share of the time from the emulator's;
//  - listing a root of --files files (default 50) and the time from the start of `tavelo-board run`
//    to the program's first output byte, both on the unthrottled board.
// Each figure is the median of --runs rounds (default 3).
//
//   board_bench [--runs N] [--size BYTES] [--files N]
#include "core/board/micropython_transport.h"
#include "core/board/repl_protocol.h"
#include "core/board/serial_port.h"
#include "core/files/file_system_service.h"
#include "support/bench_stats.h"
#include "support/test_board.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

using namespace tavelo;
using tavelo::test::TestBoard;
using tavelo::test::TestBoardOptions;

using tavelo::test::median;
using tavelo::test::option;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAUD = 115200;
constexpr double LINE_RATE_BPS = BAUD / 10.0; // bytes per second: 8N1 carries 10 bits per byte
constexpr int COMMAND_TIMEOUT_MS = 120000;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString cli_path()
{
    return QStringLiteral(TAVELO_BINARY_DIR "/src/tavelo-board");
}

// Runs one whole tavelo-board command; returns its wall time in seconds, from before the process is
// started until it has exited.
double timed_command(const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    const auto start = Clock::now();
    process.start(cli_path(), arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(COMMAND_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("tavelo-board did not finish: " + arguments.join(u' ').toStdString());
    }
    const double elapsed = seconds_since(start);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("tavelo-board " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
    if (out) {
        *out = process.readAllStandardOutput();
    }
    return elapsed;
}

QByteArray random_bytes(qsizetype size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = char(generator.bounded(256));
    }
    return data;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// Bytes a raw-paste exchange of `program` puts on the line towards the board: the request, the code,
// the end of data.
qsizetype raw_paste_up_bytes(const QString& program)
{
    return qsizetype(RAW_PASTE_REQUEST.size()) + program.toUtf8().size() + 1;
}

// What the block protocol itself needs on the wire to upload `size` bytes: import, open, blocks,
// close, plus entering and leaving the raw REPL. Towards the board, which is the busy direction.
qsizetype upload_wire_bytes(qsizetype size)
{
    qsizetype bytes =
        qsizetype(INTERRUPT_SEQUENCE.size() + ENTER_RAW_SEQUENCE.size() + EXIT_RAW_SEQUENCE.size());
    bytes += raw_paste_up_bytes(FileSystemService::upload_import_program());
    bytes += raw_paste_up_bytes(FileSystemService::upload_open_program(QStringLiteral("/bench.bin")));
    const QByteArray block(FileSystemService::CHUNK, 'x');
    for (qsizetype offset = 0; offset < size; offset += FileSystemService::CHUNK) {
        bytes += raw_paste_up_bytes(FileSystemService::upload_block_program(
            block.left(std::min(FileSystemService::CHUNK, size - offset))));
    }
    bytes += raw_paste_up_bytes(FileSystemService::upload_close_program());
    return bytes;
}

// The same for a download, from the board: the raw REPL banner and prompt, the raw-paste answer,
// one Base64 line per block (its line feed goes out as CR LF) and the answer's framing.
qsizetype download_wire_bytes(qsizetype size)
{
    qsizetype bytes = qsizetype(RAW_REPL_BANNER.size()) + 1;
    bytes += 4 /* R\x01 and the window */ + 1 /* all received */ + 3 /* 0x04 0x04 '>' */;
    for (qsizetype offset = 0; offset < size; offset += FileSystemService::CHUNK) {
        const qsizetype block = std::min(FileSystemService::CHUNK, size - offset);
        bytes += (block + 2) / 3 * 4 + 2;
    }
    return bytes;
}

void print_transfer(const char* what, qsizetype size, double seconds, qsizetype wire_bytes)
{
    const double rate = double(size) / seconds;
    const double protocol_ratio = double(size) / double(wire_bytes);
    std::printf(
        "%-9s %lld B through tavelo-board at %d baud: %.3f s, %.0f B/s, %.3f of the line rate %.0f B/s "
        "(the protocol allows %.3f: %lld B on the wire, %.3f s at least)\n",
        what, static_cast<long long>(size), BAUD, seconds, rate, rate / LINE_RATE_BPS, LINE_RATE_BPS,
        protocol_ratio, static_cast<long long>(wire_bytes), double(wire_bytes) / LINE_RATE_BPS);
}

void transfers(int runs, qsizetype size)
{
    TestBoardOptions options;
    options.baud = BAUD;
    TestBoard board(options);
    board.start();
    QTemporaryDir local;
    const QByteArray data = random_bytes(size);
    const QString upload_path = local.filePath(QStringLiteral("upload.bin"));
    const QString download_path = local.filePath(QStringLiteral("download.bin"));
    write_file(upload_path, data);
    const QStringList port = {QStringLiteral("--port"), board.device_path(), QStringLiteral("--baud"),
                              QString::number(BAUD)};

    std::vector<double> up, down, fixed;
    for (int i = 0; i < runs; ++i) {
        up.push_back(timed_command(QStringList{"put", upload_path, "/bench.bin"} + port));
        if (read_file(board.files_dir() + QStringLiteral("/bench.bin")) != data) {
            throw std::runtime_error("the uploaded file differs");
        }
        QFile::remove(download_path);
        down.push_back(timed_command(QStringList{"get", "/bench.bin", download_path} + port));
        if (read_file(download_path) != data) {
            throw std::runtime_error("the downloaded file differs");
        }
        fixed.push_back(timed_command(QStringList{"exec", "pass"} + port));
    }
    print_transfer("upload", size, median(up), upload_wire_bytes(size));
    print_transfer("download", size, median(down), download_wire_bytes(size));
    std::printf("fixed cost of one command at %d baud (tavelo-board exec pass, whole process): %.3f s\n",
                BAUD, median(fixed));
}

// Reads exactly `count` bytes straight from the port, waking as soon as they arrive.
QByteArray port_read_exact(SerialPort& port, qsizetype count)
{
    QByteArray data;
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (data.size() < count) {
        if (Clock::now() > give_up) {
            throw std::runtime_error("the board did not answer");
        }
        port.wait_readable(10);
        data += port.read(count - data.size());
    }
    return data;
}

// The board's own turnaround, timed on the port without the transport: a raw-paste request until
// its answer, one window of code until the board grants the next, and a whole exchange of a
// one-window program; each against the time its bytes need on the line. What exceeds the line
// time is the emulator's (and the machine's) latency, which no host code can win back.
void turnarounds(SerialPort& port)
{
    constexpr int ROUNDS = 30;
    const qsizetype window = TestBoardOptions{}.window_bytes;
    const QByteArray code = QByteArray(window - 1, '#') + '\n';
    std::vector<double> request_ms, window_ms, exchange_ms;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto start = Clock::now();
        port.write(protocol_bytes(RAW_PASTE_REQUEST));
        if (port_read_exact(port, 2) != protocol_bytes(RAW_PASTE_ACCEPTED)) {
            throw std::runtime_error("the board refused raw-paste");
        }
        port_read_exact(port, 2);
        const auto answered = Clock::now();
        port.write(code);
        port_read_exact(port, 1); // the grant
        const auto granted = Clock::now();
        port.write(QByteArray(1, CTRL_D));
        port_read_exact(port, 4); // all received, then the empty answer's 0x04 0x04 and the prompt
        request_ms.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
        window_ms.push_back(std::chrono::duration<double, std::milli>(granted - answered).count());
        exchange_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const auto line_ms = [](qsizetype bytes) { return 1000.0 * double(bytes) / LINE_RATE_BPS; };
    std::printf(
        "board turnaround at %d baud (port alone, medians of %d): raw-paste request %.2f ms (line %.2f ms), "
        "%lld-byte window to its grant %.2f ms (line %.2f ms), one-window exchange %.2f ms (line %.2f ms)\n",
        BAUD, ROUNDS, median(request_ms), line_ms(3 + 4), static_cast<long long>(window), median(window_ms),
        line_ms(window + 1), median(exchange_ms), line_ms(3 + 4 + window + 1 + 1 + 4));
}

// One upload block exchange as the file service makes it, driven on the port step by step: where
// its time goes beyond the line time of its bytes.
void block_exchanges(SerialPort& port, MicroPythonTransport& transport)
{
    constexpr int ROUNDS = 20;
    transport.exec(FileSystemService::upload_import_program());
    transport.exec(FileSystemService::upload_open_program(QStringLiteral("/turnaround.bin")));
    const QByteArray program =
        FileSystemService::upload_block_program(random_bytes(FileSystemService::CHUNK)).toUtf8();
    const qsizetype increment = TestBoardOptions{}.window_bytes;
    std::vector<double> total_ms, grants_ms, ack_ms, answer_ms;
    for (int i = 0; i < ROUNDS; ++i) {
        const auto start = Clock::now();
        port.write(protocol_bytes(RAW_PASTE_REQUEST));
        port_read_exact(port, 4);
        qsizetype window = increment;
        qsizetype sent = 0;
        double waited_ms = 0;
        while (sent < program.size()) {
            if (window == 0) {
                const auto wait_start = Clock::now();
                port_read_exact(port, 1);
                waited_ms += std::chrono::duration<double, std::milli>(Clock::now() - wait_start).count();
                window += increment;
            }
            const qsizetype count = std::min(window, program.size() - sent);
            port.write(program.mid(sent, count));
            sent += count;
            window -= count;
        }
        port.write(QByteArray(1, CTRL_D));
        const auto end_sent = Clock::now();
        // A grant for a last window that was filled exactly may come first; the acknowledgement is 0x04.
        while (port_read_exact(port, 1) != QByteArray(1, CTRL_D)) {
        }
        const auto acknowledged = Clock::now();
        if (port_read_exact(port, 3) != QByteArray("\x04\x04>")) {
            throw std::runtime_error("the block exchange failed on the board");
        }
        const auto answered = Clock::now();
        total_ms.push_back(std::chrono::duration<double, std::milli>(answered - start).count());
        grants_ms.push_back(waited_ms);
        ack_ms.push_back(std::chrono::duration<double, std::milli>(acknowledged - end_sent).count());
        answer_ms.push_back(std::chrono::duration<double, std::milli>(answered - acknowledged).count());
    }
    transport.exec(FileSystemService::upload_close_program());
    const qsizetype up_bytes = raw_paste_up_bytes(QString::fromUtf8(program));
    const qsizetype last_window = program.size() % increment ? program.size() % increment : increment;
    std::printf(
        "one %lld-byte upload block exchange (%lld B up), port alone, medians of %d: %.2f ms (line %.2f ms); "
        "waiting for grants %.2f ms; from the end of data to the board's acknowledgement %.2f ms (line of "
        "the last window %.2f ms); from there to the prompt %.2f ms\n",
        static_cast<long long>(FileSystemService::CHUNK), static_cast<long long>(up_bytes), ROUNDS,
        median(total_ms), 1000.0 * double(up_bytes) / LINE_RATE_BPS, median(grants_ms), median(ack_ms),
        1000.0 * double(last_window + 1) / LINE_RATE_BPS, median(answer_ms));
}

// The throttled line itself, without the console program: a bulk transfer each way through one
// open transport, against the time the line needs for those bytes.
void line_check(qsizetype size)
{
    TestBoardOptions options;
    options.baud = BAUD;
    TestBoard board(options);
    board.start();
    SerialPort port(board.device_path(), BAUD);
    MicroPythonTransport transport(port);
    transport.enter_raw_repl(false);

    const QByteArray line = "# line of filler that makes the program long enough for the figure\n";
    QByteArray program;
    while (program.size() + line.size() <= size) {
        program += line;
    }
    auto start = Clock::now();
    transport.exec(program);
    const double up_s = seconds_since(start);
    const double up_wire = double(program.size() + 4);

    const QByteArray print_program =
        QStringLiteral("import sys\nsys.stdout.write('x' * %1)\n").arg(size).toUtf8();
    start = Clock::now();
    const QByteArray printed = transport.exec(print_program);
    const double down_s = seconds_since(start);
    if (printed.size() != size) {
        throw std::runtime_error("the board printed an unexpected amount");
    }
    const double down_wire = double(size + 4 + 3);
    std::printf("line check at %d baud, transport alone: up %.0f B in %.3f s = %.3f of the line rate; "
                "down %lld B in %.3f s = %.3f of the line rate\n",
                BAUD, up_wire, up_s, up_wire / up_s / LINE_RATE_BPS, static_cast<long long>(size), down_s,
                down_wire / down_s / LINE_RATE_BPS);
    turnarounds(port);
    block_exchanges(port, transport);
    transport.exit_raw_repl();
}

void unthrottled(int runs, int file_count)
{
    TestBoard board;
    board.start();
    for (int i = 0; i < file_count - 1; ++i) { // boot.py is already there
        write_file(board.files_dir() + QStringLiteral("/file_%1.txt").arg(i, 2, 10, QChar(u'0')),
                   QByteArray(100 + i, 'f'));
    }
    const QStringList port = {QStringLiteral("--port"), board.device_path()};

    std::vector<double> listing;
    int listed = 0;
    for (int i = 0; i < runs; ++i) {
        QByteArray out;
        listing.push_back(timed_command(QStringList{"ls"} + port, &out));
        listed = int(out.count('\n'));
    }
    std::printf("listing of a root of %d files (tavelo-board ls, whole process, unthrottled): %.3f s\n",
                listed, median(listing));

    QTemporaryDir local;
    const QString program = local.filePath(QStringLiteral("first.py"));
    write_file(program, "print('first')\nfor _i in range(3):\n    print(_i)\n");
    std::vector<double> first_byte;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        const auto start = Clock::now();
        process.start(cli_path(), QStringList{"run", program} + port);
        process.closeWriteChannel();
        while (process.bytesAvailable() == 0 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(COMMAND_TIMEOUT_MS);
        }
        first_byte.push_back(seconds_since(start));
        process.waitForFinished(COMMAND_TIMEOUT_MS);
        if (!process.readAllStandardOutput().startsWith("first")) {
            throw std::runtime_error("the run printed something unexpected");
        }
    }
    std::printf(
        "start of a run to its first output byte (tavelo-board run, whole process, unthrottled): %.3f s\n",
        median(first_byte));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = std::max(1, option(args, "--runs", 3));
    const int size = std::max(1, option(args, "--size", 32 * 1024));
    const int files = std::max(1, option(args, "--files", 50));
    try {
        transfers(runs, size);
        line_check(size);
        unthrottled(runs, files);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "board_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
