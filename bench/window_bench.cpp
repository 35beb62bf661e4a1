// The main window's figures: start to first paint, idle memory, a language switch with a long program,
// a chart refresh with a full chart, and the GUI thread under a board that prints without pause.
// Its own window draws on the offscreen platform. With a display (DISPLAY set, e.g. an Xvfb), the
// real application is also started several times on the X platform: process start to the window
// mapped and first painted, and its idle resident memory once it has settled.
// Options: --flood-seconds N (default 60), --no-flood, --start-runs N (default 7), --no-x,
// --app PATH (default: the build's tavelo-studio).
#include "base/i18n.h"
#include "core/cloud/credential_store.h"
#include "core/plot/plot_buffer.h"
#include "core/settings/app_settings.h"
#include "support/bench_stats.h"
#include "support/start_under_x.h"
#include "support/test_board.h"
#include "support/wait_until.h"
#include "ui/code_editor.h"
#include "ui/dock_plotter.h"
#include "ui/main_window.h"
#include "ui/repl_console.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

using namespace tavelo;

namespace {

// Seconds since this process was started by the kernel (field 22 of /proc/self/stat).
double seconds_since_process_start()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble();
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!uptime.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return up - start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class FirstPaint : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<AppSettings> temporary_settings(const QTemporaryDir& dir)
{
    auto settings = std::make_unique<AppSettings>(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat));
    settings->set_language(QStringLiteral("ru"));
    settings->set_auto_update(false);
    return settings;
}

// The longest gap between two ticks of a 10 ms timer while `body` runs the event loop.
struct StallProbe
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;

    StallProbe()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
    void reset()
    {
        last = clock.elapsed();
        worst = 0;
    }
};

void flood(const QTemporaryDir& dir, int baud, int seconds)
{
    test::TestBoardOptions options;
    options.baud = baud;
    test::TestBoard board(options);
    board.start();
    auto settings = temporary_settings(dir);
    MainWindow::Options window_options;
    window_options.prompts.warning = [](const QString&, const QString& message) {
        std::fprintf(stderr, "warning: %s\n", message.toLocal8Bit().constData());
    };
    window_options.port_provider = [&board] {
        PortInfo port;
        port.device = board.device_path();
        return QList<PortInfo>{port};
    };
    MainWindow window(settings.get(), window_options);
    window.show();
    window.connect_to(board.device_path());
    if (!test::wait_until([&] { return window.is_connected(); }, 20000)) {
        std::printf("flood: could not connect\n");
        return;
    }
    test::wait_until([] { return false; }, 500);
    window.editor->setPlainText(
        QStringLiteral("i = 0\nwhile True:\n    print('a:', i % 100, 'b:', i % 37)\n    i += 1\n"));
    window.act_run->trigger();

    StallProbe probe;
    long rss_at_10 = 0;
    long rss_peak_after_10 = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 worst_after_start = 0;
    while (clock.elapsed() < seconds * 1000) {
        test::wait_until([] { return false; }, 1000);
        const qint64 second = clock.elapsed() / 1000;
        if (second >= 2) {
            worst_after_start = std::max(worst_after_start, probe.worst);
        }
        probe.reset();
        if (second == 10) {
            rss_at_10 = test::resident_kib();
        } else if (second > 10) {
            rss_peak_after_10 = std::max(rss_peak_after_10, test::resident_kib());
        }
    }
    const qsizetype console_chars = window.console->console_text().size();
    window.btn_stop->click();
    test::wait_until([&] { return !window.is_running(); }, 10000);
    std::printf(
        "flood %s for %d s: longest GUI stall %lld ms (after the first 2 s); resident %ld KiB at 10 s, "
        "peak %ld KiB after; console holds %lld chars\n",
        baud ? QByteArray::number(baud).append(" baud").constData() : "unthrottled", seconds,
        static_cast<long long>(worst_after_start), rss_at_10, rss_peak_after_10,
        static_cast<long long>(console_chars));
    window.close();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tavelo-bench"));
    QApplication::setApplicationName(QStringLiteral("Tavelo Studio Bench"));
    const QStringList args = QApplication::arguments();
    QTemporaryDir dir;

    // Start to first paint, and idle memory.
    {
        auto settings = temporary_settings(dir);
        apply_theme(&app, settings->theme());
        FirstPaint watcher;
        MainWindow window(settings.get());
        window.installEventFilter(&watcher);
        window.show();
        test::wait_until([&] { return watcher.painted; }, 10000);
        const double first_paint = seconds_since_process_start();
        test::wait_until([] { return false; }, 2000);
        std::printf("start to first paint, offscreen, in this process: %.3f s (process start to the "
                    "window's first paint event)\n",
                    first_paint);
        std::printf("idle resident memory after start: %.1f MB\n", test::resident_kib() / 1024.0);

        // A language switch (the body rebuild) with a 5,000-line program in the editor.
        QString program;
        for (int i = 0; i < 5000; ++i) {
            program += QStringLiteral("value_%1 = sensor.read() * %1  # line %1\n").arg(i);
        }
        window.editor->setPlainText(program);
        std::vector<double> switches;
        for (int i = 0; i < 6; ++i) {
            QElapsedTimer timer;
            timer.start();
            set_language(i % 2 ? QStringLiteral("ru") : QStringLiteral("en"));
            QCoreApplication::processEvents();
            switches.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("language switch with 5000 lines: median %.1f ms\n", test::median(switches));
        window.editor->document()->setModified(false);
        window.close();
    }

    // Chart refresh with 8 series of 2,000 points.
    {
        PlotBuffer buffer(2000);
        for (int i = 0; i < 2000; ++i) {
            QString line;
            for (int s = 0; s < 8; ++s) {
                line += QStringLiteral("s%1: %2 ").arg(s).arg(std::sin(i * 0.01 * (s + 1)) * 100);
            }
            buffer.feed(line + QLatin1Char('\n'));
        }
        DockPlotter plotter(buffer);
        plotter.resize(1000, 248);
        plotter.show();
        // Rendering into an image paints every child whether or not a screen shows the widget.
        QImage frame(plotter.size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> refreshes;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            plotter.refresh();
            plotter.render(&frame);
            refreshes.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("chart refresh, 8 series x 2000 points: median %.2f ms, worst %.2f ms\n",
                    test::median(refreshes), *std::max_element(refreshes.begin(), refreshes.end()));
    }

    if (!args.contains(QStringLiteral("--no-flood"))) {
        const int seconds = test::option(args, QStringLiteral("--flood-seconds"), 60);
        flood(dir, 115200, seconds);
        flood(dir, 0, seconds);
    }
    // Last: this process's own windows are closed by now and leave the cores to the application.
    if (!args.contains(QStringLiteral("--no-x"))) {
        test::print_start_under_x(args);
    }
    return 0;
}
