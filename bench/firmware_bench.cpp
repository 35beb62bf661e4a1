// The firmware catalogue over the loopback download site (HTTPS): time to list a board's versions,
// time and throughput of downloading a 1.6 MB image, and, with the flash dialog open, the longest
// stall of the GUI thread while the dialog downloads the same image (a 10 ms probe timer). The site
// runs on a thread of its own, so its serving does not count against the GUI thread.
// Run with QT_QPA_PLATFORM=offscreen. Options: --runs N (default 5).
#include "core/firmware/firmware_catalogue.h"
#include "core/net/endpoints.h"
#include "servers/firmware_test_site.h"
#include "servers/test_ca.h"
#include "support/bench_stats.h"
#include "support/fake_flash_tool.h"
#include "support/trusted_test_ca.h"
#include "ui/dialogs/flash_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using tavelo::test::FirmwareTestSite;

// 1600 × 1024 = 1,638,400 bytes; the printouts call this 1.6 MB, and the throughput divides by
// 1e6, so it counts as 1.6384 MB.
constexpr qsizetype IMAGE_BYTES = 1600 * 1024;
// The reported stall is the longest gap between probe ticks minus this interval. A longest gap of
// 37 ms prints as a 27 ms stall; a gap of exactly 10 ms prints as 0.
constexpr int PROBE_INTERVAL_MS = 10;
// Upper bound for each wait: versions loading and the dialog's download finishing. On timeout,
// main prints the reason and returns 1.
constexpr int WAIT_MS = 60000;
const QString BOARD = QStringLiteral("ESP32_GENERIC");
const QString IMAGE = QStringLiteral("ESP32_GENERIC-20240222-v1.22.2.bin");

// The site on its own thread with its own event loop.
class SiteThread
{
public:
    // `_context` is moved to the thread before the thread starts. The lambda then runs on the site
    // thread through a blocking queued call, so the site is created, listening and has `_address`
    // set before the constructor returns.
    explicit SiteThread(const QSslConfiguration& tls)
    {
        _context.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(
            &_context,
            [this, tls] {
                _site = std::make_unique<FirmwareTestSite>(tls);
                _site->listen();
                // 40 generated links plus IMAGE make the 41 entries the listing printout names.
                // For example, i = 0 gives ESP32_GENERIC-20231001-v1.0.0.bin and i = 39 gives
                // ESP32_GENERIC-20231040-v1.39.0.bin. Only IMAGE is given a body by set_image
                // below.
                QStringList links;
                for (int i = 0; i < 40; ++i) {
                    links.append(QStringLiteral("/resources/firmware/ESP32_GENERIC-2023%1-v1.%2.0.bin")
                                     .arg(1001 + i)
                                     .arg(i));
                }
                links.append("/resources/firmware/" + IMAGE);
                _site->set_board_page(BOARD, links);
                _site->set_image(IMAGE, tavelo::test::random_bytes(IMAGE_BYTES));
                // Written before the blocking call returns, so address() on the GUI thread never
                // reads it unset.
                _address = _site->site();
            },
            Qt::BlockingQueuedConnection);
    }
    // The site is reset on its own thread, blocking, before the event loop is quit and joined.
    // This way it is destroyed on the thread that created it, and `_site` is already empty when
    // the members are destroyed.
    ~SiteThread()
    {
        QMetaObject::invokeMethod(
            &_context, [this] { _site.reset(); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    QString address() const { return _address; }

private:
    QThread _thread;
    QObject _context;
    std::unique_ptr<FirmwareTestSite> _site;
    QString _address;
};

// Converts nanoseconds to fractional milliseconds; 2,500,000 ns gives 2.5.
double elapsed_ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = tavelo::test::option(app.arguments(), "--runs", 5);
    const tavelo::test::TestCa& ca = tavelo::test::trusted_test_ca();
    if (!ca.ok()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.error()));
        return 1;
    }
    // The site is up and listening before any timed request.
    SiteThread site(ca.server_configuration());
    QTemporaryDir dir;
    // The same destination path serves every run.
    const QString dest = dir.filePath(IMAGE);

    std::vector<double> list_ms;
    std::vector<double> download_ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QList<tavelo::Firmware> images = tavelo::list_firmware(BOARD, site.address());
        list_ms.push_back(elapsed_ms(clock));
        clock.restart();
        tavelo::download_firmware(images.front().url, dest);
        download_ms.push_back(elapsed_ms(clock));
    }
    const double download_median = tavelo::test::median(download_ms);
    std::printf("list versions (41 images):        median %.1f ms over %d runs\n",
                tavelo::test::median(list_ms), runs);
    // Throughput is decimal MB per second; a 200 ms median gives 1.6384 / 0.2 ≈ 8.2 MB/s.
    std::printf("download 1.6 MB image:            median %.1f ms, %.1f MB/s\n", download_median,
                double(IMAGE_BYTES) / 1e6 / (download_median / 1000.0));

    // The dialog downloading the same image while a probe timer watches the GUI thread. Download is
    // offered only where a flashing tool exists: the scripted one stands in.
    const tavelo::test::FakeFlashTool tool;
    // Points FIRMWARE_SITE_ENV at the loopback site for the dialog runs. It is unset again before
    // main returns successfully.
    qputenv(tavelo::FIRMWARE_SITE_ENV, site.address().toUtf8());
    std::vector<double> stalls_ms;
    std::vector<double> dialog_ms;
    for (int i = 0; i < runs; ++i) {
        // A fresh dialog each run, with /dev/null as the port and a callback that does nothing.
        tavelo::FlashDialog dialog(QStringLiteral("/dev/null"), [] {});
        dialog.show();
        auto* versions = dialog.findChild<QComboBox*>("FlashVersion");
        auto* refresh = dialog.findChild<QPushButton*>("FlashRefresh");
        auto* log = dialog.findChild<QPlainTextEdit*>("FlashLog");
        // Refresh enabled with at least one version listed marks the end of the dialog's own
        // catalogue fetch. Only after that is the version picked.
        if (!QTest::qWaitFor([&] { return refresh->isEnabled() && versions->count() > 0; }, WAIT_MS)) {
            std::fprintf(stderr, "versions did not load\n");
            return 1;
        }
        versions->setCurrentIndex(versions->findText(QStringLiteral("v1.22.2 · 20240222")));
        QElapsedTimer since_tick;
        double longest_gap = 0;
        QTimer probe;
        // Each tick keeps the largest time since the previous tick, then restarts the tick clock.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longest_gap = std::max(longest_gap, elapsed_ms(since_tick));
            since_tick.restart();
        });
        QElapsedTimer clock;
        clock.start();
        // The gap clock starts just before the probe and the click, so the first gap is measured
        // from the start of the download.
        since_tick.start();
        probe.start(PROBE_INTERVAL_MS);
        dialog.findChild<QPushButton*>("FlashDownload")->click();
        if (!QTest::qWaitFor(
                [&] {
                    // The wait ends when the log contains either of the two completion texts.
                    return log->toPlainText().contains("Firmware downloaded") ||
                           log->toPlainText().contains("Прошивка загружена");
                },
                WAIT_MS)) {
            std::fprintf(stderr, "download did not finish:\n%s\n", qPrintable(log->toPlainText()));
            return 1;
        }
        probe.stop();
        dialog_ms.push_back(elapsed_ms(clock));
        // Only the part of the longest gap beyond the probe interval counts as a stall.
        stalls_ms.push_back(longest_gap - PROBE_INTERVAL_MS);
    }
    std::printf("dialog download 1.6 MB:           median %.1f ms\n", tavelo::test::median(dialog_ms));
    std::printf("GUI thread longest stall:         median %.1f ms, worst %.1f ms (beyond the %d ms probe)\n",
                tavelo::test::median(stalls_ms), *std::max_element(stalls_ms.begin(), stalls_ms.end()),
                PROBE_INTERVAL_MS);
    qunsetenv(tavelo::FIRMWARE_SITE_ENV);
    return 0;
}
