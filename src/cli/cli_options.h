#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavelo {

enum class Command {
    PORTS,
    LS,
    GET,
    PUT,
    RM,
    RMDIR,
    MKDIR,
    MV,
    DF,
    RUN,
    EXEC,
    INSTALL,
    REPL,
    FLASH,
    FIRMWARE
};

// Exit statuses of the console program.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // the board, the port or a local file said no
inline constexpr int EXIT_USAGE = 2;  // the command line itself is wrong

struct ParsedCommandLine;

// What one command line asks the console program to do. Parsing checks the shape only (known
// command, operand count, option values); whether ports, files and boards exist is found out later.
struct CliOptions
{
    static constexpr int DEFAULT_BAUD = 115200;
    static constexpr int DEFAULT_FLASH_BAUD = 460800;
    // flash --board auto, flash --version latest
    static inline const QString AUTO_BOARD = QStringLiteral("auto");
    static inline const QString LATEST_VERSION = QStringLiteral("latest");
    static inline const QString PROGRAM = QStringLiteral("tavelo-board");
    // LOCAL "-" of get and put, FILE "-" of run: standard output or input.
    static inline const QString STD_STREAM = QStringLiteral("-");

    Command command = Command::PORTS;
    QStringList operands;
    QString port; // empty: the one likely board among the machine's ports
    int baud = DEFAULT_BAUD;
    QString target; // install --target; empty: mip's default
    // flash and firmware list
    QString board;   // a board id, or AUTO_BOARD for flash
    QString version; // flash: LATEST_VERSION or a version; empty with --file
    QString file;    // flash: a local image instead of a downloaded one
    bool erase = true;
    bool tool_output = false;            // flash: the flashing tool's own lines instead of worded ones
    int flash_baud = DEFAULT_FLASH_BAUD; // the flashing tool's rate, for detection too

    // Whether the command opens a session with the board itself ("flash" leaves the port to the
    // flashing tool; "ports" and "firmware" need no board).
    bool needs_board() const
    {
        return command != Command::PORTS && command != Command::FLASH && command != Command::FIRMWARE;
    }
    // The operand at index, or fallback when the command line left it out.
    QString operand(qsizetype index, const QString& fallback = {}) const
    {
        return index < operands.size() ? operands[index] : fallback;
    }

    // arguments: the command line without the program name. Options may stand before or after the
    // command, as "--port X" or "--port=X"; "--" ends the options.
    static ParsedCommandLine parse(const QStringList& arguments);

    static QString program_help();
    static QString command_help(Command command);
    static QString command_name(Command command);
};

// The outcome of parsing: a command to run, a help text for standard output, or a usage error.
struct ParsedCommandLine
{
    std::optional<CliOptions> options;
    QString help;  // non-empty: print it and exit with EXIT_OK
    QString error; // non-empty: one line for standard error, exit with EXIT_USAGE

    int exit_code() const { return error.isEmpty() ? EXIT_OK : EXIT_USAGE; }
};

} // namespace tavelo
