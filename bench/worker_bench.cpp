// The serial worker as the window drives it: how long from submitting a "run" operation to the first
// byte of the program's output reaching a GUI-thread receiver (the worker enters the raw REPL, sends
// the program, and the output crosses back through a queued signal). Median and worst of several
// runs, on the test board unthrottled and at 115200 baud. Every figure includes the fixed pause the
// worker makes after Ctrl-C when it enters the raw REPL; it is printed apart.
#include "core/board/repl_protocol.h"
#include "core/board/board_failure.h"
#include "core/board/serial_worker.h"
#include "support/test_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr int RUNS = 10;
constexpr int WAIT_LIMIT_MS = 20000;
// How often the waiting loop looks at its condition: often enough to add little to the figures, not
// so often that it keeps a core busy.
constexpr int POLL_MS = 1;

// Runs the event loop until `done` says so or the limit passes; false on the limit.
template <typename Done> bool spin_until(Done done, int limit_ms = WAIT_LIMIT_MS)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limit_ms);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(POLL_MS);
    loop.exec();
    return done();
}

void measure(int baud)
{
    tavelo::test::TestBoardOptions options;
    options.baud = baud;
    tavelo::test::TestBoard board(options);
    board.start();

    tavelo::SerialWorker worker;
    // The receiver lives on this (the GUI) thread, so the slots below run here through queued
    // connections, as the window's do, and the figures include that crossing.
    QObject gui;
    std::atomic<bool> connected{false};
    std::atomic<bool> first_output{false};
    std::atomic<bool> finished{false};
    QElapsedTimer timer;
    std::vector<double> first_byte_ms;
    std::vector<double> whole_ms;
    QObject::connect(&worker, &tavelo::SerialWorker::connected, &gui,
                     [&](const QString&) { connected = true; });
    QObject::connect(&worker, &tavelo::SerialWorker::console_output, &gui, [&](const QString& text) {
        if (!first_output && text.contains(QLatin1Char('x'))) {
            first_output = true;
            first_byte_ms.push_back(timer.nsecsElapsed() / 1e6);
        }
    });
    QObject::connect(&worker, &tavelo::SerialWorker::op_finished, &gui, [&](const QString&, const QVariant&) {
        finished = true;
        whole_ms.push_back(timer.nsecsElapsed() / 1e6);
    });
    QObject::connect(&worker, &tavelo::SerialWorker::op_failed, &gui,
                     [&](const QString&, const tavelo::BoardFailure& failure) {
                         std::printf("run failed: %s\n", tr(failure.message).toLocal8Bit().constData());
                         finished = true;
                     });
    worker.start();
    worker.request_connect(board.device_path(), 115200);
    if (!spin_until([&] { return connected.load(); })) {
        std::printf("the board did not connect\n");
        return;
    }
    // Let the prompt that answers the connection arrive first, so it is not taken for the output.
    constexpr int SETTLE_MS = 300;
    spin_until([] { return false; }, SETTLE_MS);
    for (int i = 0; i < RUNS; ++i) {
        first_output = false;
        finished = false;
        timer.start();
        worker.submit(QStringLiteral("run"),
                      tavelo::SerialWorker::run_operation(QStringLiteral("print('x')")));
        if (!spin_until([&] { return finished.load(); })) {
            std::printf("a run did not finish\n");
            return;
        }
    }
    worker.stop();
    worker.wait();

    const auto report = [&](const char* what, std::vector<double> values) {
        if (values.empty()) {
            std::printf("%s: no figures\n", what);
            return;
        }
        std::sort(values.begin(), values.end());
        const double median = values[values.size() / 2];
        std::printf("%-12s %-38s median %7.1f ms, worst %7.1f ms (%zu runs); %d ms of it the pause "
                    "after Ctrl-C, %.1f ms the rest\n",
                    baud > 0 ? "115200 baud" : "unthrottled", what, median, values.back(), values.size(),
                    tavelo::INTERRUPT_SETTLE_MS, median - tavelo::INTERRUPT_SETTLE_MS);
    };
    report("submit(\"run\") to first output byte", first_byte_ms);
    report("submit(\"run\") to op_finished", whole_ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        measure(0);
        measure(115200);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "worker_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
