// Self-update costs, against the loopback update server over HTTPS:
//  - what the automatic check costs the GUI thread (reading the settings and starting the check
//    thread; the check itself runs on that thread, 1.5 s after start);
//  - a whole check, from starting the thread to the "found" signal on the GUI thread;
//  - downloading and verifying a payload (streamed to disk, hashed on the way);
//  - unpacking that payload into a staging folder.
#include "core/cloud/credential_store.h"
#include "core/platform/task.h"
#include "core/settings/app_settings.h"
#include "core/update/update_archive.h"
#include "core/update/update_check.h"
#include "core/update/update_download.h"
#include "core/update/update_platform.h"
#include "servers/test_ca.h"
#include "servers/update_server.h"
#include "support/archive_builder.h"
#include "support/bench_stats.h"
#include "support/trusted_test_ca.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

using tavelo::test::median;
// Default bound for spin_until, in milliseconds.
constexpr int WAIT_LIMIT_MS = 30000;

// Runs the event loop in 1 ms slices so that results posted to this thread get delivered. It
// checks done() before each slice, and returns done() at the end, so false means the limit passed
// first.
template <typename Done> bool spin_until(Done done, int limit_ms = WAIT_LIMIT_MS)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// The fixed seed gives the same payload every run. Random data barely compresses, so the archive
// stays near the payload size.
QByteArray random_bytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(11);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const int runs = tavelo::test::option(args, "--runs", 20);
    const int payload_mib = tavelo::test::option(args, "--payload-mib", 32);

    tavelo::test::TestCa ca;
    if (!ca.ok()) {
        std::fprintf(stderr, "test CA: %s\n", qPrintable(ca.error()));
        return 1;
    }
    tavelo::test::trust_test_ca(ca.ca_cert_path());
    QTemporaryDir dir;
    tavelo::test::UpdateServer server(ca.server_configuration());
    server.listen();

    // A payload shaped like the package: one top folder, an executable and incompressible data.
    const QString package = dir.filePath("tavelo-studio-0.2.8-linux.tar.gz");
    tavelo::test::write_archive(
        package, tavelo::test::ArchiveFormat::TarGz,
        {{"tavelo-studio-0.2.8-linux/", tavelo::test::ArchiveMember::Kind::Dir, {}, {}, 0755},
         {"tavelo-studio-0.2.8-linux/Tavelo-Studio",
          tavelo::test::ArchiveMember::Kind::File,
          random_bytes(qsizetype(payload_mib) * 1024 * 1024),
          {},
          0755}});
    // The digest returned here is handed to each download for verification. offer() then announces
    // version 0.2.8 pointing at this payload.
    const QString digest = server.add_payload("tavelo-studio-0.2.8-linux.tar.gz", package);
    server.offer("0.2.8", "tavelo-studio-0.2.8-linux.tar.gz");

    tavelo::set_self_update_supported(true);
    // Settings live in a temporary INI file, and the update URL points at the loopback server's
    // manifest base.
    tavelo::AppSettings settings(std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
    settings.set_update_url(server.manifest_base().toString());

    // 1 and 2: the GUI thread's share of a check, and the whole check.
    std::vector<double> gui_us;
    std::vector<double> check_ms;
    // gui_us is taken as soon as tasks.run returns, so it covers only the settings reads and the
    // task start. check_ms is taken once the callback has set found. If the check yields no
    // update, found stays false and the round waits the full 30 s limit.
    for (int i = 0; i < runs; ++i) {
        tavelo::TaskGroup tasks;
        bool found = false;
        QElapsedTimer timer;
        timer.start();
        const QString repo = settings.update_repo();
        const QString url = settings.update_url();
        const QString channel = settings.update_channel();
        tasks.run([repo, url,
                   channel](const tavelo::CancelToken&) { return tavelo::check(repo, url, {}, channel); },
                  [&](const std::optional<tavelo::Update>& update) { found = update.has_value(); });
        gui_us.push_back(timer.nsecsElapsed() / 1000.0);
        spin_until([&] { return found; });
        check_ms.push_back(timer.nsecsElapsed() / 1e6);
        tasks.close(60000);
    }
    std::printf("automatic check, GUI thread share (settings + task start): median %.0f us, worst %.0f us\n",
                median(gui_us), *std::max_element(gui_us.begin(), gui_us.end()));
    std::printf("whole check over loopback HTTPS (start to found): median %.1f ms, worst %.1f ms\n",
                median(check_ms), *std::max_element(check_ms.begin(), check_ms.end()));

    // 3: download with verification, on a thread as the window runs it.
    const double size_mib = QFileInfo(package).size() / (1024.0 * 1024.0);
    std::vector<double> download_ms;
    // Each download goes into a fresh private folder, which is removed again afterwards.
    for (int i = 0; i < 3; ++i) {
        const QString dest = QDir(tavelo::make_private_dir("tavelo-bench-")).filePath("payload.tar.gz");
        const QString url = server.payload_url("tavelo-studio-0.2.8-linux.tar.gz").toString();
        tavelo::TaskGroup tasks;
        QString path;
        bool ended = false;
        QElapsedTimer timer;
        timer.start();
        tasks.run(
            [url, dest, digest](const tavelo::CancelToken& cancel) {
                // The digest from add_payload travels with the request, and the task's abort check
                // is passed along too.
                tavelo::download(url, dest, {}, tavelo::UPDATE_DOWNLOAD_TIMEOUT_S, digest,
                                 cancel.abort_check());
                return dest;
            },
            [&](const QString& p) {
                path = p;
                ended = true;
            },
            [&](std::exception_ptr) { ended = true; });
        // 120 s allows for a large payload.
        spin_until([&] { return ended; }, 120000);
        download_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (path.isEmpty()) {
            std::fprintf(stderr, "download failed\n");
            return 1;
        }
        // Removes the whole private folder, not just the file.
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }
    // size_mib is the archive's size on disk. For example, 32.0 MiB with a 400 ms median prints 80
    // MiB/s.
    std::printf("download + SHA-256 of %.1f MiB: median %.0f ms (%.0f MiB/s)\n", size_mib,
                median(download_ms), size_mib / (median(download_ms) / 1000.0));

    // 4: unpacking into a staging folder.
    std::vector<double> unpack_ms;
    // A fresh staging folder each round, deleted when it goes out of scope, so every unpack starts
    // empty.
    for (int i = 0; i < 3; ++i) {
        QTemporaryDir staging;
        QElapsedTimer timer;
        timer.start();
        tavelo::unpack_archive(package, staging.path());
        unpack_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("unpack %.1f MiB tar.gz: median %.0f ms\n", size_mib, median(unpack_ms));
    return 0;
}
