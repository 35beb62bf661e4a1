/*
 * Lists the main window's title, the captions of its toolbar and menu actions and the About dialog
 * as key, Russian and English columns; all_rows in i18n.cpp reads this area first.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The window's title and the actions of its toolbar and menus.
constexpr Row ROWS[] = {
    {"app.title", "Tavelo Studio", "Tavelo Studio"},
    {"app.title_file", "Tavelo Studio — {name}", "Tavelo Studio — {name}"},
    {"brand.name", "Tavelo Studio", "Tavelo Studio"},
    {"action.connect", "Подключиться", "Connect"},
    {"action.disconnect", "Отключиться", "Disconnect"},
    {"action.open", "Открыть", "Open"},
    {"action.save", "Сохранить", "Save"},
    {"action.run", "Запустить", "Run"},
    {"action.stop", "Остановить", "Stop"},
    {"action.deploy_main", "Залить как main.py", "Deploy as main.py"},
    {"action.deploy_boot", "Залить как boot.py", "Deploy as boot.py"},
    {"action.mkdir", "Новая папка", "New folder"},
    {"action.upload", "Залить файл…", "Upload file…"},
    {"action.upload_files", "Загрузить файлы с компьютера…", "Upload files from computer…"},
    {"action.flash", "Прошивка…", "Flash…"},
    {"action.package", "Пакеты…", "Packages…"},
    {"action.settings", "Настройки…", "Settings…"},
    {"action.check_update", "Проверить обновления…", "Check for updates…"},
    {"action.about", "О программе…", "About Tavelo Studio…"},
    {"about.title", "О программе", "About Tavelo Studio"},
    {"about.text", "Tavelo Studio, версия {version}\nСреда для программ на MicroPython для плат ESP32.",
     "Tavelo Studio, version {version}\nAn editor for MicroPython programs on ESP32 boards."},
};

} // namespace

std::span<const Row> window_rows()
{
    // about.text holds a \n, so the About text is two lines, and its {version} must be passed or
    // the braces stay.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
