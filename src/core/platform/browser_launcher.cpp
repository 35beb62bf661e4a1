#include "core/platform/browser_launcher.h"

#include <QProcess>
#include <QUrl>

namespace tavelo {

bool open_in_browser(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString address = QString::fromLatin1(url.toEncoded());
    QProcess launcher;
    // The address is one argument of a direct program start, never text for a shell.
#if defined(Q_OS_WIN)
    launcher.setProgram(QStringLiteral("rundll32"));
    launcher.setArguments({QStringLiteral("url.dll,FileProtocolHandler"), address});
#elif defined(Q_OS_MACOS)
    launcher.setProgram(QStringLiteral("open"));
    launcher.setArguments({address});
#else
    launcher.setProgram(QStringLiteral("xdg-open"));
    launcher.setArguments({address});
#endif
    // Whatever the browser prints is not ours to show.
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    return launcher.startDetached();
}

} // namespace tavelo
