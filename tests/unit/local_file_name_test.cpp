// Board and cloud names made into local file names, under the rules of Windows and of Linux and macOS.
#include "core/platform/local_file_name.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(LocalFileName, EveryNameBecomesOnePlainFileNameTheSystemAccepts)
{
    const QString long_stem(300, u'a');
    const struct
    {
        QString remote;
        QString windows;
        QString posix;
    } cases[] = {
        {"main.py", "main.py", "main.py"},
        {".hidden", ".hidden", ".hidden"},
        {"Привет мир.py", "Привет мир.py", "Привет мир.py"},
        // Only the base name: nothing climbs out of the folder or names another one.
        {"../../x.py", "x.py", "x.py"},
        {"/tmp/x.py", "x.py", "x.py"},
        {"C:\\Windows\\win.ini", "win.ini", "win.ini"},
        {"lib/", "_", "_"},
        {"", "_", "_"},
        {".", "_", "_"},
        {"..", "_", "_"},
        // Devices, whatever the case and the extension, and with spaces before the dot.
        {"CON", "_CON", "CON"},
        {"con.py", "_con.py", "con.py"},
        {"Lpt1.tar.gz", "_Lpt1.tar.gz", "Lpt1.tar.gz"},
        {"nul .txt", "_nul .txt", "nul .txt"},
        {"COM\u00b9", "_COM\u00b9", "COM\u00b9"},
        {"CONIN$", "_CONIN$", "CONIN$"},
        {"aux", "_aux", "aux"},
        // Names that only look like devices.
        {"COM10.py", "COM10.py", "COM10.py"},
        {"console.py", "console.py", "console.py"},
        {"my con.py", "my con.py", "my con.py"},
        // Trailing dots and spaces, which Windows would drop.
        {"x.", "x_", "x."},
        {"x. .", "x___", "x. ."},
        {"CON.", "CON_", "CON."},
        // Characters Windows forbids, and control characters everywhere.
        {"a<b>c:d\"e|f?g*h.py", "a_b_c_d_e_f_g_h.py", "a<b>c:d\"e|f?g*h.py"},
        {"tab\there\n.py", "tab_here_.py", "tab_here_.py"},
        // Shortened to what file systems take, the extension kept.
        {long_stem + ".py", QString(252, u'a') + ".py", QString(252, u'a') + ".py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote.toStdString());
        EXPECT_EQ(local_file_name(c.remote, FileNameRules::Windows), c.windows);
        EXPECT_EQ(local_file_name(c.remote, FileNameRules::Posix), c.posix);
#ifdef Q_OS_WIN
        EXPECT_EQ(local_file_name(c.remote), c.windows);
#else
        EXPECT_EQ(local_file_name(c.remote), c.posix);
#endif
    }
}

} // namespace
} // namespace tavelo
