#pragma once

#include <QStringList>

namespace tavelo::test {

// Starts the real application on the X platform (the display DISPLAY names, an Xvfb for instance)
// several times, each with settings of its own in a private folder and the automatic update check off,
// and prints process start to the window mapped and to its first paint (min, median, max over the
// runs, from the application's start-up probe against the clock read just before the spawn), then
// the idle resident memory of the running window once it has settled, and the machine's load at the
// time. Prints why not when there is no display or no application. Reads --start-runs N and
// --app PATH from `args`.
void print_start_under_x(const QStringList& args);

} // namespace tavelo::test
