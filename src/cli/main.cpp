// tavelo-board: the board link from a terminal or a script. See "tavelo-board --help".
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/std_streams.h"

#include <QStringList>

#include <csignal>

int main(int argc, char** argv)
{
    using namespace tavelo;
    // A closed output pipe ("tavelo-board get x - | head") must end in an error message and status 1,
    // not in a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ParsedCommandLine parsed = CliOptions::parse(arguments);
    if (!parsed.error.isEmpty()) {
        StdStreams::print_error(parsed.error);
        return EXIT_USAGE;
    }
    if (!parsed.options) {
        try {
            StdStreams::write_out(parsed.help.toUtf8());
        } catch (const std::exception&) {
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }
    return Commands(*parsed.options).execute();
}
