// The cloud client over loopback HTTPS: upload and download of a 64 MiB file to the test portal running
// in its own process (so the server's memory is not counted), with throughput and the growth of this
// process's peak resident memory during each transfer; then a listing of 2,000 items, through the client
// alone and through the cloud panel until its root folder is rendered.
//
//   build/bench/cloud_bench [--mib N] [--items N] [--runs N]
#include "core/cloud/cloud_account.h"
#include "core/cloud/tavelo_cloud_client.h"
#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"
#include "support/bench_stats.h"
#include "test_paths.h"
#include "ui/cloud_files.h"

#include "core/cloud/credential_store.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "support/trusted_test_ca.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <exception>

#include <sys/resource.h>

namespace {

using tavelo::TaveloCloudClient;

constexpr qint64 MIB = 1024 * 1024;

// Linux only: the resident set now and its peak since the last reset, in KiB.
qint64 status_kib(const char* field)
{
    // Returns -1 when the status file cannot be read or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            // For a line such as "VmHWM:    20480 kB" the text after the field name is trimmed and
            // its first word, 20480, is parsed.
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// CPU seconds this process used so far (all its threads, user and system).
double cpu_seconds()
{
    rusage usage{};
    // RUSAGE_SELF sums every thread; the seconds and microseconds of user and system time are
    // added separately, e.g. 1 s 300000 us user and 0 s 500000 us system give 1.8.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Makes the kernel's peak resident size start again from the current size.
void reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

QByteArray sha256_of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Streams the file through the hash; a file that cannot be opened yields the digest of no
    // data.
    if (file.open(QIODevice::ReadOnly)) {
        hash.addData(&file);
    }
    return hash.result();
}

// Filled from the lines the portal process prints on start.
struct Portal
{
    QProcess process;
    QString api;
    QString cdn;
    QString ca;
    QString token;
};

bool start_portal(Portal& portal)
{
    portal.process.setProgram(QStringLiteral(TAVELO_BINARY_DIR "/tests/tavelo_test_portal"));
    portal.process.start();
    // Reads lines while output keeps arriving within 30 s or a complete line is still buffered;
    // section(' ', 1) keeps everything after the first space as the value. Returns false if the
    // process goes silent or ends before printing ready.
    while (portal.process.waitForReadyRead(30000) || portal.process.canReadLine()) {
        while (portal.process.canReadLine()) {
            const QString line = QString::fromUtf8(portal.process.readLine()).trimmed();
            const QString value = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("api "))) {
                portal.api = value;
            } else if (line.startsWith(QLatin1String("cdn "))) {
                portal.cdn = value;
            } else if (line.startsWith(QLatin1String("ca "))) {
                portal.ca = value;
            } else if (line.startsWith(QLatin1String("token "))) {
                portal.token = value;
            } else if (line == QLatin1String("ready")) {
                return true;
            }
        }
    }
    return false;
}

void transfers(qint64 mib)
{
    Portal portal;
    if (!start_portal(portal)) {
        std::printf("the test portal did not start\n");
        return;
    }
    // Registers the portal's CA, named on its ca line, before the client makes any HTTPS request.
    tavelo::test::trust_test_ca(portal.ca);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        // One MiB buffer refilled with MIB/4 random 32-bit words per iteration; seed 3 makes the
        // file the same on each run, 64 blocks for the default.
        QByteArray block(MIB, Qt::Uninitialized);
        QRandomGenerator generator(3);
        for (qint64 i = 0; i < mib; ++i) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), MIB / 4);
            file.write(block);
        }
    }
    const TaveloCloudClient client(portal.api, portal.cdn, portal.token);
    // Decimal megabytes for the rates: 64 MiB is 67.108864 MB.
    const double megabytes = double(mib * MIB) / 1e6;

    // The peak is reset before the baseline is read, so VmHWM minus VmRSS is the growth during
    // this call alone, in KiB; 20480 KiB prints as 20.0 MiB.
    reset_peak();
    const qint64 before_upload = status_kib("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    double cpu = cpu_seconds();
    // The returned item's file_id is what the download below fetches.
    const tavelo::CloudItem item = client.upload(source);
    const double upload_s = timer.nsecsElapsed() / 1e9;
    const double upload_cpu = cpu_seconds() - cpu;
    const qint64 upload_growth = status_kib("VmHWM:") - before_upload;

    const QString target = dir.filePath(QStringLiteral("target.bin"));
    // Reset again so the download's peak does not include the upload's.
    reset_peak();
    const qint64 before_download = status_kib("VmRSS:");
    timer.restart();
    cpu = cpu_seconds();
    client.download(item.file_id, target);
    const double download_s = timer.nsecsElapsed() / 1e9;
    const double download_cpu = cpu_seconds() - cpu;
    const qint64 download_growth = status_kib("VmHWM:") - before_download;

    std::printf("%lld MiB upload:   %.1f MB/s, peak RSS growth %.1f MiB (target >= 100 MB/s, < 24 MiB)\n",
                static_cast<long long>(mib), megabytes / upload_s, upload_growth / 1024.0);
    std::printf("%lld MiB download: %.1f MB/s, peak RSS growth %.1f MiB (target >= 100 MB/s, < 4 MiB)\n",
                static_cast<long long>(mib), megabytes / download_s, download_growth / 1024.0);
    // The client's own share: what it would sustain if the server and the machine kept up.
    std::printf(
        "client CPU: upload %.1f ms/MB (%.0f MB per CPU second), download %.1f ms/MB (%.0f MB per CPU "
        "second)\n",
        upload_cpu * 1000 / megabytes, megabytes / upload_cpu, download_cpu * 1000 / megabytes,
        megabytes / download_cpu);
    std::printf("download identical to the upload: %s\n",
                sha256_of(source) == sha256_of(target) ? "yes" : "NO");
    // The portal process is stopped and reaped before the in-process portal of the listing starts.
    portal.process.kill();
    portal.process.waitForFinished();
}

void listing(int count, int runs)
{
    tavelo::test::TestCa ca;
    if (!ca.ok()) {
        std::printf("no test CA: %s\n", qPrintable(ca.error()));
        return;
    }
    tavelo::test::trust_test_ca(ca.ca_cert_path());
    tavelo::test::TestPortal portal(ca.server_configuration());
    portal.start();
    for (int i = 0; i < count; ++i) {
        // Every 20th item is a folder: with 2000 items that is 100 folders and 1900 empty files.
        if (i % 20 == 0) {
            portal.add_folder(QStringLiteral("d%1").arg(i), QStringLiteral("Папка %1").arg(i));
        } else {
            portal.add_file(QStringLiteral("f%1").arg(i), QStringLiteral("file_%1.py").arg(i), QByteArray());
        }
    }
    const TaveloCloudClient client(portal.api_url(), portal.cdn_url(), portal.token());
    std::vector<double> client_ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto items = client.list_items();
        client_ms.push_back(timer.nsecsElapsed() / 1e6);
        // A wrong count is reported but its time is still kept.
        if (items.size() != count) {
            std::printf("listing returned %lld items\n", static_cast<long long>(items.size()));
        }
    }

    // The endpoints are set through the environment before the account and panel are built, since
    // neither is given the URLs directly here.
    qputenv(tavelo::API_URL_ENV, portal.api_url().toUtf8());
    qputenv(tavelo::CDN_URL_ENV, portal.cdn_url().toUtf8());
    QTemporaryDir dir;
    // Settings live in a temporary ini file, so the saved token and any panel state stay in this
    // run.
    tavelo::AppSettings settings(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    settings.set_tavelo_token(portal.token());
    tavelo::CloudAccount account(&settings);
    std::vector<double> panel_ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // A fresh panel per run, so each figure covers construction plus a whole first load.
        tavelo::CloudFilesPanel panel(&settings, &account); // starts loading at once with the saved token
        // qWaitFor keeps the event loop running while polling; after a timeout the elapsed time is
        // still recorded.
        if (!QTest::qWaitFor([&] { return !panel.is_busy(); }, 60000)) {
            std::printf("the panel did not finish loading\n");
        }
        panel_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("listing %d items, client call:             median %.1f ms\n", count,
                tavelo::test::median(client_ms));
    std::printf("listing %d items, panel until root shown:  median %.1f ms (target < 100 ms)\n", count,
                tavelo::test::median(panel_ms));
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is constructed so the panel's widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // Defaults are 64 MiB, 2000 items and 5 runs; the values are passed on as given.
        transfers(tavelo::test::option(args, QStringLiteral("--mib"), 64));
        listing(tavelo::test::option(args, QStringLiteral("--items"), 2000),
                tavelo::test::option(args, QStringLiteral("--runs"), 5));
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
