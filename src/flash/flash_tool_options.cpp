/*
 * Turns the tavelo-flash argument list into FlashToolOptions. parse_flash_tool_args walks the
 * leading options, each of which takes exactly one value, and hands them to apply_global. The
 * first argument not starting with '-' names the operation, and everything after it goes to
 * apply_operation, which reads the operation's own flags and, for write_flash, the ADDRESS FILE
 * pairs. The first error found ends parsing; it comes back as text and no options are returned.
 * parse_flash_number and parse_flash_size check the addresses and sizes.
 */
#include "flash/flash_tool_options.h"

#include "flash/chip_family.h"

namespace tavelo::loader {

namespace {

const char* const USAGE =
    "usage: tavelo-flash [--chip CHIP] --port PORT [--baud N] [--before default_reset|no_reset]\n"
    "                    [--after hard_reset|no_reset] [--connect-attempts N]\n"
    "                    flash_id | erase_flash [--flash_size SIZE]\n"
    "                    | write_flash [-z] [--flash_size SIZE] ADDRESS FILE [ADDRESS FILE ...]\n"
    "\n"
    "Talks to the ROM loader of ESP32, ESP32-S2, ESP32-S3 and ESP32-C3 chips over a serial port:\n"
    "flash_id names the chip and its MAC address, erase_flash erases the flash (its first 4 MB unless\n"
    "--flash_size says more), write_flash writes compressed images and checks them by MD5.\n"
    "CHIP is auto (default) or esp32, esp32s2, esp32s3, esp32c3. The loader starts at 115200 baud;\n"
    "a higher --baud is switched to after connecting.\n";

// Every global option takes a value, so this list is also the whole set of global options the
// parser accepts. A name missing here is reported as unknown before apply_global ever sees it.
bool is_option_with_value(const QString& name)
{
    static const QStringList names{
        "--chip", "-c", "--port", "-p", "--baud", "-b", "--before", "--after", "--connect-attempts"};
    return names.contains(name);
}

// Sets one global option; an error text when its value does not fit.
QString apply_global(FlashToolOptions& options, const QString& name, const QString& value)
{
    if (name == u"--chip" || name == u"-c") {
        // "auto" is accepted without a lookup; any other value must be known to chip_by_option.
        if (value != u"auto" && !chip_by_option(value)) {
            return QStringLiteral("unknown chip '%1' (auto, esp32, esp32s2, esp32s3, esp32c3)").arg(value);
        }
        options.chip = value.toLower();
    } else if (name == u"--port" || name == u"-p") {
        options.port = value;
    } else if (name == u"--baud" || name == u"-b") {
        bool ok = false;
        // "abc" fails the conversion, while "0" and "-5" convert but are refused. A bad value is
        // left in options, but the caller drops options whenever an error is returned.
        options.baud = value.toInt(&ok);
        if (!ok || options.baud <= 0) {
            return QStringLiteral("bad baud rate '%1'").arg(value);
        }
    } else if (name == u"--before") {
        if (value != u"default_reset" && value != u"no_reset") {
            return QStringLiteral("--before takes default_reset or no_reset");
        }
        // Only the two accepted values reach this line, so a single comparison decides the flag.
        options.reset_before = value == u"default_reset";
    } else if (name == u"--after") {
        if (value != u"hard_reset" && value != u"no_reset") {
            return QStringLiteral("--after takes hard_reset or no_reset");
        }
        options.reset_after = value == u"hard_reset";
    } else if (name == u"--connect-attempts") {
        bool ok = false;
        options.connect_attempts = value.toInt(&ok);
        if (!ok || options.connect_attempts <= 0) {
            return QStringLiteral("bad number of connect attempts '%1'").arg(value);
        }
    }
    return {};
}

// The operation's own arguments; an error text when they do not fit.
QString apply_operation(FlashToolOptions& options, const QStringList& rest)
{
    QStringList positional;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& argument = rest[i];
        if (argument == u"-z" || argument == u"--compress") {
            continue; // always compressed
        }
        // "detect" and "keep" are accepted but leave flash_size as it was: 0, the chip's default,
        // unless an earlier --flash_size set it. When the option is repeated, the last number
        // given wins.
        if (argument == u"--flash_size" || argument == u"-fs" || argument == u"--flash-size") {
            // A trailing "--flash_size" with nothing after it is an error rather than a read past
            // the end.
            if (i + 1 >= rest.size()) {
                return QStringLiteral("%1 needs a size").arg(argument);
            }
            const QString value = rest[++i];
            if (value != u"detect" && value != u"keep") {
                const std::optional<quint32> size = parse_flash_size(value);
                if (!size) {
                    return QStringLiteral("bad flash size '%1' (like 4MB)").arg(value);
                }
                options.flash_size = *size;
            }
            continue;
        }
        // A lone "-" is not treated as an option; it becomes a positional argument.
        if (argument.startsWith(u'-') && argument.size() > 1) {
            return QStringLiteral("unknown option %1").arg(argument);
        }
        positional.append(argument);
    }
    // The flags above are accepted for every operation, so "flash_id --flash_size 4MB" parses
    // without complaint.
    if (options.operation != FlashToolOptions::Operation::WRITE_FLASH) {
        return positional.isEmpty() ? QString() : QStringLiteral("unexpected argument %1").arg(positional[0]);
    }
    // "0x1000 a.bin 0x8000" has three positionals, so it fails here.
    if (positional.isEmpty() || positional.size() % 2 != 0) {
        return QStringLiteral("write_flash takes ADDRESS FILE pairs");
    }
    for (qsizetype i = 0; i < positional.size(); i += 2) {
        const std::optional<quint32> address = parse_flash_number(positional[i]);
        if (!address) {
            return QStringLiteral("bad address '%1'").arg(positional[i]);
        }
        // Files are not looked at here. Images keep their command-line order.
        options.images.append({*address, positional[i + 1]});
    }
    return {};
}

} // namespace

std::optional<quint32> parse_flash_number(const QString& text)
{
    bool ok = false;
    // "0x1000" is read as hex and gives 4096; "4096" gives 4096. "0x" alone leaves an empty
    // string, which fails to convert.
    const qulonglong value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                 ? text.mid(2).toULongLong(&ok, 16)
                                 : text.toULongLong(&ok, 10);
    // Anything above 32 bits, such as "0x100000000", has no value.
    if (!ok || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return quint32(value);
}

std::optional<quint32> parse_flash_size(const QString& text)
{
    // Upper-casing lets "4mb" pass as "4MB". "detect" has neither suffix and gets no value.
    const QString upper = text.toUpper();
    quint32 unit = 0;
    if (upper.endsWith(QLatin1String("MB"))) {
        unit = 1024 * 1024;
    } else if (upper.endsWith(QLatin1String("KB"))) {
        unit = 1024;
    } else {
        return std::nullopt;
    }
    bool ok = false;
    const uint count = upper.chopped(2).toUInt(&ok);
    // "4MB" gives unit 1048576 and count 4, so 4194304 bytes. The limit allows 128 MB at most
    // ("128MB" or "131072KB"), which keeps count * unit inside 32 bits. "MB" alone chops to an
    // empty string and fails.
    if (!ok || count == 0 || count > 128 * 1024 * 1024 / unit) {
        return std::nullopt;
    }
    return quint32(count * unit);
}

ParsedFlashToolArgs parse_flash_tool_args(const QStringList& arguments)
{
    ParsedFlashToolArgs parsed;
    FlashToolOptions options;
    qsizetype i = 0;
    // Global options are read only before the operation. "write_flash --port X" sends --port to
    // apply_operation, which reports it as an unknown option; the same happens to "-h" after the
    // operation.
    for (; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Help wins only if no earlier argument has already failed: "--baud x -h" reports the bad
        // baud rate.
        if (argument == u"-h" || argument == u"--help") {
            parsed.help = QString::fromLatin1(USAGE);
            return parsed;
        }
        if (!argument.startsWith(u'-')) {
            break;
        }
        if (!is_option_with_value(argument)) {
            parsed.error = QStringLiteral("unknown option %1").arg(argument);
            return parsed;
        }
        if (i + 1 >= arguments.size()) {
            parsed.error = QStringLiteral("%1 needs a value").arg(argument);
            return parsed;
        }
        parsed.error = apply_global(options, argument, arguments[++i]);
        if (!parsed.error.isEmpty()) {
            return parsed;
        }
    }
    if (i >= arguments.size()) {
        parsed.error = QStringLiteral("no operation given (flash_id, erase_flash, write_flash)");
        return parsed;
    }
    const QString operation = arguments[i];
    // chip_id and read_mac run the same operation as flash_id.
    if (operation == u"flash_id" || operation == u"chip_id" || operation == u"read_mac") {
        options.operation = FlashToolOptions::Operation::FLASH_ID;
    } else if (operation == u"erase_flash") {
        options.operation = FlashToolOptions::Operation::ERASE_FLASH;
    } else if (operation == u"write_flash") {
        options.operation = FlashToolOptions::Operation::WRITE_FLASH;
    } else {
        parsed.error = QStringLiteral("unknown operation '%1'").arg(operation);
        return parsed;
    }
    parsed.error = apply_operation(options, arguments.mid(i + 1));
    // The port is checked last, so mistakes in the operation's arguments are reported before a
    // missing port.
    if (parsed.error.isEmpty() && options.port.isEmpty()) {
        parsed.error = QStringLiteral("--port PORT is needed");
    }
    if (parsed.error.isEmpty()) {
        parsed.options = options;
    }
    return parsed;
}

} // namespace tavelo::loader
