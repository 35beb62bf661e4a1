#pragma once

#include "flash/flash_tool_options.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tavelo {
class SerialPort;
struct Message;
} // namespace tavelo

namespace tavelo::loader {

class RomLoader;

// One run of tavelo-flash: opens the port, enters the chip's ROM loader and does the operation,
// printing what the chip maker's tool prints for it (the lines the driver reads the chip and the
// progress from). A failure prints one report line (see core/firmware/flash_report.h) the driver
// turns into the learner's message, and, for a person at a terminal, the message itself.
class FlashTool
{
public:
    // Receives the output, line breaks included (progress lines end with a bare CR).
    using Output = std::function<void(const QString& text)>;

    // What one write_flash image took: for the benchmark and the summary line.
    struct WriteFigures
    {
        quint32 address = 0;
        quint32 size = 0;
        quint32 compressed = 0;
        double seconds = 0;
        int resent_blocks = 0;
    };

    FlashTool(FlashToolOptions options, Output output);
    ~FlashTool();

    // Whether failures are also worded for a person (the tool's output is a terminal).
    void set_explain_failures(bool explain) { _explain = explain; }

    // Runs the operation: 0 when it succeeded (for write_flash: every image verified by MD5), 1
    // when it failed.
    int run();

    const QList<WriteFigures>& written() const { return _written; }

private:
    // What can be said about the image files without the board: each is a regular, non-empty file
    // that fits a flash, and no two overlap. Keeps their sizes for _write_flash.
    void _check_images();
    void _connect();
    void _check_chip();
    void _prepare_flash();
    void _erase_flash();
    void _write_flash();
    QByteArray _read_image(const FlashToolOptions::Image& image, qint64 size) const;
    void _write_image(const FlashToolOptions::Image& image, const QByteArray& data);
    void _fail(const Message& message);
    quint32 _flash_size() const;
    void _print(const QString& text);

    FlashToolOptions _options;
    Output _output;
    bool _explain = false;
    bool _line_open = false; // the output so far does not end with a line break
    std::unique_ptr<SerialPort> _port;
    std::unique_ptr<RomLoader> _loader;
    QList<WriteFigures> _written;
    QList<qint64> _image_sizes; // of _options.images, as _check_images found them
    // While an image is written: where, and how much of it is done, for a port lost on the way.
    std::optional<quint32> _writing_at;
    int _writing_percent = 0;
};

// The zlib stream of an image, and how many uncompressed bytes each ROM_WRITE_BLOCK-sized piece of
// it yields (a piece's time-out grows with what it writes).
struct DeflatedImage
{
    QByteArray stream;
    QList<quint32> block_yields;
};
DeflatedImage deflate_image(const QByteArray& image);

} // namespace tavelo::loader
