// Starts the loopback test portal by hand, for trying the application's sign-in and cloud panel, or
// for benchmarks that want the server in another process:
//
//   build/tests/tavelo_test_portal [--port N] [--token TEXT]
//
// It makes a throw-away CA, serves the portal over HTTPS on 127.0.0.1 and prints, one per line,
// "portal <url>", "api <url>", "cdn <url>", "ca <path of the CA certificate>" and "token <token>",
// then "ready". Point the application at it with
//
//   SSL_CERT_FILE=<ca> TAVELO_API_URL=<api> TAVELO_CDN_URL=<cdn> build/src/tavelo-studio
//
// and the "portal_url" setting = <portal>. It serves until it is interrupted.
#include "servers/portal/test_portal.h"
#include "servers/test_ca.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    QString token =
        QStringLiteral("tok-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) {
                std::fprintf(stderr, "tavelo_test_portal: bad port\n");
                return 2;
            }
            port = static_cast<quint16>(value);
        } else if (arg == "--token" && i + 1 < argc) {
            token = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: tavelo_test_portal [--port N] [--token TEXT]\n");
            return 2;
        }
    }
    tavelo::test::TestCa ca;
    if (!ca.ok()) {
        std::fprintf(stderr, "tavelo_test_portal: %s\n", qPrintable(ca.error()));
        return 1;
    }
    tavelo::test::TestPortal portal(ca.server_configuration(), token);
    if (!portal.start(port)) {
        std::fprintf(stderr, "tavelo_test_portal: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    portal.add_folder(QStringLiteral("folder-examples"), QStringLiteral("Примеры"));
    portal.add_file(QStringLiteral("file-hello"), QStringLiteral("hello.py"), "print('hello')\n",
                    QStringLiteral("folder-examples"));
    std::printf("portal %s\napi %s\ncdn %s\nca %s\ntoken %s\nready\n", qPrintable(portal.portal_url()),
                qPrintable(portal.api_url()), qPrintable(portal.cdn_url()), qPrintable(ca.ca_cert_path()),
                qPrintable(portal.token()));
    std::fflush(stdout);
    return app.exec();
}
