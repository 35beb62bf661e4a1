// The window's account, tool and update menus.
#include "ui/main_window.h"

#include "app/i18n.h"
#include "core/app_settings.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/icons.h"
#include "ui/repl_console.h"
#include "ui/theme.h"
#include "ui/update_controller.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QToolButton>

namespace tavelo {

void MainWindow::_rebuild_gear_menu()
{
    _gear_menu->clear();
    _gear_menu->addAction(act_settings);
    _gear_menu->addAction(act_check_update);
    _update_controller();
    _gear_menu->addSeparator();
    // The flash dialog's action joins the menu here.
    _gear_menu->addAction(act_package);
}

void MainWindow::_render_profile()
{
    // The account (sign-in, avatar, cloud) renders this button; until then it is not shown.
    if (btn_profile) {
        btn_profile->setVisible(false);
    }
}

void MainWindow::_open_settings()
{
    SettingsDialog dialog(_settings, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString language = current_language();
    dialog.apply_to_settings();
    if (_settings->language() != language) {
        set_language(_settings->language());
    }
    _apply_theme_and_font();
    if (_connected) {
        _update_status_connection();
    }
}

void MainWindow::_auto_check_updates()
{
    UpdateController* updates = _update_controller();
    // Before the check, which it may skip: a rolled-back update would only fail again.
    updates->report_previous_failure();
    updates->auto_check();
}

void MainWindow::_check_updates(bool manual)
{
    _update_controller()->check_updates(manual);
}

UpdateController* MainWindow::_update_controller()
{
    if (_updates) {
        return _updates;
    }
    _updates = new UpdateController(_settings, this, this);
    _updates->set_ask(
        [this](const QString& title, const QString& question) { return _prompts.yes_no(title, question); });
    connect(_updates, &UpdateController::warning, this, &MainWindow::_on_error);
    connect(_updates, &UpdateController::console_message, this, [this](const QString& text) {
        if (console) {
            console->append_line(text);
        }
    });
    // Closing asks about unsaved edits first; the apply script waits for as long as the user takes.
    connect(_updates, &UpdateController::quit_requested, this, [this] {
        if (close()) {
            QCoreApplication::quit();
        }
    });
    connect(act_check_update, &QAction::triggered, this, [this] { _check_updates(true); });
    return _updates;
}

} // namespace tavelo
