/*
 * Turns a Win32 error code into text: the system message table in US English first, then in the
 * system's default language, and "error N" when both give nothing or when built for another
 * platform.
 */
#include "core/platform/windows_error_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavelo {

QString windows_error_text(unsigned long error_code)
{
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Messages here are in English, like the errno texts elsewhere; not every system has that table.
    DWORD length =
        FormatMessageW(flags, nullptr, DWORD(error_code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0) {
        length = FormatMessageW(flags, nullptr, DWORD(error_code), 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                                nullptr);
    }
    // Trimming leaves a message of only white space empty, so it also ends in "error N".
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString();
    if (buffer) {
        LocalFree(buffer);
    }
    if (!text.isEmpty()) {
        return text;
    }
#endif
    return QStringLiteral("error %1").arg(error_code);
}

} // namespace tavelo
