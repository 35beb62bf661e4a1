// The window's account, tool and update menus.
#include "ui/main_window.h"

#include "app/i18n.h"
#include "core/app_settings.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace tavelo {

void MainWindow::_rebuild_gear_menu()
{
    _gear_menu->clear();
    _gear_menu->addAction(act_settings);
    // UPDATE: act_check_update joins the menu here with the update check.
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
    // UPDATE: the automatic check starts here when the auto_update setting is on.
}

} // namespace tavelo
