#pragma once

#include <QString>

namespace tavelo {

// The system's text for a Win32 error code (GetLastError()): in English where the system has that
// text, else in the system's language, else "error N". Windows only; elsewhere the code is shown as it is.
QString windows_error_text(unsigned long error_code);

} // namespace tavelo
