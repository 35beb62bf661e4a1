#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavelo {

enum class Command { PORTS, LS, GET, PUT, RM, RMDIR, MKDIR, MV, DF, RUN, EXEC, INSTALL, REPL };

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
    static inline const QString PROGRAM = QStringLiteral("tavelo-board");
    // LOCAL "-" of get and put, FILE "-" of run: standard output or input.
    static inline const QString STD_STREAM = QStringLiteral("-");

    Command command = Command::PORTS;
    QStringList operands;
    QString port; // empty: the one likely board among the machine's ports
    int baud = DEFAULT_BAUD;
    QString target; // install --target; empty: mip's default

    // Whether the command talks to a board (every one but "ports").
    bool needs_board() const { return command != Command::PORTS; }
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
