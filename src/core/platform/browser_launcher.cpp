/*
 * Starts the platform's opener program on a URL, either fire-and-forget through startDetached or
 * as a tracked child whose outcome is reported once. Both paths share set_up_launcher for program,
 * argument and silenced output. In the tracked path, every handler calls one report lambda whose
 * shared flag lets only the first verdict through, whether it comes from a failed start, an exit
 * or the verdict timer.
 */
#include "core/platform/browser_launcher.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace tavelo {

namespace {

// The address is one argument of a direct program start, never text for a shell.
void set_up_launcher(QProcess& launcher, const QUrl& url)
{
    // toEncoded yields percent-encoded ASCII, so Latin-1 decoding keeps every byte as it is.
    const QString address = QString::fromLatin1(url.toEncoded());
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
}

} // namespace

bool open_in_browser(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    QProcess launcher;
    set_up_launcher(launcher, url);
    return launcher.startDetached();
}

void open_in_browser(const QUrl& url, QObject* context, std::function<void(bool opened)> outcome)
{
    const QPointer<QObject> asker(context);
    // Shared by every copy of report: if the opener exits cleanly at 500 ms, true is reported
    // then, and the timer's call at 3000 ms returns early.
    auto reported = std::make_shared<bool>(false);
    auto report = [asker, reported, outcome = std::move(outcome)](bool opened) {
        if (*reported) {
            return;
        }
        *reported = true;
        if (asker && outcome) {
            outcome(opened);
        }
    };
    if (!url.isValid()) {
        // Posted with context as receiver, so outcome runs after this call returns, and not at all
        // if context is gone first.
        QTimer::singleShot(0, context, [report] { report(false); });
        return;
    }
    // No parent: the launcher outlives whoever asked, since destroying a running QProcess kills it.
    auto* launcher = new QProcess;
    set_up_launcher(*launcher, url);
    QObject::connect(launcher, &QProcess::errorOccurred, launcher,
                     [launcher, report](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which reports
                         // them; a failed start emits no finished.
                         if (error == QProcess::FailedToStart) {
                             report(false);
                             launcher->deleteLater();
                         }
                     });
    QObject::connect(launcher, &QProcess::finished, launcher,
                     [launcher, report](int code, QProcess::ExitStatus status) {
                         report(status == QProcess::NormalExit && code == 0);
                         launcher->deleteLater();
                     });
    // Parented to the launcher, so the timer dies with it; an opener still running here counts as
    // success and is left running.
    QTimer::singleShot(OPENER_VERDICT_MS, launcher, [report] { report(true); });
    launcher->start();
}

} // namespace tavelo
