/*
 * Runs one command-line flash operation. run() checks the image files, opens the serial port at
 * the ROM rate, connects to the loader and identifies the chip, then erases or writes flash as
 * asked and may reset the board. Every text passes through _print, which remembers whether the
 * last line is unfinished, so that _fail can start its report on a fresh line. Images are deflated
 * with zlib and sent in ROM_WRITE_BLOCK pieces, with each piece's inflated byte count worked out
 * beforehand so the write address advances exactly. While an image is being written, _writing_at
 * and _writing_percent hold its position for a report of a lost port; every image is then verified
 * by MD5 and recorded in _written.
 */
#include "flash/flash_tool.h"

#include "base/version.h"
#include "core/board/serial_port.h"
#include "core/board/serial_port_error.h"
#include "core/firmware/flash_report.h"
#include "flash/loader_error.h"
#include "flash/rom_loader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <zlib.h>

namespace tavelo::loader {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int ZLIB_LEVEL = 9;

QString hex_address(quint32 value)
{
    // Eight zero-padded hexadecimal digits: 0x1000 is shown as "0x00001000".
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString mac_text(const QByteArray& mac)
{
    return QString::fromLatin1(mac.toHex(':'));
}

Message port_open_failure(const SerialPortError& error, const QString& port)
{
    const QVariantMap args{{QStringLiteral("port"), port}};
    // Busy and missing ports get messages of their own naming only the port; any other failure
    // also carries the port's error text.
    switch (error.kind()) {
    case SerialPortError::Kind::BUSY:
        return {QStringLiteral("flash.err_port_busy"), args};
    case SerialPortError::Kind::MISSING:
        return {QStringLiteral("flash.err_port_missing"), args};
    default:
        return {QStringLiteral("flash.err_port_open"),
                {{QStringLiteral("port"), port}, {QStringLiteral("error"), error.message()}}};
    }
}

// How many bytes inflating each piece of the stream yields.
QList<quint32> block_yields(const QByteArray& stream)
{
    QList<quint32> yields;
    // A single inflater runs over the whole stream, fed the same ROM_WRITE_BLOCK slices the writer
    // sends. Each count is therefore what that slice adds given all the slices before it, which is
    // what the loader is told per block.
    z_stream inflater{};
    if (inflateInit(&inflater) != Z_OK) {
        return yields;
    }
    QByteArray sink(64 * 1024, Qt::Uninitialized);
    for (qsizetype at = 0; at < stream.size(); at += ROM_WRITE_BLOCK) {
        const QByteArray piece = stream.mid(at, ROM_WRITE_BLOCK);
        inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        inflater.avail_in = uInt(piece.size());
        quint32 produced = 0;
        int status = Z_OK;
        do {
            inflater.next_out = reinterpret_cast<Bytef*>(sink.data());
            inflater.avail_out = uInt(sink.size());
            status = inflate(&inflater, Z_NO_FLUSH);
            produced += quint32(sink.size()) - inflater.avail_out;
        } while (status == Z_OK && inflater.avail_out == 0);
        yields.append(produced);
    }
    inflateEnd(&inflater);
    return yields;
}

} // namespace

DeflatedImage deflate_image(const QByteArray& image)
{
    DeflatedImage deflated;
    // compressBound is zlib's worst case for this input; compress2 writes the real length back
    // into size, and the buffer is cut to it.
    uLongf size = compressBound(uLong(image.size()));
    deflated.stream.resize(qsizetype(size));
    compress2(reinterpret_cast<Bytef*>(deflated.stream.data()), &size,
              reinterpret_cast<const Bytef*>(image.constData()), uLong(image.size()), ZLIB_LEVEL);
    deflated.stream.resize(qsizetype(size));
    deflated.block_yields = block_yields(deflated.stream);
    return deflated;
}

FlashTool::FlashTool(FlashToolOptions options, Output output)
    : _options(std::move(options)), _output(std::move(output))
{}

FlashTool::~FlashTool() = default;

int FlashTool::run()
{
    _print(QStringLiteral("tavelo-flash v%1\n").arg(QStringLiteral(TAVELO_BUILD_VERSION)));
    try {
        // Image files are checked before the port is opened, so a bad path or size fails without
        // touching the board.
        if (_options.operation == FlashToolOptions::Operation::WRITE_FLASH) {
            _check_images();
        }
        _connect();
        switch (_options.operation) {
        case FlashToolOptions::Operation::FLASH_ID:
            // Connecting alone prints the chip and its MAC, which is all this operation shows.
            break;
        case FlashToolOptions::Operation::ERASE_FLASH:
            _prepare_flash();
            _erase_flash();
            break;
        case FlashToolOptions::Operation::WRITE_FLASH:
            _prepare_flash();
            _write_flash();
            break;
        }
        if (_options.reset_after) {
            _print(QStringLiteral("Hard resetting via RTS pin...\n"));
            // Only reached when everything before succeeded; any exception skips the reset.
            _loader->hard_reset();
        }
    } catch (const LoaderError& error) {
        _fail(error.message());
        return EXIT_FAILED;
    } catch (const SerialPortError& error) {
        // The port was open and then failed: unplugged, or the adapter reset.
        QVariantMap args{{QStringLiteral("port"), _options.port}};
        // _writing_at is set only while an image is being sent and verified, so a port lost
        // between images is reported without an address.
        if (_writing_at) {
            args.insert(QStringLiteral("address"), hex_address(*_writing_at));
            args.insert(QStringLiteral("percent"), _writing_percent);
            _fail({QStringLiteral("flash.err_port_lost_writing"), args});
        } else {
            _fail({QStringLiteral("flash.err_port_lost"), args});
        }
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

void FlashTool::_print(const QString& text)
{
    if (!text.isEmpty()) {
        // After a progress line ended by CR, the LF makes a CR LF: one line break, not an empty line.
        _line_open = !text.endsWith(u'\n');
        _output(text);
    }
}

void FlashTool::_fail(const Message& message)
{
    // The report stands on a line of its own, also after "Connecting..." or a progress line.
    if (_line_open) {
        _print(QStringLiteral("\n"));
    }
    // The readable sentence appears only when _explain is set; the line from flash_report_line is
    // printed every time.
    if (_explain) {
        _print(QStringLiteral("A fatal error occurred: %1\n").arg(tr(message)));
    }
    _print(flash_report_line(message) + u'\n');
}

void FlashTool::_connect()
{
    _print(QStringLiteral("Serial port %1\n").arg(_options.port));
    try {
        // The loader listens at its own rate until told otherwise.
        _port = std::make_unique<SerialPort>(_options.port, ROM_BAUD);
    } catch (const SerialPortError& error) {
        // A failure to open becomes a LoaderError, which keeps the SerialPortError branch of run()
        // for ports lost after opening.
        throw LoaderError(port_open_failure(error, _options.port));
    }
    _loader = std::make_unique<RomLoader>(*_port);
    _print(QStringLiteral("Connecting..."));
    // Each call of the callback adds a dot to the unfinished "Connecting..." line, which the
    // newline below then closes.
    _loader->connect(_options.connect_attempts, _options.reset_before,
                     [this] { _print(QStringLiteral(".")); });
    _print(QStringLiteral("\n"));
    const ChipFamily& chip = _loader->detect_chip();
    _print(QStringLiteral("Detecting chip type... %1\n").arg(QLatin1String(chip.name)));
    // Runs after detect_chip because it compares with _loader->chip(), and the error names the
    // chip actually found.
    _check_chip();
    _print(QStringLiteral("Chip is %1\n").arg(QLatin1String(chip.name)));
    _print(QStringLiteral("MAC: %1\n").arg(mac_text(_loader->read_mac())));
}

void FlashTool::_check_chip()
{
    const ChipFamily* wanted = chip_by_option(_options.chip);
    // A null wanted ("auto" or an unknown name) skips the test; both pointers come from the static
    // table, so equality means the same chip.
    if (wanted && wanted != _loader->chip()) {
        throw LoaderError("flash.err_wrong_chip",
                          {{QStringLiteral("expected"), QLatin1String(wanted->name)},
                           {QStringLiteral("chip"), QLatin1String(_loader->chip()->name)}});
    }
}

quint32 FlashTool::_flash_size() const
{
    // A size of 0 means none was given, and the detected chip's default applies.
    return _options.flash_size != 0 ? _options.flash_size : _loader->chip()->default_flash_size;
}

void FlashTool::_prepare_flash()
{
    // The baud is changed only when it differs from the ROM rate, and before the flash is
    // attached.
    if (_options.baud != ROM_BAUD) {
        _print(QStringLiteral("Changing baud rate to %1\n").arg(_options.baud));
        _loader->change_baud(_options.baud);
        _print(QStringLiteral("Changed.\n"));
    }
    _print(QStringLiteral("Configuring flash size...\n"));
    _loader->attach_flash(_flash_size());
}

void FlashTool::_erase_flash()
{
    // The ROM loader has no chip erase: FLASH_BEGIN over the whole flash erases it region-wise.
    _print(QStringLiteral("Erasing flash (this may take a while)...\n"));
    QElapsedTimer timer;
    timer.start();
    // Erases from address 0 over the whole assumed flash size.
    _loader->erase_region(0, _flash_size());
    _print(QStringLiteral("Chip erase completed successfully in %1s\n")
               .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1));
}

void FlashTool::_check_images()
{
    // The largest flash the board may have, before it is asked: the size given, or the largest
    // default of the chips.
    quint64 largest_flash = _options.flash_size;
    // With no size given, the bound is the largest default in the table, 4 MB for every chip
    // listed.
    if (largest_flash == 0) {
        for (const ChipFamily& chip : chip_families()) {
            largest_flash = std::max<quint64>(largest_flash, chip.default_flash_size);
        }
    }
    _image_sizes.clear();
    for (const FlashToolOptions::Image& image : _options.images) {
        const QVariantMap path{{QStringLiteral("path"), image.path}};
        // Asked of the file system only: a pipe or a device is never opened, so it cannot block the
        // run or feed it without end.
        const QFileInfo info(image.path);
        if (!info.exists()) {
            throw LoaderError("flash.err_image", path);
        }
        if (!info.isFile()) {
            throw LoaderError("flash.err_not_a_file", path);
        }
        if (info.size() == 0) {
            throw LoaderError("flash.err_empty_image", path);
        }
        // Summed in 64 bits so a high address cannot wrap. Address 0x3F0000 with 0x20000 bytes
        // reaches 0x410000 and is refused against 4 MB (0x400000).
        if (quint64(image.address) + quint64(info.size()) > largest_flash) {
            throw LoaderError("flash.err_too_big", path);
        }
        // Kept in image order; _read_image later reads exactly these sizes and _write_flash
        // indexes them alongside _options.images.
        _image_sizes.append(info.size());
    }
    // Two images over the same flash: the later one would silently replace part of the earlier.
    for (qsizetype i = 0; i < _options.images.size(); ++i) {
        const quint64 start = _options.images[i].address;
        const quint64 end = start + quint64(_image_sizes[i]);
        for (qsizetype j = i + 1; j < _options.images.size(); ++j) {
            const quint64 other_start = _options.images[j].address;
            const quint64 other_end = other_start + quint64(_image_sizes[j]);
            // Ranges are half-open, so images that merely touch do not clash: [0x0, 0x1000) and
            // [0x1000, 0x2000) pass.
            if (start < other_end && other_start < end) {
                throw LoaderError(
                    "flash.err_overlap",
                    {{QStringLiteral("path"), _options.images[j].path},
                     {QStringLiteral("file"), _options.images[i].path},
                     {QStringLiteral("address"), hex_address(quint32(std::max(start, other_start)))}});
            }
        }
    }
}

QByteArray FlashTool::_read_image(const FlashToolOptions::Image& image, qint64 size) const
{
    QFile file(image.path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LoaderError("flash.err_image", {{QStringLiteral("path"), image.path}});
    }
    // No more than was checked, whatever the file holds by now.
    QByteArray data = file.read(size);
    // A file that shrank since the check gives a short read and is refused.
    if (data.size() != size) {
        throw LoaderError("flash.err_image", {{QStringLiteral("path"), image.path}});
    }
    return data;
}

void FlashTool::_write_flash()
{
    // Every file is read and checked before anything is written.
    QList<QByteArray> contents;
    for (qsizetype i = 0; i < _options.images.size(); ++i) {
        const FlashToolOptions::Image& image = _options.images[i];
        contents.append(_read_image(image, _image_sizes[i]));
        // Checked again now that the chip's actual flash size is known, which may be smaller than
        // the bound used before connecting.
        if (quint64(image.address) + quint64(contents.back().size()) > _flash_size()) {
            throw LoaderError("flash.err_too_big", {{QStringLiteral("path"), image.path}});
        }
        // Data without a recognized image header, whose chip comes back null, is written to any
        // chip.
        const ChipFamily* target = chip_of_image(contents.back());
        if (target && target != _loader->chip()) {
            throw LoaderError("flash.err_wrong_chip",
                              {{QStringLiteral("expected"), QLatin1String(target->name)},
                               {QStringLiteral("chip"), QLatin1String(_loader->chip()->name)}});
        }
    }
    for (qsizetype i = 0; i < _options.images.size(); ++i) {
        _write_image(_options.images[i], contents[i]);
    }
    // Ends the deflated transfer once, after the last image.
    _loader->end_deflated(true);
    _print(QStringLiteral("\nLeaving...\n"));
}

void FlashTool::_write_image(const FlashToolOptions::Image& image, const QByteArray& data)
{
    const DeflatedImage deflated = deflate_image(data);
    const quint32 blocks = quint32(deflated.block_yields.size());
    _print(QStringLiteral("Compressed %1 bytes to %2...\n").arg(data.size()).arg(deflated.stream.size()));
    QElapsedTimer timer;
    timer.start();
    // The loader's resend counter runs over the whole session, so this image's share is the
    // difference taken at the end.
    const int resent_before = _loader->resent_blocks();
    _writing_at = image.address;
    _writing_percent = 0;
    _loader->begin_deflated(image.address, quint32(data.size()), blocks);
    quint32 written = 0;
    int shown_percent = -1;
    for (quint32 sequence = 0; sequence < blocks; ++sequence) {
        // Counts the blocks already sent, widened to 64 bits before multiplying: block 125 of 250
        // shows 50. A line is printed only when the figure changes, and the CR lets the next one
        // overwrite it.
        _writing_percent = int(qint64(sequence) * 100 / blocks);
        if (_writing_percent != shown_percent) {
            shown_percent = _writing_percent;
            _print(QStringLiteral("Writing at %1... (%2 %)\r")
                       .arg(hex_address(*_writing_at))
                       .arg(shown_percent));
        }
        _loader->write_deflated_block(
            deflated.stream.mid(qsizetype(sequence) * ROM_WRITE_BLOCK, ROM_WRITE_BLOCK), sequence,
            deflated.block_yields[sequence]);
        written += deflated.block_yields[sequence];
        // Advances by inflated bytes, so the address tracks flash, not the compressed stream.
        _writing_at = image.address + written;
    }
    _writing_percent = 100;
    _print(QStringLiteral("Writing at %1... (100 %)\n").arg(hex_address(*_writing_at)));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The rate counts uncompressed bits: 1,000,000 bytes in 4 s gives 2000.0 kbit/s; zero elapsed
    // time prints 0.0.
    _print(QStringLiteral("Wrote %1 bytes (%2 compressed) at %3 in %4 seconds (effective %5 kbit/s)...\n")
               .arg(data.size())
               .arg(deflated.stream.size())
               .arg(hex_address(image.address))
               .arg(seconds, 0, 'f', 1)
               .arg(seconds > 0 ? data.size() * 8 / seconds / 1000 : 0.0, 0, 'f', 1));
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    // The chip hashes the written region itself and the result is compared with the MD5 of the
    // data sent.
    if (_loader->flash_md5(image.address, quint32(data.size())) != expected) {
        throw LoaderError("flash.err_verify", {{QStringLiteral("address"), hex_address(image.address)}});
    }
    // Cleared only after verification, so a port lost while verifying still reports the final
    // address and 100.
    _writing_at.reset();
    _print(QStringLiteral("Hash of data verified.\n"));
    // Each entry records address, uncompressed and compressed size, seconds and this image's
    // resends.
    _written.append({image.address, quint32(data.size()), quint32(deflated.stream.size()), seconds,
                     _loader->resent_blocks() - resent_before});
}

} // namespace tavelo::loader
