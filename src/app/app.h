#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tavelo {

// What the command line asks of the application beyond what Qt takes for itself.
struct LaunchOptions
{
    QString file; // opened in the editor as if chosen with Open
    QString port; // selected and connected at start
    bool help = false;
    bool version = false;
    QString error; // a usage mistake, shown instead of starting
};

// Reads the arguments left after Qt took its own (the program name first). Options: --port DEVICE
// (or --port=DEVICE), --help (-h), --version (-v), "--" ends the options; the first other argument is
// the file. Unknown options are left alone: they were meant for Qt.
LaunchOptions parse_launch_options(const QStringList& arguments);

QString usage_text();

// Answers --help and --version (and refuses a malformed --port) without a display; the exit code when
// the process should end now.
std::optional<int> answer_early_options(int argc, char** argv);

// Creates the application object unless one exists, the settings, the theme and the main window,
// then runs the event loop until the window has closed; returns the loop's exit code.
int run(int& argc, char** argv);

} // namespace tavelo
