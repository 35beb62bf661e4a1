// The application as the end-to-end update test installs it: the real update wiring (check, download,
// restart question, staging, apply script) in a window, built twice from this one entry with two
// versions (TAVELO_E2E_VERSION). It stands in for the user too: it answers the restart question with
// Yes through the question box itself. What happens is appended to the file named by TAVELO_E2E_LOG.
#include "app/identity.h"
#include "core/app_settings.h"
#include "core/credential_store.h"
#include "core/netssl.h"
#include "core/update_platform.h"
#include "ui/update_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int ANSWER_POLL_MS = 20;

void log_line(const QString& text)
{
    QFile file(qEnvironmentVariable("TAVELO_E2E_LOG"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(QString::number(QDateTime::currentMSecsSinceEpoch()).toUtf8() + ' ' + text.toUtf8() +
                   '\n');
    }
}

} // namespace

int main(int argc, char** argv)
{
    tavelo::install_ca_bundle();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(tavelo::ORG_NAME);
    QApplication::setApplicationName(tavelo::APP_NAME);
    QApplication::setApplicationVersion(QStringLiteral(TAVELO_E2E_VERSION));
    tavelo::set_self_update_supported(true);

    tavelo::AppSettings settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                             tavelo::ORG_NAME, tavelo::APP_NAME));
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Tavelo Studio " TAVELO_E2E_VERSION)));
    tavelo::UpdateController updates(&settings, &window);
    QObject::connect(&updates, &tavelo::UpdateController::warning,
                     [](const QString& text) { log_line(QStringLiteral("warning ") + text); });
    QObject::connect(&updates, &tavelo::UpdateController::console_message,
                     [](const QString& text) { log_line(QStringLiteral("console ") + text.trimmed()); });
    QObject::connect(&updates, &tavelo::UpdateController::quit_requested, &app, [&app] {
        log_line(QStringLiteral("quit"));
        app.quit();
    });

    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            log_line(QStringLiteral("answered ") + box->text());
            box->button(QMessageBox::Yes)->click();
        }
    });
    answerer.start(ANSWER_POLL_MS);

    window.show();
    QTimer::singleShot(0, &window, [] {
        log_line(QStringLiteral("window " TAVELO_E2E_VERSION " %1").arg(QCoreApplication::applicationPid()));
    });
    updates.report_previous_failure();
    updates.schedule_auto_check();
    const int code = QApplication::exec();
    updates.shutdown();
    return code;
}
