#pragma once

#include "cli/cli_options.h"

#include <QString>

#include <functional>

namespace tavelo {

// The console program's flash and firmware list: the official images of a board, and writing an
// image to the board with the flashing tool that comes with the program. What the tool prints goes
// to standard output worded for a person in the interface's language (the tool's own lines with
// --tool-output); the steps of the command itself are notes on standard error.
class FlashCommand
{
public:
    // resolve_port: --port, or the one likely board (throws CliError otherwise).
    FlashCommand(const CliOptions& options, std::function<QString()> resolve_port);

    // Both return the exit status or throw; the caller says the failure.
    int firmware_list();
    int flash();

    // A board id as the user typed it, made the list's own ("esp32_generic_s3" -> "ESP32_GENERIC_S3");
    // "auto" too when auto_allowed. Returns the usage error, empty when the id is one of the list.
    static QString check_board(QString& board, bool auto_allowed);
    // The line of flash --help that names the flashing tool this program would run, or says that
    // the installation is damaged when there is none.
    static QString tool_help_line();

private:
    // The image to write: --file as given, or the chosen official image downloaded for the board.
    QString _image(const QString& board);
    QString _download(const QString& board);

    const CliOptions& _options;
    std::function<QString()> _resolve_port;
};

} // namespace tavelo
