#pragma once

#include <QString>

namespace tavelo {

class MicroPythonTransport;

// The board's MicroPython version as "1.27.0", asked with one short program through the raw REPL.
// Empty when the firmware does not say (the program raised or printed something else); a failing
// link still throws.
QString micropython_version(MicroPythonTransport& transport);

// The program that asks, exactly as sent.
QString micropython_version_program();

} // namespace tavelo
