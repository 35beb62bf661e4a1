// The HTTP client's throughput against a fast HTTPS server, beside the curl command-line tool in the
// same run: nginx (Debian's nginx-light) on a free loopback port, with a test CA made at run time,
// serving one file for the download and taking a PUT of the same size for the upload. Each figure is
// the median of a few rounds, whole calls timed (TLS handshake included) for both clients alike.
//
//   http_bench [--mib 64] [--rounds 3]
//
// Prints MB/s for each client and direction, and this client's figure as a ratio of curl's.
#include "core/net/http_client.h"
#include "core/net/netssl.h"
#include "servers/test_ca.h"
#include "support/bench_stats.h"
#include "support/trusted_test_ca.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

using tavelo::test::median;
using tavelo::test::option;

// Time allowed for nginx to start accepting connections, checked by wait_for_port.
constexpr int START_LIMIT_MS = 10000;
// Per-process limit for each curl run; exceeding it counts as a curl failure.
constexpr int CURL_LIMIT_MS = 120000;
// Rates are decimal MB per second: 64 MiB (67,108,864 bytes) in 0.5 s gives about 134.2 MB/s.
constexpr double MB = 1e6;

// Everything nginx writes stays in `dir`; no user switch, no daemon, one worker.
constexpr const char* NGINX_CONFIG = R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    sendfile on;
    client_max_body_size 0;
    client_body_buffer_size 1m;
    server {
        listen 127.0.0.1:%2 ssl;
        ssl_certificate %3;
        ssl_certificate_key %4;
        root %1/www;
        location /up/ { dav_methods PUT; }
    }
}
)";

// Listening on port 0 lets the system pick a free port. The probe closes when it goes out of
// scope, leaving the port for nginx. Returns 0 if listening fails.
quint16 free_port()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Tries a connection for up to 500 ms, sleeping 50 ms after each failure, and returns true on the
// first success. Elapsed time is checked only before each try, so the last try can run past the 10
// s limit.
bool wait_for_port(quint16 port)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < START_LIMIT_MS) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500)) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Seconds for one run of curl, from its own timing (process start-up left out); nullopt on failure.
std::optional<double> curl_seconds(const QStringList& arguments)
{
    QProcess curl;
    // -sS keeps curl quiet but still shows errors. -o /dev/null discards the body, and -w prints
    // total seconds, which is parsed below.
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("--http1.1"),
                                                   QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                   QStringLiteral("-w"), QStringLiteral("%{time_total}")} +
                                           arguments);
    if (!curl.waitForFinished(CURL_LIMIT_MS) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return std::nullopt;
    }
    // Output that does not parse becomes 0, which rate() turns into a 0 MB/s figure.
    return curl.readAllStandardOutput().trimmed().toDouble();
}

double rate(qint64 bytes, double seconds)
{
    // Zero seconds gives 0 instead of dividing by zero.
    return seconds > 0 ? bytes / seconds / MB : 0;
}

struct Figures
{
    // One MB/s entry per direction and client for each completed round.
    std::vector<double> ours_down, curl_down, ours_up, curl_up;
};

// The order is this client's download and upload, then curl's download and upload. Each upload
// goes to a name unique to its round and client, e.g. /up/ours-1.bin and /up/curl-1.bin in round
// 1. Exceptions from the client propagate to main's catch.
bool run_round(const QString& base, const QString& ca, const QByteArray& payload, const QString& file_path,
               Figures& figures, int round)
{
    tavelo::HttpOptions options;
    QElapsedTimer timer;
    qint64 received = 0;
    timer.start();
    tavelo::HttpClient::get(QUrl(base + QStringLiteral("/file.bin")), options,
                            [&received](const char*, qint64 size) { received += size; });
    const double down_s = timer.nsecsElapsed() / 1e9;
    if (received != payload.size()) {
        std::fprintf(stderr, "download returned %lld of %lld bytes\n", static_cast<long long>(received),
                     static_cast<long long>(payload.size()));
        return false;
    }
    figures.ours_down.push_back(rate(received, down_s));

    const QUrl ours_up(base + QStringLiteral("/up/ours-%1.bin").arg(round));
    timer.restart();
    tavelo::HttpClient::send("PUT", ours_up, payload, options);
    figures.ours_up.push_back(rate(payload.size(), timer.nsecsElapsed() / 1e9));

    const auto curl_down = curl_seconds({QStringLiteral("--cacert"), ca, base + QStringLiteral("/file.bin")});
    // -T uploads the file main wrote under www, so curl sends the same payload this client sent.
    const auto curl_up = curl_seconds({QStringLiteral("--cacert"), ca, QStringLiteral("-T"), file_path,
                                       base + QStringLiteral("/up/curl-%1.bin").arg(round)});
    if (!curl_down || !curl_up) {
        return false;
    }
    figures.curl_down.push_back(rate(payload.size(), *curl_down));
    figures.curl_up.push_back(rate(payload.size(), *curl_up));
    return true;
}

void report(const char* direction, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    const double a = median(ours);
    const double b = median(theirs);
    // Ratio of this client's median to curl's: 300 against 400 MB/s prints 0.75. It prints 0 when
    // curl's median is 0.
    std::printf("%-9s this client %8.1f MB/s   curl %8.1f MB/s   ratio %.2f\n", direction, a, b,
                b > 0 ? a / b : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Widened to qint64 before multiplying so large --mib values don't overflow int; the default
    // 64 gives 67,108,864 bytes.
    const qint64 size = static_cast<qint64>(option(args, QStringLiteral("--mib"), 64)) * 1024 * 1024;
    // At least one round always runs.
    const int rounds = std::max(1, option(args, QStringLiteral("--rounds"), 3));

    const QString nginx =
        QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/local/sbin"});
    if (nginx.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "needs nginx (Debian: nginx-light) and curl\n");
        // Exit 2 marks missing tools or failed set-up; 1 marks a failed measurement.
        return 2;
    }
    tavelo::test::TestCa ca;
    QTemporaryDir dir;
    // www/up must exist, because PUTs under /up/ are stored beneath the root at www/up.
    if (!ca.ok() || !dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("www/up"))) {
        std::fprintf(stderr, "set-up failed: %s\n", qPrintable(ca.error()));
        return 2;
    }
    const QByteArray payload = tavelo::test::random_bytes(size, 7);
    // Under www, nginx serves this file as /file.bin, and curl -T reads the upload from it.
    const QString file_path = dir.filePath(QStringLiteral("www/file.bin"));
    QFile file(file_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size()) {
        return 2;
    }
    file.close();

    const quint16 port = free_port();
    QFile config(dir.filePath(QStringLiteral("nginx.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        return 2;
    }
    // %1 is the directory, %2 the port, %3 and %4 the server certificate and key.
    config.write(QString::fromLatin1(NGINX_CONFIG)
                     .arg(dir.path(), QString::number(port), ca.server_cert_path(), ca.server_key_path())
                     .toUtf8());
    config.close();
    QProcess server;
    // -p sets the prefix to the run directory, -e the error log, and -c the generated
    // configuration.
    server.start(nginx, {QStringLiteral("-p"), dir.path(), QStringLiteral("-e"),
                         dir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"), config.fileName()});
    // waitForStarted only confirms the process launched; wait_for_port confirms nginx is accepting
    // connections.
    if (!server.waitForStarted() || !wait_for_port(port)) {
        std::fprintf(stderr, "nginx did not start: %s\n", server.readAllStandardError().constData());
        return 2;
    }
    // The client trusts what the start-up's setup would have named: here, the run's own CA.
    qputenv(tavelo::SSL_CERT_FILE_ENV, QFile::encodeName(ca.ca_cert_path()));

    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(port);
    std::printf("HTTPS over loopback, nginx, %lld MiB, median of %d rounds\n",
                static_cast<long long>(size / 1024 / 1024), rounds);
    Figures figures;
    bool ok = true;
    try {
        // Stops at the first round that fails.
        for (int round = 0; round < rounds && ok; ++round) {
            ok = run_round(base, ca.ca_cert_path(), payload, file_path, figures, round);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "client failed: %s\n", error.what());
        ok = false;
    }
    // nginx is stopped on success and on failure, before anything is reported.
    server.kill();
    server.waitForFinished();
    if (!ok) {
        return 1;
    }
    report("download", figures.ours_down, figures.curl_down);
    report("upload", figures.ours_up, figures.curl_up);
    return 0;
}
