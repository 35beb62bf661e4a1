#include "app/app.h"
#include "app/first_paint.h"
#include "app/startup_probe.h"

#include "base/i18n.h"
#include "base/identity.h"
#include "core/board/port_manager.h"
#include "core/settings/app_settings.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/qt_translation.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <future>
#include <memory>
#include <utility>

namespace tavelo {

LaunchOptions parse_launch_options(const QStringList& arguments)
{
    LaunchOptions options;
    bool options_ended = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!options_ended && argument == QLatin1String("--")) {
            options_ended = true;
        } else if (!options_ended &&
                   (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            options.help = true;
        } else if (!options_ended &&
                   (argument == QLatin1String("--version") || argument == QLatin1String("-v"))) {
            options.version = true;
        } else if (!options_ended && argument == QLatin1String("--port")) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
                options.error = QStringLiteral("--port needs a device, for example --port /dev/ttyUSB0");
                return options;
            }
            options.port = arguments.at(++i);
        } else if (!options_ended && argument.startsWith(QLatin1String("--port="))) {
            options.port = argument.mid(7);
            if (options.port.isEmpty()) {
                options.error = QStringLiteral("--port needs a device, for example --port=/dev/ttyUSB0");
                return options;
            }
        } else if (!options_ended && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Meant for Qt (which takes its own before we look) or unknown: not ours to refuse.
        } else if (options.file.isEmpty()) {
            options.file = argument;
        }
    }
    return options;
}

QString usage_text()
{
    return QStringLiteral("Usage: tavelo-studio [FILE] [--port DEVICE]\n"
                          "\n"
                          "A MicroPython IDE for ESP32 boards.\n"
                          "\n"
                          "  FILE             open this program in the editor\n"
                          "  --port DEVICE    select this serial port and connect at start\n"
                          "  -h, --help       show this help and exit\n"
                          "  -v, --version    show the version and exit\n"
                          "\n"
                          "Qt's own options (-platform, -style, ...) are accepted too.\n");
}

std::optional<int> answer_early_options(int argc, char** argv)
{
    QStringList raw;
    for (int i = 0; i < argc; ++i) {
        raw.append(QString::fromLocal8Bit(argv[i]));
    }
    const LaunchOptions early = parse_launch_options(raw);
    if (early.help) {
        std::fputs(usage_text().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (early.version) {
        std::printf("%s %s\n", APP_NAME, APP_VERSION);
        return 0;
    }
    if (!early.error.isEmpty()) {
        std::fprintf(stderr, "tavelo-studio: %s\n", early.error.toLocal8Bit().constData());
        return 2;
    }
    return std::nullopt;
}

namespace {

// The platform's port enumeration takes 15-20 ms; the first one, which the window's port list shows,
// runs on a thread of its own while the window is built. Every later one enumerates afresh as usual.
PortManager::EnumerationProvider enumerate_ports_meanwhile()
{
    auto first = std::make_shared<std::future<QList<PortInfo>>>(
        std::async(std::launch::async, &PortManager::system_ports));
    return [first] {
        if (first->valid()) {
            return first->get();
        }
        return PortManager::system_ports();
    };
}

} // namespace

int run(int& argc, char** argv)
{
    if (const std::optional<int> code = answer_early_options(argc, argv)) {
        return *code;
    }
    PortManager::EnumerationProvider ports = enumerate_ports_meanwhile();
    std::unique_ptr<QApplication> owned;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        owned = std::make_unique<QApplication>(argc, argv);
        app = owned.get();
    }
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    QApplication::setOrganizationName(QString::fromLatin1(ORG_NAME));
    // An entry built for another version (the end-to-end update test's) has said so already.
    if (QApplication::applicationVersion().isEmpty()) {
        QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    }
    QApplication::setWindowIcon(element_icon(WINDOW_ICON_SIZE_PX));

    // Qt has taken its own options out by now.
    const LaunchOptions options = parse_launch_options(QApplication::arguments());

    startup_mark("window-icon");
    // The stored token is read once the window is up (see below).
    AppSettings settings(AppSettings::TokenRead::OnRequest);
    // Qt's own texts (standard buttons, file dialogs) follow the interface language, now and on
    // every switch; this listener runs before the window's, so rebuilt dialogs read the new texts.
    install_qt_translation(settings.language());
    on_language_changed([] { install_qt_translation(current_language()); });
    startup_mark("settings");
    apply_theme(app, settings.theme());
    startup_mark("theme");
    MainWindow::Options window_options;
    window_options.port_provider = std::move(ports);
    MainWindow window(&settings, std::move(window_options));
    startup_mark("window-built");
    window.show();
    startup_mark("shown");
    watch_first_paint(&window);
    // The credential store's first call loads its library and reaches for the session bus; the
    // profile button shows the account as soon as the answer is in, as it always has.
    after_first_paint(&window, [&settings] { settings.read_stored_token(); });
    if (!options.file.isEmpty()) {
        window.open_path(options.file);
    }
    if (!options.port.isEmpty()) {
        const QString port = options.port;
        QTimer::singleShot(0, &window, [&window, port] { window.connect_to(port); });
    }
    return QApplication::exec();
}

} // namespace tavelo
