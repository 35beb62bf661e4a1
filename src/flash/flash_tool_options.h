#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavelo::loader {

// The command line of tavelo-flash: the flashing tool's usual one, so the driver and people call it
// the same way as the chip maker's tool:
//
//   tavelo-flash [--chip auto|esp32|esp32s2|esp32s3|esp32c3] --port PORT [--baud N]
//                [--before default_reset|no_reset] [--after hard_reset|no_reset]
//                [--connect-attempts N]
//                flash_id | chip_id | read_mac | erase_flash [--flash_size SIZE]
//                | write_flash [-z] [--flash_size SIZE] ADDRESS FILE [ADDRESS FILE ...]
struct FlashToolOptions
{
    enum class Operation { FLASH_ID, ERASE_FLASH, WRITE_FLASH };
    struct Image
    {
        quint32 address = 0;
        QString path;
    };

    QString port;
    int baud = 115200;
    QString chip = QStringLiteral("auto"); // an option name of chip_families(), or "auto"
    bool reset_before = true;
    bool reset_after = true;
    int connect_attempts = 7; // RomLoader::DEFAULT_CONNECT_ATTEMPTS
    Operation operation = Operation::FLASH_ID;
    quint32 flash_size = 0; // 0: the chip's default
    QList<Image> images;
};

struct ParsedFlashToolArgs
{
    std::optional<FlashToolOptions> options; // none with help or an error
    QString error;                           // a usage error, in English, for the terminal
    QString help;                            // the help text when it was asked for
};

ParsedFlashToolArgs parse_flash_tool_args(const QStringList& arguments);

// "0x1000", "4096" -> the number; no value for anything else.
std::optional<quint32> parse_flash_number(const QString& text);
// "4MB", "512KB", "16MB" -> bytes; no value for anything else ("detect" and "keep" are no value).
std::optional<quint32> parse_flash_size(const QString& text);

} // namespace tavelo::loader
