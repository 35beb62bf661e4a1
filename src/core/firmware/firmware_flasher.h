#pragma once

#include "core/firmware/flasher_line_stream.h"

#include <QString>

#include <optional>

namespace tavelo {

inline constexpr int DEFAULT_FLASH_BAUD = 460800;
inline constexpr const char* FLASH_TOOL_NAME = "esptool";
// What the user is told when no flashing tool is found; the command really installs it.
inline constexpr const char* FLASH_TOOL_MISSING = "esptool не установлен. Установите: pipx install esptool";

// Drives the chip maker's serial flashing tool as a child process. The tool opens the port itself
// and works DTR and RTS to reach the chip's bootloader, so it is given a port name, and nobody else
// may hold that port while it runs. Each operation is one complete run of the tool.
//
// Made and used on one background thread; every operation blocks that thread.
class FirmwareFlasher
{
public:
    explicit FirmwareFlasher(QString port, int baud = DEFAULT_FLASH_BAUD);

    // The tool to run: "esptool" beside the running executable (a packaged build may ship it there),
    // else "esptool", then "esptool.py", on PATH. Empty when there is none. Starts nothing.
    static QString tool_path();
    static bool is_available() { return !tool_path().isEmpty(); }

    // The chip name the tool reports ("ESP32-S3"), or no value. Never fails: the answer is a hint.
    std::optional<QString> detect_chip() const;
    // Lines of a full chip erase.
    FlasherLineStream erase_flash() const;
    // Lines of writing the image file at the flash address, as typed ("0x1000", "0x0").
    FlasherLineStream write_firmware(const QString& bin_path,
                                     const QString& address = QStringLiteral("0x1000")) const;

    const QString& port() const { return _port; }
    int baud() const { return _baud; }

    // The chip name in one line of the tool's output, or no value.
    static std::optional<QString> chip_in_line(const QString& line);

private:
    FlasherLineStream _run(const QStringList& operation) const;

    QString _port;
    int _baud = DEFAULT_FLASH_BAUD;
};

} // namespace tavelo
