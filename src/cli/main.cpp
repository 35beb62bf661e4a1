// tavelo-board: the board link from a terminal or a script. See "tavelo-board --help".
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/std_streams.h"

#include <QStringList>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

QStringList program_arguments(int argc, char** argv)
{
    QStringList arguments;
#ifdef _WIN32
    // argv is in the ANSI code page, which loses every character outside it (a Cyrillic file name on an
    // English system); the wide command line has them all.
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            arguments.append(QString::fromWCharArray(wide[i]));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tavelo;
    const StdStreams::ProgramScope streams;

    const ParsedCommandLine parsed = CliOptions::parse(program_arguments(argc, argv));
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
