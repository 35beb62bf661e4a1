#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The settings dialog and the update messages.
constexpr Row ROWS[] = {
    {"settings.update_url", "Сервер обновлений", "Update server"},
    {"settings.title", "Настройки", "Settings"},
    {"settings.language", "Язык интерфейса:", "Interface language:"},
    {"settings.theme", "Тема оформления:", "Theme:"},
    {"settings.font_size", "Размер шрифта:", "Font size:"},
    {"settings.baud", "Скорость по умолчанию:", "Default baud rate:"},
    {"settings.auto_update", "Проверять обновления при запуске", "Check for updates on startup"},
    {"settings.theme_dark", "Тёмная", "Dark"},
    {"settings.theme_light", "Светлая", "Light"},
    {"settings.cancel", "Отмена", "Cancel"},
    {"update.unavailable",
     "Автообновление недоступно: запустите собранное приложение и задайте сервер обновлений в настройках.",
     "Auto-update unavailable: run the built app and set the update server in settings."},
    {"update.system_package",
     "Вышла версия {version}. Обновите пакет tavelo-studio менеджером пакетов или скачайте новый "
     "пакет: {url}",
     "Version {version} is out. Update the tavelo-studio package with your package manager, or download "
     "the new package: {url}"},
    {"update.downloading", "Загрузка обновления до версии {version}…",
     "Downloading update to version {version}…"},
    {"update.ready_title", "Обновление готово", "Update ready"},
    {"update.ready_q", "Версия {version} загружена. Перезапустить приложение и обновиться сейчас?",
     "Version {version} downloaded. Restart and update now?"},
    {"update.apply_failed", "Не удалось применить обновление: {error}",
     "Could not apply the update: {error}"},
    {"update.failed_previous", "Обновление не установилось, возвращена прежняя версия.",
     "The update could not be installed; the previous version was restored."},
};

} // namespace

std::span<const Row> settings_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
