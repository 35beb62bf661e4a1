// The application as the end-to-end update test installs it: the real start-up and window, built
// twice from this one entry with two versions (TAVELO_E2E_VERSION) and declared packaged. It stands
// in for the user too: it answers the restart question with Yes through the question box itself and
// dismisses warnings. What it sees is appended to the file named by TAVELO_E2E_LOG:
//   "<ms> window <version> <pid>", "<ms> answered <question>", "<ms> warning <text>",
//   "<ms> console <line>" for the rolled-back notice.
#include "app/app.h"
#include "base/i18n.h"
#include "core/net/netssl.h"
#include "core/update/update_platform.h"
#include "ui/main_window.h"
#include "ui/repl_console.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

namespace {

constexpr int WATCH_INTERVAL_MS = 20;

void log_line(const QString& text)
{
    QFile file(qEnvironmentVariable("TAVELO_E2E_LOG"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(QString::number(QDateTime::currentMSecsSinceEpoch()).toUtf8() + ' ' + text.toUtf8() +
                   '\n');
    }
}

tavelo::MainWindow* main_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<tavelo::MainWindow*>(widget)) {
            return window;
        }
    }
    return nullptr;
}

// Plays the user: looks at the screen every few milliseconds.
class User : public QObject
{
public:
    User()
    {
        connect(&_timer, &QTimer::timeout, this, &User::look);
        _timer.start(WATCH_INTERVAL_MS);
    }

private:
    void look()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                log_line(QStringLiteral("answered ") + box->text());
                yes->click();
            } else {
                log_line(QStringLiteral("warning ") + box->text());
                box->accept();
            }
            return;
        }
        tavelo::MainWindow* window = main_window();
        if (!window || !window->isVisible()) {
            return;
        }
        if (!_window_seen) {
            _window_seen = true;
            log_line(
                QStringLiteral("window " TAVELO_E2E_VERSION " %1").arg(QCoreApplication::applicationPid()));
        }
        const QString notice = tavelo::tr(QStringLiteral("update.failed_previous"));
        if (!_notice_seen && window->console && window->console->console_text().contains(notice)) {
            _notice_seen = true;
            log_line(QStringLiteral("console ") + notice);
        }
    }

    QTimer _timer;
    bool _window_seen = false;
    bool _notice_seen = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tavelo::install_ca_bundle();
    QApplication::setApplicationVersion(QStringLiteral(TAVELO_E2E_VERSION));
    tavelo::set_self_update_supported(true);
    User user;
    return tavelo::run(argc, argv);
}
