/*
 * Finds the flashing tool and builds its command lines: each operation puts --port and --baud from
 * construction before its own words and hands the list to a FlasherLineStream, which starts the
 * tool only when a first line is pulled. A missing tool yields a stream made with
 * failing(tool_missing()), so the error surfaces where lines are read, not here. identify_chip
 * reads a whole flash_id run, and detect_chip turns any of its exceptions into no value.
 */
#include "core/firmware/firmware_flasher.h"

#include "core/firmware/flasher_error.h"
#include "core/net/netssl.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tavelo {

FirmwareFlasher::FirmwareFlasher(QString port, int baud) : _port(std::move(port)), _baud(baud) {}

QString FirmwareFlasher::tool_path()
{
    return tool_path_beside(executable_dir());
}

QString FirmwareFlasher::tool_path_beside(const QString& beside)
{
    // A set variable decides alone: a path that is not an executable file gives an empty result,
    // and no search follows.
    const QString chosen = qEnvironmentVariable(FLASH_TOOL_ENV);
    if (!chosen.isEmpty()) {
        const QFileInfo file(chosen);
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    const QString name = QString::fromLatin1(FLASH_TOOL_NAME);
    if (!beside.isEmpty()) {
        // In the directory `beside`, the native tool is tried before esptool; an empty `beside`
        // goes straight to PATH.
        for (const QString& bundled_name : {QString::fromLatin1(NATIVE_FLASH_TOOL_NAME), name}) {
            const QString bundled = QStandardPaths::findExecutable(bundled_name, {beside});
            if (!bundled.isEmpty()) {
                return bundled;
            }
        }
    }
    QString on_path = QStandardPaths::findExecutable(name);
    if (on_path.isEmpty()) {
        on_path = QStandardPaths::findExecutable(name + QStringLiteral(".py"));
    }
    return on_path;
}

Message FirmwareFlasher::tool_missing()
{
    return {QStringLiteral("flash.no_esptool"),
            {{QStringLiteral("path"), QDir::toNativeSeparators(executable_dir())}}};
}

std::optional<QString> FirmwareFlasher::chip_in_line(const QString& line)
{
    // Example: "Chip is ESP32-D0WD-V3" fills group 1 with "ESP32-D0WD-V3"; "Detecting chip type...
    // ESP32-S3" fills group 2 with "ESP32-S3".
    static const QRegularExpression pattern(
        QStringLiteral("Chip is (\\S+)|Detecting chip type\\.\\.\\.\\s*(\\S+)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

std::optional<QString> FirmwareFlasher::detect_chip() const
{
    try {
        return identify_chip();
    } catch (const std::exception&) {
        // A missing tool, a busy port, no answer: detection is only a hint.
        return std::nullopt;
    }
}

std::optional<QString> FirmwareFlasher::identify_chip(const FlasherLineStream::StopCheck& stop) const
{
    std::optional<QString> chip;
    FlasherLineStream lines = _run({QStringLiteral("flash_id")});
    lines.set_stop_check(stop);
    while (const std::optional<QString> line = lines.next_line()) {
        // The last line that names the chip decides: "Chip is" follows "Detecting chip type".
        if (std::optional<QString> found = chip_in_line(*line)) {
            chip = std::move(found);
        }
    }
    // A chip name read before a stop is thrown away, so a cancelled detection reports nothing.
    if (lines.stopped()) {
        return std::nullopt;
    }
    return chip;
}

FlasherLineStream FirmwareFlasher::erase_flash() const
{
    return _run({QStringLiteral("erase_flash")});
}

FlasherLineStream FirmwareFlasher::write_firmware(const QString& bin_path, const QString& address) const
{
    return _run({QStringLiteral("write_flash"), QStringLiteral("-z"), address, bin_path});
}

FlasherLineStream FirmwareFlasher::_run(const QStringList& operation) const
{
    const QString program = tool_path();
    if (program.isEmpty()) {
        return FlasherLineStream::failing(tool_missing());
    }
    // The port must directly follow --port, since FlasherLineStream looks it up there to word
    // failures.
    QStringList arguments{QStringLiteral("--port"), _port, QStringLiteral("--baud"), QString::number(_baud)};
    arguments += operation;
    return FlasherLineStream(program, arguments, QFileInfo(program).fileName());
}

} // namespace tavelo
