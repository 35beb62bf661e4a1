#include "cli/flash_command.h"

#include "base/message.h"
#include "cli/cli_error.h"
#include "cli/flash_output.h"
#include "cli/progress_line.h"
#include "cli/std_streams.h"
#include "core/firmware/firmware_catalogue.h"
#include "core/firmware/firmware_flasher.h"
#include "core/firmware/firmware_image.h"
#include "core/firmware/flash_job.h"
#include "core/firmware/flasher_error.h"
#include "core/net/netssl.h"
#include "core/platform/private_download_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <memory>

namespace tavelo {

namespace {

// The HTTP client and the flashing tool's child processes want an application object; the board
// commands need none, so the console program makes one only for these. TLS trusts the same bundle as
// the application.
class NetworkScope
{
public:
    NetworkScope()
    {
        if (!QCoreApplication::instance()) {
            _app = std::make_unique<QCoreApplication>(_argc, _argv);
        }
        install_ca_bundle();
    }

private:
    int _argc = 1;
    char _name[13] = "tavelo-board";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QCoreApplication> _app;
};

QString text(const char* key, const QVariantMap& values = {})
{
    return tr(QString::fromLatin1(key), values);
}

// A step of the command, for the person watching: standard error, so standard output keeps only
// what the tool said.
void note(const QString& line)
{
    StdStreams::write_err((line + u'\n').toUtf8());
}

QString board_list()
{
    return board_ids().join(QStringLiteral(", "));
}

} // namespace

FlashCommand::FlashCommand(const CliOptions& options, std::function<QString()> resolve_port)
    : _options(options), _resolve_port(std::move(resolve_port))
{}

QString FlashCommand::check_board(QString& board, bool auto_allowed)
{
    if (auto_allowed && board == CliOptions::AUTO_BOARD) {
        return {};
    }
    if (const std::optional<QString> known = find_board(board)) {
        board = *known;
        return {};
    }
    // A chip's name where the board's is wanted ("esp32s3"): the board of that chip.
    const QString family = chip_family(board);
    for (const QString& id : board_ids()) {
        if (board_chip(id) == family) {
            return text("flash.unknown_board_hint", {{QStringLiteral("board"), board},
                                                     {QStringLiteral("expected"), id},
                                                     {QStringLiteral("boards"), board_list()}});
        }
    }
    return text("flash.unknown_board",
                {{QStringLiteral("board"), board}, {QStringLiteral("boards"), board_list()}});
}

QString FlashCommand::tool_help_line()
{
    const QString tool = FirmwareFlasher::tool_path();
    if (tool.isEmpty()) {
        return tr(FirmwareFlasher::tool_missing());
    }
    return text("flash.tool_in_use", {{QStringLiteral("tool"), QDir::toNativeSeparators(tool)}});
}

int FlashCommand::firmware_list()
{
    const NetworkScope network;
    QString lines;
    for (const Firmware& image : list_firmware(_options.board, firmware_site())) {
        lines += QStringList{image.version, image.date,
                             image.preview ? QStringLiteral("preview") : QStringLiteral("stable"), image.url}
                     .join(u'\t') +
                 u'\n';
    }
    StdStreams::write_out(lines.toUtf8());
    return EXIT_OK;
}

int FlashCommand::flash()
{
    const NetworkScope network;
    const QString port = _resolve_port();
    const QString tool = FirmwareFlasher::tool_path();
    if (tool.isEmpty()) {
        throw FlasherError(FirmwareFlasher::tool_missing());
    }
    note(text("flash.tool_in_use", {{QStringLiteral("tool"), QDir::toNativeSeparators(tool)}}));
    const FirmwareFlasher flasher(port, _options.flash_baud);
    QString board = _options.board;
    std::optional<QString> chip;
    if (board == CliOptions::AUTO_BOARD) {
        // A busy or missing port, a board that does not answer: the tool's reason is the failure.
        chip = flasher.identify_chip();
        if (!chip) {
            throw CliError(text("flash.cli_detect_failed",
                                {{QStringLiteral("port"), port}, {QStringLiteral("boards"), board_list()}}));
        }
        board = chip_to_board(*chip);
        note(text("flash.detected", {{QStringLiteral("chip"), *chip}, {QStringLiteral("board"), board}}));
    }
    const QString image = _image(board);
    // The image's own chip decides where it goes; the board's chip is compared with it before
    // anything is erased.
    const std::optional<QString> image_family = image_chip(image);
    const QString address = image_family ? chip_image_address(*image_family) : default_address(board);
    const FlashRequest request{port, _options.flash_baud, image, address, _options.erase, chip};
    FlashOutput output(_options.tool_output);
    run_flash(
        request, [&output](const QString& line) { output.line(line); }, [] { return false; });
    return EXIT_OK;
}

QString FlashCommand::_image(const QString& board)
{
    if (_options.file.isEmpty()) {
        return _download(board);
    }
    const QFileInfo file(_options.file);
    if (!file.exists()) {
        throw FlasherError({QStringLiteral("flash.err_image"), {{QStringLiteral("path"), _options.file}}});
    }
    if (!file.isFile()) {
        throw FlasherError(
            {QStringLiteral("flash.err_not_a_file"), {{QStringLiteral("path"), _options.file}}});
    }
    return _options.file;
}

QString FlashCommand::_download(const QString& board)
{
    const QList<Firmware> images = list_firmware(board, firmware_site());
    const bool latest = _options.version == CliOptions::LATEST_VERSION;
    QString wanted = _options.version;
    if (wanted.startsWith(u'v')) {
        wanted.remove(0, 1);
    }
    const Firmware* chosen = nullptr;
    for (const Firmware& image : images) {
        // The list has stable images first, newest first.
        if (latest ? !image.preview : image.version == wanted) {
            chosen = &image;
            break;
        }
    }
    if (!chosen) {
        throw CliError(text(latest ? "flash.cli_no_stable_image" : "flash.cli_no_image",
                            {{QStringLiteral("version"), wanted},
                             {QStringLiteral("board"), board},
                             {QStringLiteral("program"), CliOptions::PROGRAM}}));
    }
    const QString folder = private_download_dir();
    if (folder.isEmpty()) {
        throw CliError(text("flash.no_private_folder"));
    }
    // A name of our own making, in a folder no other user can reach: nothing in the server's address
    // decides where the file goes.
    const QString name = image_file_name(board, *chosen);
    const QString dest = QDir(folder).filePath(name);
    note(text("flash.cli_downloading", {{QStringLiteral("url"), chosen->url}}));
    std::unique_ptr<ProgressLine> progress;
    download_firmware(chosen->url, dest, [&](qint64 done, qint64 total) {
        if (!progress && total > 0) {
            progress = std::make_unique<ProgressLine>(name, total);
        }
        if (progress) {
            progress->update(done);
        }
    });
    return dest;
}

} // namespace tavelo
