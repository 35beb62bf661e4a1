// Downloads one address into one file with the application's download helper and says how it went on
// its standard output: "ok <bytes> <sha256>", or "error <message key> <detail>" (exit 1), or
// "failed <text>" for a transfer failure (exit 2). The download test runs it under a file-size limit,
// which only a process of its own can be given.
//
//   tavelo_test_download URL DEST
#include "core/net/download_to_file.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QUrl>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        out << "usage: tavelo_test_download URL DEST\n";
        return 64;
    }
    try {
        const tavelo::DownloadResult result =
            tavelo::download_to_file(QUrl(arguments[1]), tavelo::HttpOptions{}, arguments[2]);
        out << "ok " << result.bytes << ' ' << result.sha256 << '\n';
        return 0;
    } catch (const tavelo::DownloadError& error) {
        out << "error " << error.message().key << ' ' << error.detail() << '\n';
        return 1;
    } catch (const std::exception& error) {
        out << "failed " << QString::fromUtf8(error.what()) << '\n';
        return 2;
    }
}
