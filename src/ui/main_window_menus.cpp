// The window's account, tool and update menus.
#include "ui/main_window.h"

#include "base/i18n.h"
#include "core/board/board_session.h"
#include "core/board/serial_worker.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/cloud_urls.h"
#include "core/cloud/tavelo_cloud_client.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "core/update/update_version.h"
#include "ui/avatar_loader.h"
#include "ui/cloud_files.h"
#include "ui/dialogs/flash_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/icons.h"
#include "ui/repl_console.h"
#include "ui/theme.h"
#include "ui/update_controller.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

namespace tavelo {

// Clears the menu before adding, so repeated calls leave each action in it once instead of
// appending copies. The separators split settings and the update check, then flashing and
// packaging, then about.
void MainWindow::_rebuild_gear_menu()
{
    _gear_menu->clear();
    _gear_menu->addAction(act_settings);
    _gear_menu->addAction(act_check_update);
    _gear_menu->addSeparator();
    _gear_menu->addAction(act_flash);
    _gear_menu->addAction(act_package);
    _gear_menu->addSeparator();
    _gear_menu->addAction(act_about);
}

// The running version fills the "version" placeholder of the translated about text.
void MainWindow::_show_about()
{
    _prompts.information(
        tavelo::tr(QStringLiteral("about.title")),
        tavelo::tr(QStringLiteral("about.text"), {{QStringLiteral("version"), running_version()}}));
}

CloudFilesPanel* MainWindow::_make_cloud_panel()
{
    // Made once: it observes the account, so a sign-in or a late saved token reaches it in place.
    auto* panel = new CloudFilesPanel(_settings, _account);
    // The setup hook is optional; when set, it gets the new panel before the panel's signals are
    // connected to the window.
    if (_setup_cloud_panel) {
        _setup_cloud_panel(*panel);
    }
    connect(panel, &CloudFilesPanel::error, this, &MainWindow::_on_error);
    connect(panel, &CloudFilesPanel::status_message, this, &MainWindow::_on_status_message);
    _wire_cloud(panel);
    return panel;
}

bool MainWindow::_signed_in() const
{
    return _account->is_signed_in();
}

// Falls back from display name to login to a generic translated label, so a signed-in account with
// neither still puts text on the button.
QString MainWindow::_profile_label() const
{
    if (!_account->name().isEmpty()) {
        return _account->name();
    }
    if (!_account->login().isEmpty()) {
        return _account->login();
    }
    return tavelo::tr(QStringLiteral("cloud.account_generic"));
}

// Does nothing until the button exists. The avatar is shown only when signed in and already
// loaded; otherwise the cloud icon is used. Signed in, InstantPopup opens the menu on any press.
// Signed out, DelayedPopup leaves a plain click to the button's own click signal and shows the
// menu only on press-and-hold.
void MainWindow::_render_profile()
{
    if (!btn_profile) {
        return;
    }
    const bool signed_in = _signed_in();
    if (signed_in && !_avatar_pixmap.isNull()) {
        btn_profile->setIcon(QIcon(_avatar_pixmap));
    } else {
        btn_profile->setIcon(icon(QStringLiteral("cloud"), QLatin1String(INK_2), 16));
    }
    if (signed_in) {
        btn_profile->setText(_profile_label());
        btn_profile->setToolTip(tavelo::tr(QStringLiteral("profile.tip_account")));
        btn_profile->setPopupMode(QToolButton::InstantPopup);
    } else {
        btn_profile->setText(tavelo::tr(QStringLiteral("profile.sign_in")));
        btn_profile->setToolTip(tavelo::tr(QStringLiteral("profile.tip_sign_in")));
        btn_profile->setPopupMode(QToolButton::DelayedPopup);
    }
    // The menu is rebuilt on every render, so its entries always follow the sign-in state.
    _rebuild_profile_menu();
}

// clear() deletes the menu's own actions, and their connections go with them, so rebuilding does
// not stack up slots on triggered.
void MainWindow::_rebuild_profile_menu()
{
    _profile_menu->clear();
    if (!_signed_in()) {
        connect(_profile_menu->addAction(tavelo::tr(QStringLiteral("profile.sign_in"))), &QAction::triggered,
                this, &MainWindow::_sign_in);
        return;
    }
    connect(_profile_menu->addAction(tavelo::tr(QStringLiteral("profile.my_files"))), &QAction::triggered,
            this, &MainWindow::_show_cloud_tab);
    connect(_profile_menu->addAction(tavelo::tr(QStringLiteral("profile.open_portal"))), &QAction::triggered,
            this, &MainWindow::_open_portal);
    _profile_menu->addSeparator();
    connect(_profile_menu->addAction(tavelo::tr(QStringLiteral("profile.sign_out"))), &QAction::triggered,
            this, &MainWindow::_sign_out);
}

void MainWindow::_on_profile_clicked()
{
    // When signed in, the click does nothing here; the instant popup menu handles it.
    if (!_signed_in()) {
        _sign_in();
    }
}

// Renders first with whatever pixmap is held, then starts loading the avatar, which renders again
// when an image arrives.
void MainWindow::_on_account_changed()
{
    _render_profile();
    _load_avatar();
}

// The old pixmap is dropped first, so a previous account's picture never shows for the next one.
// Signed out, it re-renders and stops. An empty avatar URL leaves the cloud icon in place. The
// fetch runs through _avatar_tasks, polls the cancel token's abort check, and hands its bytes to
// _on_avatar_loaded.
void MainWindow::_load_avatar()
{
    _avatar_pixmap = QPixmap();
    if (!_signed_in()) {
        _render_profile();
        return;
    }
    const QString url = TaveloCloudClient(cloud_api_url(), cloud_cdn_url()).avatar_url(_account->avatar());
    if (url.isEmpty()) {
        return;
    }
    _avatar_tasks.run([url](const CancelToken& cancel) { return fetch_avatar(url, cancel.abort_check()); },
                      [this](const QByteArray& bytes) { _on_avatar_loaded(bytes); });
}

// Empty or undecodable bytes keep the cloud icon; a good image is rounded to AVATAR_SIZE_PX before
// rendering.
void MainWindow::_on_avatar_loaded(const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    QPixmap picture;
    if (!picture.loadFromData(bytes)) {
        return;
    }
    _avatar_pixmap = round_pixmap(picture, AVATAR_SIZE_PX);
    _render_profile();
}

void MainWindow::_sign_in()
{
    // Switches to the cloud tab first, so the panel's sign-in flow is in view; without a panel,
    // neither step does anything.
    _show_cloud_tab();
    if (_cloud_panel) {
        _cloud_panel->sign_in();
    }
}

void MainWindow::_sign_out()
{
    if (_cloud_panel) {
        _cloud_panel->sign_out();
    }
}

void MainWindow::_open_portal()
{
    QString portal = _settings->portal_url();
    if (portal.isEmpty()) {
        portal = QString::fromLatin1(DEFAULT_PORTAL_URL);
    }
    // Strips every trailing slash so the path joins with exactly one; a setting ending in two
    // slashes loses both before the path is appended.
    while (portal.endsWith(QLatin1Char('/'))) {
        portal.chop(1);
    }
    _prompts.open_url(QUrl(portal + QStringLiteral("/lk/panel.php")));
}

void MainWindow::_show_cloud_tab()
{
    // Does nothing when the tabs or the panel are missing, or when the panel is not one of the
    // tabs.
    if (_side_tabs && _cloud_panel) {
        const int index = _side_tabs->indexOf(_cloud_panel);
        if (index >= 0) {
            _side_tabs->setCurrentIndex(index);
        }
    }
}

void MainWindow::_open_flash_dialog()
{
    // The port's device name is the combo item's data. With nothing selected, it reports an error
    // and the dialog never opens.
    const QString device = port_combo->currentData().toString();
    if (device.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("msg.no_port")));
        return;
    }
    BoardSession* session = _session;
    const bool was_connected = session->is_connected();
    // Without a connected board the port is free already and nothing needs to be given back.
    FlashDialog::ReleaseCallback release;
    if (was_connected) {
        release = [session] { session->disconnect_board(); };
    }
    bool took_port = false;
    // When _prompts.flash is set, it stands in for the dialog and returns whether it took the
    // port.
    if (_prompts.flash) {
        took_port = _prompts.flash(device, release);
    } else {
        FlashDialog dialog(device, release, _settings, this);
        // The tool starts only once the worker has closed the port.
        connect(session->worker(), &SerialWorker::port_released, &dialog, &FlashDialog::port_released);
        dialog.exec();
        took_port = dialog.took_port();
    }
    // Reconnects only if the tool took the port, the board was connected before, and it is still
    // disconnected; a session that already reconnected is left alone.
    if (took_port && was_connected && !session->is_connected()) {
        // The board is given back as it was found: connected, on the port the dialog used.
        _on_status_message(
            tavelo::tr(QStringLiteral("flash.reconnecting"), {{QStringLiteral("port"), device}}));
        connect_to(device);
    }
}

void MainWindow::_open_settings()
{
    SettingsDialog dialog(_settings, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The language is read before apply_to_settings, so a change can be detected. set_language
    // runs only on a difference, while theme, font and connection status are refreshed after any
    // accepted dialog.
    const QString language = current_language();
    dialog.apply_to_settings();
    if (_settings->language() != language) {
        set_language(_settings->language());
    }
    _apply_theme_and_font();
    _update_status_connection();
}

void MainWindow::_auto_check_updates()
{
    UpdateController* updates = _update_controller();
    updates->report_new_version();
    // Before the check, which it may skip: a rolled-back update would only fail again.
    updates->report_previous_failure();
    updates->auto_check();
}

void MainWindow::_check_updates(bool manual)
{
    _update_controller()->check_updates(manual);
}

// Creates the controller on first use and keeps it in _updates, so the connections below are made
// only once.
UpdateController* MainWindow::_update_controller()
{
    if (_updates) {
        return _updates;
    }
    _updates = new UpdateController(_settings, this, this);
    // The controller's yes/no questions go through _prompts, like the window's other prompts.
    _updates->set_ask(
        [this](const QString& title, const QString& question) { return _prompts.yes_no(title, question); });
    connect(_updates, &UpdateController::warning, this, &MainWindow::_on_error);
    connect(_updates, &UpdateController::console_message, this, [this](const QString& text) {
        // Lines are dropped while no console exists.
        if (console) {
            console->append_line(text);
        }
    });
    // Closing asks about unsaved edits first; the apply script waits for as long as the user takes.
    connect(_updates, &UpdateController::quit_requested, this, [this] {
        // If close() is refused, quit is never called and the application keeps running.
        if (close()) {
            QCoreApplication::quit();
        }
    });
    return _updates;
}

} // namespace tavelo
