#pragma once

#include "base/message.h"
#include "core/firmware/flasher_line_stream.h"

#include <QString>

#include <optional>

namespace tavelo {

inline constexpr int DEFAULT_FLASH_BAUD = 460800;
// Our own flashing tool, which the package puts beside the application.
inline constexpr const char* NATIVE_FLASH_TOOL_NAME = "tavelo-flash";
// The chip maker's tool, looked for when ours is not there.
inline constexpr const char* FLASH_TOOL_NAME = "esptool";
// A path here names the flashing tool to use instead of looking for one (a development build's
// tavelo-flash, a particular esptool).
inline constexpr const char* FLASH_TOOL_ENV = "TAVELO_FLASH_TOOL";

// Drives a serial flashing tool for ESP32 chips as a child process: our own tavelo-flash, or the
// chip maker's tool, which share their command line and output. The tool opens the port itself
// and works DTR and RTS to reach the chip's bootloader, so it is given a port name, and nobody else
// may hold that port while it runs. Each operation is one complete run of the tool.
//
// Made and used on one background thread; every operation blocks that thread.
class FirmwareFlasher
{
public:
    explicit FirmwareFlasher(QString port, int baud = DEFAULT_FLASH_BAUD);

    // The tool to run: the executable TAVELO_FLASH_TOOL names; else "tavelo-flash", then "esptool",
    // beside the running executable (the package ships tavelo-flash there); else "esptool", then
    // "esptool.py", on PATH. Empty when there is none. Starts nothing.
    static QString tool_path();
    // The same lookup beside the executables of `beside` rather than the running one.
    static QString tool_path_beside(const QString& beside);
    static bool is_available() { return !tool_path().isEmpty(); }

    // The chip name the tool reports ("ESP32-S3"), or no value. Never fails: the answer is a hint.
    std::optional<QString> detect_chip() const;
    // The same, but a failing tool throws FlasherError with its reason (a busy port, no answer), and
    // `stop` ends the run early (no value then).
    std::optional<QString> identify_chip(const FlasherLineStream::StopCheck& stop = {}) const;
    // Lines of a full chip erase.
    FlasherLineStream erase_flash() const;
    // Lines of writing the image file at the flash address, as typed ("0x1000", "0x0").
    FlasherLineStream write_firmware(const QString& bin_path,
                                     const QString& address = QStringLiteral("0x1000")) const;

    const QString& port() const { return _port; }
    int baud() const { return _baud; }

    // The chip name in one line of the tool's output, or no value.
    static std::optional<QString> chip_in_line(const QString& line);

    // What a person is told when no flashing tool can be found: the application ships its own, so
    // the installation is damaged.
    static Message tool_missing();

private:
    FlasherLineStream _run(const QStringList& operation) const;

    QString _port;
    int _baud = DEFAULT_FLASH_BAUD;
};

} // namespace tavelo
