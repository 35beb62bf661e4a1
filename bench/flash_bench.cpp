// tavelo-flash writing a 1.6 MB image (the size of a MicroPython ESP32 image, with a content mix that
// compresses like one) to the ROM-loader peer, which passes bytes at the line rate of the baud rate
// in force. For each rate: the time of the compressed write, the line-rate limit for the compressed
// size (10 bits a byte), their ratio (1.0 = the line never idles), and the whole run (connecting,
// rate change, erase on begin, MD5 check) for comparison.
// Options: --size BYTES (default 1638400), --bauds 115200,460800.
#include "flash/flash_tool.h"
#include "support/bench_stats.h"
#include "support/firmware_image.h"
#include "support/rom_loader_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace tavelo;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int size = test::option(args, QStringLiteral("--size"), 1600 * 1024);
    QStringList bauds{QStringLiteral("115200"), QStringLiteral("460800")};
    if (const qsizetype at = args.indexOf(QStringLiteral("--bauds")); at >= 0 && at + 1 < args.size()) {
        bauds = args[at + 1].split(u',');
    }

    const QByteArray image = test::firmware_like_image(size, test::IMAGE_CHIP_ESP32);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::fprintf(stderr, "cannot write the image\n");
        return 1;
    }
    file.close();
    const qsizetype compressed = loader::deflate_image(image).stream.size();
    std::printf("image %d bytes, compressed %lld bytes (%.1f %%)\n", size, static_cast<long long>(compressed),
                100.0 * double(compressed) / size);

    for (const QString& baud_text : bauds) {
        const int baud = baud_text.toInt();
        test::RomLoaderPeer peer(QStringLiteral("ESP32"));
        peer.set_line_rate(true);
        if (!peer.start()) {
            std::fprintf(stderr, "cannot start the peer\n");
            return 1;
        }
        loader::FlashToolOptions options;
        options.port = peer.port();
        options.baud = baud;
        options.operation = loader::FlashToolOptions::Operation::WRITE_FLASH;
        options.images = {{0x1000, path}};
        loader::FlashTool tool(options, [](const QString&) {});
        QElapsedTimer whole;
        whole.start();
        const int status = tool.run();
        const double whole_s = double(whole.nsecsElapsed()) / 1e9;
        if (status != 0 || tool.written().isEmpty() || peer.flash().mid(0x1000, image.size()) != image) {
            std::fprintf(stderr, "flashing at %d baud failed\n", baud);
            return 1;
        }
        const loader::FlashTool::WriteFigures& figures = tool.written().front();
        const double limit_s = double(figures.compressed) * 10.0 / baud;
        std::printf("%7d baud: write %.2f s, line-rate limit %.2f s, ratio %.3f; whole run %.2f s "
                    "(ratio %.3f), effective %.1f kbit/s, %d blocks resent\n",
                    baud, figures.seconds, limit_s, limit_s / figures.seconds, whole_s, limit_s / whole_s,
                    image.size() * 8.0 / figures.seconds / 1000.0, figures.resent_blocks);
    }
    return 0;
}
