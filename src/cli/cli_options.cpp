/*
 * Turns the console program's arguments into CliOptions and builds its help texts, all driven by
 * the COMMANDS table. parse walks the arguments once: the first non-option is the command and
 * later ones are operands, while options are collected wherever they stand. It then checks the
 * whole line in a fixed order: help, command present, operand counts, --target, flash and firmware
 * options, and the standard-stream rules. The result is a ParsedCommandLine that holds exactly one
 * of a help text, a one-line usage error or the options to run.
 */
#include "cli/cli_options.h"

#include "cli/flash_command.h"

#include <array>

namespace tavelo {

namespace {

// One row per command. parse checks operand counts against min_operands and max_operands,
// synopsis_line uses synopsis, program_help lists summary, and command_help prints details.
struct CommandInfo
{
    Command command;
    const char* name;
    int min_operands;
    int max_operands;
    const char* synopsis; // after "tavelo-board NAME"
    const char* summary;
    const char* details;
};

// The highest rate any serial driver here accepts; anything above is a typo, not a request.
constexpr int MAX_BAUD = 4000000;

// Rows appear in the order program_help lists them. find_command matches rows by name and info_of
// by Command value, so each Command needs exactly one row here.
constexpr std::array<CommandInfo, 15> COMMANDS{{
    {Command::PORTS, "ports", 0, 0, "", "list the serial ports, likely boards first",
     "Prints one line per serial port of this machine: the device, then the reason it looks like an\n"
     "ESP32 board, or its description. Likely boards come first. Opens no port.\n"},
    {Command::LS, "ls", 0, 1, "[PATH]", "list a board directory (default /)",
     "Prints one line per entry: the size in bytes, then the name; directories come first and end\n"
     "with \"/\".\n"},
    {Command::GET, "get", 1, 2, "REMOTE [LOCAL]", "copy a board file to this machine",
     "Copies the board file REMOTE byte for byte to LOCAL (default: the remote file's name in the\n"
     "current directory; into LOCAL when it is a directory; standard output when LOCAL is \"-\").\n"
     "The file is written beside its final name and renamed when complete, so a failed transfer\n"
     "never leaves a partial file.\n"},
    {Command::PUT, "put", 1, 2, "LOCAL [REMOTE]", "copy a file to the board",
     "Copies LOCAL (standard input when \"-\", which needs REMOTE) to the board as REMOTE, replacing\n"
     "it (default: the local file's name in the board's root; into REMOTE when it ends with \"/\").\n"},
    {Command::RM, "rm", 1, 1, "PATH", "delete a board file", "Deletes the board file PATH.\n"},
    {Command::RMDIR, "rmdir", 1, 1, "PATH", "delete an empty board directory",
     "Deletes the board directory PATH, which must be empty.\n"},
    {Command::MKDIR, "mkdir", 1, 1, "PATH", "create a board directory",
     "Creates the board directory PATH; an entry of that name that exists already is no error.\n"},
    {Command::MV, "mv", 2, 2, "SRC DST", "rename or move a board file or directory",
     "Renames the board entry SRC to DST.\n"},
    {Command::DF, "df", 0, 1, "[PATH]", "show the board's storage use",
     "Prints the total, used and free bytes of the board file system holding PATH (default /).\n"},
    {Command::RUN, "run", 1, 1, "FILE", "run a program on the board",
     "Runs the program FILE (standard input when \"-\") on the board without storing it there, and\n"
     "streams what it prints to standard output as it arrives. A silent program may run as long as\n"
     "it likes. Ctrl-C stops the program on the board; a second Ctrl-C gives up waiting for it.\n"
     "When the program raises, its traceback goes to standard error and the exit status is 1.\n"},
    {Command::EXEC, "exec", 1, 1, "CODE", "run a line of code on the board",
     "Runs CODE on the board like run does with a file.\n"},
    {Command::INSTALL, "install", 1, 1, "PACKAGE [--target DIR]", "install a package with the board's mip",
     "Installs PACKAGE (a name such as umqtt.simple, or github:org/repo) with the board's own\n"
     "installer, mip, which downloads it over the board's Wi-Fi: the board must be connected to a\n"
     "network. --target DIR installs into DIR on the board. Prints what mip printed; fails unless\n"
     "mip finished with \"Done\".\n"},
    {Command::REPL, "repl", 0, 0, "", "talk to the board's interactive prompt",
     "Connects this terminal to the board's interactive MicroPython prompt: keys go to the board,\n"
     "its output comes back. Ctrl-C and Ctrl-D go to the board; Ctrl-] (or the end of standard\n"
     "input) leaves. The terminal is restored however the session ends.\n"},
    {Command::FLASH, "flash", 0, 0,
     "--board ID|auto (--version latest|VERSION | --file IMAGE) [--no-erase] [--flash-baud N] "
     "[--tool-output]",
     "write MicroPython firmware to the board",
     "Writes an official MicroPython image (the newest stable one with --version latest, or the one\n"
     "named) downloaded from the firmware site, or the local IMAGE, to the board with the flasher\n"
     "that comes with this program (tavelo-flash, beside it; TAVELO_FLASH_TOOL names another), and\n"
     "says what it does. --board auto asks the board which chip it has and picks the board from it;\n"
     "ID is one of ESP32_GENERIC, ESP32_GENERIC_S2, ESP32_GENERIC_S3, ESP32_GENERIC_C3,\n"
     "ESP32_GENERIC_C6, ESP32_GENERIC_C2. The image's own chip decides where it is written, and an\n"
     "image for another chip than the board's is refused before anything is erased. The flash is\n"
     "erased first unless --no-erase. --flash-baud N is the flasher's rate (default 460800), for\n"
     "detection too. --tool-output prints the flasher's own lines unchanged, for scripts and logs.\n"
     "The port is opened by the flasher, not by this program; nothing else may hold it.\n"
     "TAVELO_FIRMWARE_SITE replaces the firmware site.\n"},
    {Command::FIRMWARE, "firmware", 1, 1, "list --board ID", "list the official images of a board",
     "Prints one line per official MicroPython image of board ID (such as ESP32_GENERIC_S3), stable\n"
     "images first, newer first: version, date, \"stable\" or \"preview\", and URL, tab-separated.\n"
     "Opens no port. TAVELO_FIRMWARE_SITE replaces the firmware site.\n"},
}};

// The options of flash; firmware list takes --board of them.
bool is_flash_option(const QString& name)
{
    // Called with the part of an option before "=". parse uses it both to accept the name and to
    // record it for check_flash_options.
    return name == u"--board" || name == u"--version" || name == u"--file" || name == u"--flash-baud" ||
           name == u"--no-erase" || name == u"--tool-output";
}

// Appended to the program help and to each command's help except ports and firmware, whose
// synopses take no port options either.
const char* const GLOBAL_OPTIONS_HELP =
    "Options:\n"
    "  --port PORT   the board's serial port (default: the only likely board among the ports)\n"
    "  --baud N      baud rate (default 115200)\n"
    "  -h, --help    show help (after a command: that command's help)\n";

// A plain linear search. nullptr means the name is no command, which parse reports as "unknown
// command".
const CommandInfo* find_command(const QString& name)
{
    for (const CommandInfo& info : COMMANDS) {
        if (name == QLatin1String(info.name)) {
            return &info;
        }
    }
    return nullptr;
}

// Falls back to the first row (ports) when no row carries the command; with every Command in the
// table this is never reached.
const CommandInfo& info_of(Command command)
{
    for (const CommandInfo& info : COMMANDS) {
        if (info.command == command) {
            return info;
        }
    }
    return COMMANDS.front();
}

// For ls this gives "tavelo-board ls [PATH] [--port PORT] [--baud N]". Flash gets only --port,
// since its rate option is --flash-baud. Ports and firmware get no port options, and an empty
// synopsis adds no extra space.
QString synopsis_line(const CommandInfo& info)
{
    QString line = CliOptions::PROGRAM + u' ' + QLatin1String(info.name);
    if (*info.synopsis) {
        line += u' ' + QLatin1String(info.synopsis);
    }
    if (info.command == Command::FLASH) {
        line += QStringLiteral(" [--port PORT]");
    } else if (info.command != Command::PORTS && info.command != Command::FIRMWARE) {
        line += QStringLiteral(" [--port PORT] [--baud N]");
    }
    return line;
}

// The usage error of flash and firmware options, empty when they fit the command.
QString check_flash_options(CliOptions& options, const QStringList& given)
{
    // `given` holds flash option names in command-line order, so the first misplaced one is named.
    // For example, "ls --board X" gives "ls: option --board belongs to flash". The board id itself
    // is judged by FlashCommand::check_board.
    const QString name = CliOptions::command_name(options.command);
    if (options.command == Command::FIRMWARE) {
        // Firmware has min_operands 1, so operand(0) always exists by the time this runs.
        if (options.operand(0) != u"list") {
            return QStringLiteral("firmware: unknown action '%1' (usage: %2 firmware list --board ID)")
                .arg(options.operand(0), CliOptions::PROGRAM);
        }
        for (const QString& option : given) {
            if (option != u"--board") {
                return QStringLiteral("firmware: option %1 belongs to flash").arg(option);
            }
        }
        if (options.board.isEmpty()) {
            return QStringLiteral("firmware list: --board ID is needed");
        }
        return FlashCommand::check_board(options.board, false);
    }
    if (options.command != Command::FLASH) {
        return given.isEmpty() ? QString()
                               : QStringLiteral("%1: option %2 belongs to flash").arg(name, given.front());
    }
    if (options.board.isEmpty()) {
        return QStringLiteral("flash: --board ID or --board auto is needed");
    }
    // Equal emptiness means both or neither were given; flash needs exactly one source for the
    // image.
    if (options.version.isEmpty() == options.file.isEmpty()) {
        return QStringLiteral("flash: give either --version latest|VERSION or --file IMAGE");
    }
    return FlashCommand::check_board(options.board, true);
}

// Only `error` is set, so exit_code() is EXIT_USAGE and `options` stays empty.
ParsedCommandLine usage_error(const QString& message)
{
    ParsedCommandLine parsed;
    parsed.error = message;
    return parsed;
}

} // namespace

QString CliOptions::command_name(Command command)
{
    return QLatin1String(info_of(command).name);
}

QString CliOptions::program_help()
{
    // PROGRAM fills the one %1 of the heading; the command list follows.
    QString text =
        QStringLiteral("Usage: %1 COMMAND [ARGUMENTS] [--port PORT] [--baud N]\n\n"
                       "Works with the files of a MicroPython board, runs programs on it and talks "
                       "to its prompt.\n\nCommands:\n")
            .arg(PROGRAM);
    for (const CommandInfo& info : COMMANDS) {
        const QString head = QLatin1String(info.name) + u' ' + QLatin1String(info.synopsis);
        // A field width of -32 left-aligns and pads the head so the summaries line up. A head
        // longer than 32 characters, such as flash's, is not cut and pushes its summary further
        // right.
        text += QStringLiteral("  %1 %2\n").arg(head, -32).arg(QLatin1String(info.summary));
    }
    text += u'\n' + QLatin1String(GLOBAL_OPTIONS_HELP);
    text +=
        QStringLiteral("\n\"%1 COMMAND --help\" tells more about a command. Exit status: 0 done, 1 failed, "
                       "2 wrong usage.\n")
            .arg(PROGRAM);
    return text;
}

QString CliOptions::command_help(Command command)
{
    // The usage line and the command's details come first, then the global options unless the
    // command opens no port, and for flash a line from FlashCommand.
    const CommandInfo& info = info_of(command);
    QString text = QStringLiteral("Usage: %1\n\n%2").arg(synopsis_line(info), QLatin1String(info.details));
    if (command != Command::PORTS && command != Command::FIRMWARE) {
        text += u'\n' + QLatin1String(GLOBAL_OPTIONS_HELP);
    }
    if (command == Command::FLASH) {
        text += u'\n' + FlashCommand::tool_help_line() + u'\n';
    }
    return text;
}

ParsedCommandLine CliOptions::parse(const QStringList& arguments)
{
    CliOptions options;
    const CommandInfo* info = nullptr;
    bool help = false;
    bool target_given = false;
    QStringList flash_options_given;
    bool options_ended = false;

    // One pass over the arguments; an option taking a separate value advances i past that value
    // too.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" is an operand (standard input or output), not an option. After "--" every
        // argument is an operand, even one starting with "-".
        const bool is_option = !options_ended && argument.startsWith(u'-') && argument != STD_STREAM;
        if (!is_option) {
            if (!info) {
                info = find_command(argument);
                if (!info) {
                    return usage_error(
                        QStringLiteral("unknown command '%1' (see %2 --help)").arg(argument, PROGRAM));
                }
                options.command = info->command;
            } else {
                options.operands.append(argument);
            }
            continue;
        }
        // Only the first "--" ends the options; a later one arrives here as an operand.
        if (argument == u"--") {
            options_ended = true;
            continue;
        }
        // Only recorded here; help is answered after the loop. An unknown command or option
        // anywhere still ends parsing with an error first.
        if (argument == u"--help" || argument == u"-h") {
            help = true;
            continue;
        }
        // Flags without a value. They are still recorded, so check_flash_options rejects them for
        // commands other than flash.
        if (argument == u"--no-erase" || argument == u"--tool-output") {
            if (argument == u"--no-erase") {
                options.erase = false;
            } else {
                options.tool_output = true;
            }
            flash_options_given.append(argument);
            continue;
        }
        // --name VALUE or --name=VALUE
        const qsizetype equals = argument.indexOf(u'=');
        // "--port=COM3" splits into "--port" and "COM3". Without "=", the next argument is taken
        // as the value whatever it looks like: "--port --baud" sets the port to "--baud".
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (name != u"--port" && name != u"--baud" && name != u"--target" && !is_flash_option(name)) {
            return usage_error(QStringLiteral("unknown option '%1' (see %2 --help)").arg(name, PROGRAM));
        }
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return usage_error(QStringLiteral("option %1 needs a value").arg(name));
        }
        // Catches "--port=" and an empty separate argument alike.
        if (value.isEmpty()) {
            return usage_error(QStringLiteral("option %1 needs a value").arg(name));
        }
        if (is_flash_option(name)) {
            flash_options_given.append(name);
        }
        // A repeated option overwrites the earlier value, so the last one given wins.
        if (name == u"--port") {
            options.port = value;
        } else if (name == u"--board") {
            options.board = value;
        } else if (name == u"--version") {
            options.version = value;
        } else if (name == u"--file") {
            options.file = value;
        } else if (name == u"--baud" || name == u"--flash-baud") {
            bool ok = false;
            // Base 10 with ok: "115200abc" and "0x1C200" fail. The same 1 to MAX_BAUD range
            // applies to --baud and --flash-baud.
            const int baud = value.toInt(&ok, 10);
            if (!ok || baud <= 0 || baud > MAX_BAUD) {
                return usage_error(
                    QStringLiteral("invalid baud rate '%1': give a whole number of bits per second "
                                   "from 1 to %2")
                        .arg(value)
                        .arg(MAX_BAUD));
            }
            (name == u"--baud" ? options.baud : options.flash_baud) = baud;
        } else {
            // Only --target remains, since every other accepted name was handled above.
            options.target = value;
            target_given = true;
        }
    }

    // Help takes precedence over all later checks: "put --help" without operands prints put's help
    // rather than "missing argument".
    if (help) {
        ParsedCommandLine parsed;
        parsed.help = info ? command_help(info->command) : program_help();
        return parsed;
    }
    if (!info) {
        return usage_error(QStringLiteral("no command given (see %1 --help)").arg(PROGRAM));
    }
    const QString name = QLatin1String(info->name);
    // Operand counts come from the command's row. For example, "mv a" with min 2 gives "mv:
    // missing argument (usage: ...)".
    if (options.operands.size() < info->min_operands) {
        return usage_error(
            QStringLiteral("%1: missing argument (usage: %2)").arg(name, synopsis_line(*info)));
    }
    if (options.operands.size() > info->max_operands) {
        return usage_error(
            QStringLiteral("%1: too many arguments (usage: %2)").arg(name, synopsis_line(*info)));
    }
    // Tracked separately because an empty target is the default, so its value alone cannot show
    // whether --target was given.
    if (target_given && options.command != Command::INSTALL) {
        return usage_error(QStringLiteral("%1: option --target belongs to install").arg(name));
    }
    if (const QString error = check_flash_options(options, flash_options_given); !error.isEmpty()) {
        return usage_error(error);
    }
    // Without REMOTE the board name comes from the local file's name, which standard input does
    // not have.
    if (options.command == Command::PUT && options.operand(0) == STD_STREAM && options.operands.size() < 2) {
        return usage_error(QStringLiteral("put: REMOTE is needed when LOCAL is standard input"));
    }
    // Operand 0 of get is REMOTE; "-" stands for standard output only as LOCAL.
    if (options.command == Command::GET && options.operand(0) == STD_STREAM) {
        return usage_error(QStringLiteral("get: REMOTE must name a board file"));
    }
    // Help and error stay empty, so exit_code() is EXIT_OK and the caller runs the options.
    ParsedCommandLine parsed;
    parsed.options = std::move(options);
    return parsed;
}

} // namespace tavelo
