/*
 * Table-driven tests of CliOptions::parse, each feeding an argument list and checking the
 * ParsedCommandLine that comes back. An accepted line must fill options and give EXIT_OK. A
 * rejected one must leave options empty, give EXIT_USAGE and give a one-line error. A --help or -h
 * request must give help text, EXIT_OK and no options. Flash and firmware lines get a separate
 * test for their extra fields and defaults. Each case runs under SCOPED_TRACE, so a failure prints
 * the command line that caused it.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

// One accepted command line and the fields parse must give for it; an empty port or target stands
// for an option that was not given.
struct GoodCase
{
    QStringList arguments;
    Command command;
    QStringList operands;
    QString port;
    int baud;
    QString target;
};

TEST(CliOptionsTest, ReadsGoodCommandLines)
{
    // Every case without --baud expects this value in baud.
    const int default_baud = CliOptions::DEFAULT_BAUD;
    // The cases mix '--opt value' and '--opt=value', put options before, after or between
    // operands, and pass '-' as an operand; the repl case gives --port twice and expects the later
    // value "/dev/pts/4".
    const GoodCase cases[] = {
        {{"ports"}, Command::PORTS, {}, {}, default_baud, {}},
        {{"ls"}, Command::LS, {}, {}, default_baud, {}},
        {{"ls", "/lib", "--port", "/dev/ttyUSB0"}, Command::LS, {"/lib"}, "/dev/ttyUSB0", default_baud, {}},
        {{"--port=COM3", "--baud", "9600", "get", "a.txt", "-"},
         Command::GET,
         {"a.txt", "-"},
         "COM3",
         9600,
         {}},
        {{"get", "--baud=460800", "/lib/x.py"}, Command::GET, {"/lib/x.py"}, {}, 460800, {}},
        {{"put", "local.bin", "/data/remote.bin"},
         Command::PUT,
         {"local.bin", "/data/remote.bin"},
         {},
         default_baud,
         {}},
        {{"put", "-", "from_stdin.txt"}, Command::PUT, {"-", "from_stdin.txt"}, {}, default_baud, {}},
        // "--" ends the options, so a name may begin with a dash.
        {{"rm", "--", "--odd-name"}, Command::RM, {"--odd-name"}, {}, default_baud, {}},
        {{"rmdir", "/old"}, Command::RMDIR, {"/old"}, {}, default_baud, {}},
        {{"mkdir", "/new dir"}, Command::MKDIR, {"/new dir"}, {}, default_baud, {}},
        {{"mv", "a.py", "b.py"}, Command::MV, {"a.py", "b.py"}, {}, default_baud, {}},
        {{"df"}, Command::DF, {}, {}, default_baud, {}},
        {{"run", "blink.py", "--port", "/dev/ttyACM0"},
         Command::RUN,
         {"blink.py"},
         "/dev/ttyACM0",
         default_baud,
         {}},
        {{"exec", "print(6*7)"}, Command::EXEC, {"print(6*7)"}, {}, default_baud, {}},
        {{"install", "umqtt.simple", "--target", "/lib"},
         Command::INSTALL,
         {"umqtt.simple"},
         {},
         default_baud,
         "/lib"},
        {{"install", "--target=/flash/lib", "github:org/repo"},
         Command::INSTALL,
         {"github:org/repo"},
         {},
         default_baud,
         "/flash/lib"},
        {{"repl", "--port", "/dev/pts/3", "--port", "/dev/pts/4"},
         Command::REPL,
         {},
         "/dev/pts/4",
         default_baud,
         {}},
    };
    for (const GoodCase& c : cases) {
        // Joins the arguments with spaces, so a failure in, say, the fourth case reports
        // "--port=COM3 --baud 9600 get a.txt -".
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ParsedCommandLine parsed = CliOptions::parse(c.arguments);
        // ASSERT rather than EXPECT because the checks below dereference options; a failure here
        // ends the whole test, not only this case.
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        ASSERT_TRUE(parsed.options.has_value());
        EXPECT_EQ(parsed.exit_code(), EXIT_OK);
        EXPECT_TRUE(parsed.help.isEmpty());
        EXPECT_EQ(parsed.options->command, c.command);
        EXPECT_EQ(parsed.options->operands, c.operands);
        EXPECT_EQ(parsed.options->port, c.port);
        EXPECT_EQ(parsed.options->baud, c.baud);
        EXPECT_EQ(parsed.options->target, c.target);
        // In this table needs_board is expected to be false only for PORTS.
        EXPECT_EQ(parsed.options->needs_board(), c.command != Command::PORTS);
    }
}

// One command line parse must reject, with a fragment its error has to contain.
struct BadCase
{
    QStringList arguments;
    // Matched as a substring, so the full message may carry more text around it.
    const char* error_part; // the message must say this much about what is wrong
};

TEST(CliOptionsTest, RejectsWrongUsageWithExitStatusTwo)
{
    // Commands are matched with case kept ("LS" is unknown). Options that belong to another
    // command are refused. Baud values that are not numbers, zero, negative, fractional or too
    // large are rejected. "--port=" with nothing after the sign counts as a missing value. The two
    // identical esp32s3 entries check two different parts of the same message.
    const BadCase cases[] = {
        {{}, "no command given"},
        {{"--port", "/dev/ttyUSB0"}, "no command given"},
        {{"burn"}, "unknown command 'burn'"},
        {{"flash"}, "flash: --board ID or --board auto is needed"},
        {{"flash", "--board", "auto"}, "flash: give either --version"},
        {{"flash", "--board", "auto", "--version", "latest", "--file", "x.bin"},
         "flash: give either --version"},
        {{"flash", "--board", "auto", "--file", "x.bin", "--flash-baud", "fast"}, "invalid baud rate 'fast'"},
        {{"flash", "extra", "--board", "auto", "--file", "x.bin"}, "flash: too many arguments"},
        // A chip's name where a board id belongs: the id of that chip's board, and every id.
        {{"flash", "--board", "esp32s3", "--version", "latest"}, "ESP32_GENERIC_S3. "},
        {{"flash", "--board", "esp32s3", "--version", "latest"}, "ESP32_GENERIC, ESP32_GENERIC_S2"},
        {{"firmware", "list", "--board", "GENERIC"}, "ESP32_GENERIC_C6, ESP32_GENERIC_C2"},
        {{"firmware", "--board", "ESP32_GENERIC"}, "firmware: missing argument"},
        {{"firmware", "show", "--board", "ESP32_GENERIC"}, "firmware: unknown action 'show'"},
        {{"firmware", "list"}, "firmware list: --board ID is needed"},
        {{"firmware", "list", "--board", "X", "--no-erase"}, "firmware: option --no-erase belongs to flash"},
        {{"ls", "--board", "X"}, "ls: option --board belongs to flash"},
        {{"LS"}, "unknown command 'LS'"},
        {{"ls", "--verbose"}, "unknown option '--verbose'"},
        {{"ls", "-l"}, "unknown option '-l'"},
        {{"get"}, "get: missing argument"},
        {{"put"}, "put: missing argument"},
        {{"mv", "only-one"}, "mv: missing argument"},
        {{"run"}, "run: missing argument"},
        {{"exec"}, "exec: missing argument"},
        {{"install"}, "install: missing argument"},
        {{"rm"}, "rm: missing argument"},
        {{"ls", "/a", "/b"}, "ls: too many arguments"},
        {{"mv", "a", "b", "c"}, "mv: too many arguments"},
        {{"ports", "extra"}, "ports: too many arguments"},
        {{"repl", "now"}, "repl: too many arguments"},
        {{"ls", "--baud", "fast"}, "invalid baud rate 'fast'"},
        {{"ls", "--baud", "0"}, "invalid baud rate '0'"},
        {{"ls", "--baud=-9600"}, "invalid baud rate '-9600'"},
        {{"ls", "--baud", "115200.5"}, "invalid baud rate '115200.5'"},
        {{"ls", "--baud", "99999999"}, "invalid baud rate '99999999'"},
        {{"ls", "--baud"}, "option --baud needs a value"},
        {{"ls", "--port"}, "option --port needs a value"},
        {{"ls", "--port="}, "option --port needs a value"},
        {{"ls", "--target", "/lib"}, "ls: option --target belongs to install"},
        {{"put", "-"}, "put: REMOTE is needed"},
        {{"get", "-"}, "get: REMOTE must name a board file"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ParsedCommandLine parsed = CliOptions::parse(c.arguments);
        // Every rejection leaves options empty, exits with EXIT_USAGE and keeps its error on a
        // single line.
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.exit_code(), EXIT_USAGE);
        EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error_part))) << parsed.error.toStdString();
        EXPECT_FALSE(parsed.error.contains(u'\n')) << "a usage error is one line";
    }
}

TEST(CliOptionsTest, ReadsFlashAndFirmwareCommandLines)
{
    // With only --board, --version and --port given, erase defaults to on and flash_baud to
    // DEFAULT_FLASH_BAUD.
    ParsedCommandLine parsed =
        CliOptions::parse({"flash", "--board", "auto", "--version", "latest", "--port", "/dev/ttyUSB0"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->command, Command::FLASH);
    EXPECT_EQ(parsed.options->board, CliOptions::AUTO_BOARD);
    EXPECT_EQ(parsed.options->version, CliOptions::LATEST_VERSION);
    EXPECT_TRUE(parsed.options->erase);
    EXPECT_EQ(parsed.options->flash_baud, CliOptions::DEFAULT_FLASH_BAUD);
    EXPECT_EQ(parsed.options->port, "/dev/ttyUSB0");
    EXPECT_FALSE(parsed.options->needs_board()) << "the flashing tool opens the port, not the program";

    // --file in place of --version leaves version empty, --no-erase turns erase off, and
    // --flash-baud sets flash_baud while baud keeps DEFAULT_BAUD.
    parsed = CliOptions::parse(
        {"flash", "--file=own.bin", "--board", "ESP32_GENERIC_C3", "--no-erase", "--flash-baud", "115200"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->file, "own.bin");
    EXPECT_TRUE(parsed.options->version.isEmpty());
    EXPECT_FALSE(parsed.options->erase);
    EXPECT_EQ(parsed.options->flash_baud, 115200);
    EXPECT_EQ(parsed.options->baud, CliOptions::DEFAULT_BAUD);

    // A board id in any case is that id; --tool-output asks for the tool's own lines.
    parsed = CliOptions::parse({"flash", "--board=esp32_generic_s2", "--file", "own.bin", "--tool-output"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    // "esp32_generic_s2" comes back upper-cased.
    EXPECT_EQ(parsed.options->board, "ESP32_GENERIC_S2");
    EXPECT_TRUE(parsed.options->tool_output);
    // Without --no-erase, erase stays on, even when --file is used.
    EXPECT_TRUE(parsed.options->erase);

    parsed = CliOptions::parse({"firmware", "list", "--board", "ESP32_GENERIC_S3"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.options->command, Command::FIRMWARE);
    // The firmware action is kept as the single operand.
    EXPECT_EQ(parsed.options->operands, QStringList({"list"}));
    EXPECT_EQ(parsed.options->board, "ESP32_GENERIC_S3");
    EXPECT_FALSE(parsed.options->needs_board());
}

TEST(CliOptionsTest, HelpForTheProgramAndEachCommand)
{
    // A --help after another option still gives the program's help, exactly as program_help()
    // returns it.
    for (const QStringList& arguments :
         {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--port", "x", "--help"}}) {
        const ParsedCommandLine parsed = CliOptions::parse(arguments);
        EXPECT_EQ(parsed.exit_code(), EXIT_OK);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.help, CliOptions::program_help());
    }
    const QString program_help = CliOptions::program_help();
    for (const char* name : {"ports", "ls", "get", "put", "rm", "rmdir", "mkdir", "mv", "df", "run", "exec",
                             "install", "repl", "flash", "firmware"}) {
        SCOPED_TRACE(name);
        // Each name must start an indented line and be followed by a space; the space keeps "\n
        // rm " from matching the start of "\n  rmdir ".
        EXPECT_TRUE(program_help.contains(QStringLiteral("\n  ") + QLatin1String(name) + u' '))
            << "listed in the program's help";
        // Help wins over missing arguments: "get --help" explains get rather than complaining.
        const ParsedCommandLine parsed = CliOptions::parse({QLatin1String(name), "--help"});
        EXPECT_EQ(parsed.exit_code(), EXIT_OK);
        EXPECT_FALSE(parsed.options.has_value());
        // A command's help starts with its usage line and differs from the program's help.
        EXPECT_TRUE(parsed.help.startsWith(QStringLiteral("Usage: tavelo-board ") + QLatin1String(name)))
            << parsed.help.toStdString();
        EXPECT_NE(parsed.help, program_help);
    }
    // A command's help carries its own syntax, such as get's optional LOCAL and install's
    // --target.
    EXPECT_TRUE(CliOptions::parse({"get", "-h"}).help.contains(u"REMOTE [LOCAL]"));
    EXPECT_TRUE(CliOptions::parse({"install", "--help"}).help.contains(u"--target DIR"));
    // An unknown command stays an error even with --help.
    EXPECT_EQ(CliOptions::parse({"burn", "--help"}).exit_code(), EXIT_USAGE);
}

} // namespace
} // namespace tavelo
