// Feeds the console 20 MB of board-like output in 1 KB pieces and prints throughput, the longest
// stall of the GUI thread and resident memory. The pieces come the way the serial worker delivers
// them: decoded on a producer thread and handed to the GUI thread through queued signals, a bounded
// number in flight (a worker reading ahead of a busy window). The run is made twice: with the console
// on screen, and hidden behind another tab of the dock.
// Run with QT_QPA_PLATFORM=offscreen.
#include "support/bench_stats.h"
#include "ui/repl_console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QTabWidget>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>

namespace {

constexpr qsizetype TOTAL_BYTES = 20 * 1024 * 1024;
constexpr qsizetype PIECE_BYTES = 1024;
constexpr int PIECES_IN_FLIGHT = 32;
constexpr int REPORTS = 5;

// Lines such as a sensor loop prints, a traceback now and then, and a few long lines, all ending in
// CR LF as the board sends them.
QByteArray board_output(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 256);
    for (int i = 0; out.size() < bytes; ++i) {
        if (i % 500 == 499) {
            out += "Traceback (most recent call last):\r\n  File \"<stdin>\", line 12, in <module>\r\n"
                   "OSError: [Errno 110] ETIMEDOUT\r\n";
        } else if (i % 97 == 0) {
            out += "data: " + QByteArray(180, 'x') + QByteArray::number(i) + "\r\n";
        } else {
            out += "temp: " + QByteArray::number(20.0 + (i % 100) * 0.05, 'f', 2) +
                   " hum: " + QByteArray::number(40 + i % 17) + " t=" + QByteArray::number(i * 100) + "\r\n";
        }
    }
    out.truncate(bytes);
    return out;
}

// The view's text once all of output is in: its newest MAX_LINES lines.
QString newest_lines(const QByteArray& output)
{
    QString text = QString::fromUtf8(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(QLatin1Char('\r'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    return lines.mid(std::max<qsizetype>(0, lines.size() - tavelo::ReplConsole::MAX_LINES))
        .join(QLatin1Char('\n'));
}

// Times every event the GUI thread handles at the top level, by kind, so that a flush run from the
// console's timer or a repaint counts as a stall just like an append does.
class BenchApp : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --_depth;
        switch (event->type()) {
        case QEvent::MetaCall:
            longest_piece_ns = std::max(longest_piece_ns, ns);
            break;
        case QEvent::Timer:
            longest_timer_ns = std::max(longest_timer_ns, ns);
            break;
        default:
            if (ns > longest_other_ns) {
                longest_other_ns = ns;
                longest_other_type = event->type();
            }
            break;
        }
        return handled;
    }

    void reset() { longest_piece_ns = longest_timer_ns = longest_other_ns = 0; }

    qint64 longest_piece_ns = 0;
    qint64 longest_timer_ns = 0;
    qint64 longest_other_ns = 0;
    int longest_other_type = 0;

private:
    int _depth = 0;
};

class Producer : public QObject
{
    Q_OBJECT

public:
    Producer(const QByteArray* output, QSemaphore* window) : _output(output), _window(window) {}

    void run()
    {
        for (qsizetype offset = 0; offset < _output->size(); offset += PIECE_BYTES) {
            _window->acquire();
            emit piece(QString::fromUtf8(_output->mid(offset, PIECE_BYTES)));
        }
        emit finished();
    }

signals:
    void piece(const QString& text);
    void finished();

private:
    const QByteArray* _output;
    QSemaphore* _window;
};

void run_phase(BenchApp& app, tavelo::ReplConsole& console, const QByteArray& output, const QString& newest,
               const char* title)
{
    app.reset();
    console.clear_console();
    QSemaphore window(PIECES_IN_FLIGHT);
    Producer producer(&output, &window);
    QThread thread;
    producer.moveToThread(&thread);

    qsizetype received = 0;
    qint64 longest_append_ns = 0;
    int most_gathered_lines = 0;
    qsizetype most_gathered_chars = 0;
    qint64 append_ns = 0;
    QElapsedTimer total;
    QElapsedTimer one;
    const qsizetype report_every = output.size() / REPORTS;
    QObject::connect(&producer, &Producer::piece, &console, [&](const QString& text) {
        one.start();
        console.append_output(text);
        const qint64 ns = one.nsecsElapsed();
        most_gathered_lines = std::max(most_gathered_lines, console.gathered_lines());
        most_gathered_chars = std::max(most_gathered_chars, console.gathered_chars());
        append_ns += ns;
        longest_append_ns = std::max(longest_append_ns, ns);
        window.release();
        received += PIECE_BYTES;
        if (received % report_every == 0) {
            std::printf("  %3lld MB: %7.2f MB/s so far, RSS %ld KiB, %d lines in the view\n",
                        static_cast<long long>(received / (1024 * 1024)),
                        received / (1024.0 * 1024.0) / (total.nsecsElapsed() / 1e9),
                        tavelo::test::resident_kib(), console.view()->document()->blockCount());
        }
    });
    QObject::connect(&producer, &Producer::finished, &app, [&] { app.quit(); });
    QObject::connect(&thread, &QThread::started, &producer, &Producer::run);

    std::printf("%s\n", title);
    total.start();
    thread.start();
    app.exec();
    console.flush_output();
    const double seconds = total.nsecsElapsed() / 1e9;
    thread.quit();
    thread.wait();

    const double megabytes = output.size() / (1024.0 * 1024.0);
    std::printf("  throughput: %.2f MB/s through the event loop (%.2f s); append_output alone %.2f MB/s\n",
                megabytes / seconds, seconds, megabytes / (append_ns / 1e9));
    std::printf("  longest append_output: %.2f ms; longest GUI event: piece %.2f ms, flush timer %.2f ms, "
                "other %.2f ms (event type %d)\n",
                longest_append_ns / 1e6, app.longest_piece_ns / 1e6, app.longest_timer_ns / 1e6,
                app.longest_other_ns / 1e6, app.longest_other_type);
    std::printf("  most output gathered but not yet shown: %d lines, %lld characters (bounds %d, %lld)\n",
                most_gathered_lines, static_cast<long long>(most_gathered_chars),
                tavelo::ReplConsole::MAX_GATHERED_LINES,
                static_cast<long long>(tavelo::ReplConsole::MAX_GATHERED_CHARS));
    // However much was skipped during the flood, the view must end with exactly the newest lines.
    std::printf("  end: RSS %ld KiB, %d lines in the view, %s\n", tavelo::test::resident_kib(),
                console.view()->document()->blockCount(),
                console.console_text() == newest ? "exactly the newest lines of the output"
                                                 : "NOT the newest lines of the output");
}

} // namespace

int main(int argc, char** argv)
{
    BenchApp app(argc, argv);
    QTabWidget dock;
    auto* console = new tavelo::ReplConsole;
    dock.addTab(console, QStringLiteral("Console"));
    dock.addTab(new QWidget, QStringLiteral("Chart"));
    dock.resize(900, 320);
    dock.show();
    QApplication::processEvents();

    const QByteArray output = board_output(TOTAL_BYTES);
    const QString newest = newest_lines(output);
    // Hand the memory of the preparation back, so that the start figure is the window's own.
    malloc_trim(0);
    std::printf("console_bench: %lld MB in %lld-byte pieces, %d in flight; scrollback %d lines\n",
                static_cast<long long>(TOTAL_BYTES / (1024 * 1024)), static_cast<long long>(PIECE_BYTES),
                PIECES_IN_FLIGHT, tavelo::ReplConsole::MAX_LINES);
    std::printf("start: RSS %ld KiB\n", tavelo::test::resident_kib());

    run_phase(app, *console, output, newest, "console on screen:");
    dock.setCurrentIndex(1);
    run_phase(app, *console, output, newest, "console hidden behind another tab:");
    return 0;
}

#include "console_bench.moc"
