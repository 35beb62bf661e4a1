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
    {"update.downloading", "Загрузка обновления до версии {version}…",
     "Downloading update to version {version}…"},
    {"update.ready_title", "Обновление готово", "Update ready"},
    {"update.ready_q", "Версия {version} загружена. Перезапустить приложение и обновиться сейчас?",
     "Version {version} downloaded. Restart and update now?"},
    {"update.apply_failed", "Не удалось применить обновление: {error}",
     "Could not apply the update: {error}"},
    {"update.failed_previous", "Обновление не установилось, возвращена прежняя версия.",
     "The update could not be installed; the previous version was restored."},
    // Failures of the update steps; {error} is the cause (a transfer's failure, the system's words).
    {"update.err_check", "Проверка обновлений не удалась: {error}", "The update check failed: {error}"},
    {"update.err_bad_address", "неверный адрес {url}", "invalid address {url}"},
    {"update.err_write", "Не удалось записать обновление: {error}", "Could not write the update: {error}"},
    {"update.err_truncated", "Загрузка обновления оборвалась: получено {received} из {total} байт",
     "The update download broke off: {received} of {total} bytes received"},
    {"update.err_digest", "Контрольная сумма обновления не сошлась: ожидали {expected}, получили {actual}",
     "The update checksum did not match: expected {expected}, got {actual}"},
    {"update.err_temp_folder", "Не удалось создать временную папку: {error}",
     "Could not create a temporary folder: {error}"},
    {"update.err_archive", "Не удалось распаковать обновление: {error}",
     "Could not unpack the update: {error}"},
    {"update.err_archive_member", "Не удалось распаковать «{name}»: {error}",
     "Could not unpack “{name}”: {error}"},
    {"update.err_archive_unreadable", "ошибка чтения архива", "the archive cannot be read"},
    {"update.err_leads_outside", "элемент архива ведёт наружу: {name}",
     "an archive entry leads outside: {name}"},
    {"update.err_member_without_name", "элемент архива без имени", "an archive entry without a name"},
    {"update.err_no_unpack_folder", "Нет папки для распаковки: {path}", "No folder to unpack into: {path}"},
    {"update.err_script_path", "Путь не годится для сценария обновления: {path}",
     "The path cannot go into the update script: {path}"},
    {"update.err_script_write", "Не удалось записать сценарий обновления: {error}",
     "Could not write the update script: {error}"},
    {"update.err_script_mode", "Не удалось сделать сценарий обновления исполняемым: {path}",
     "Could not make the update script executable: {path}"},
    {"update.err_not_packaged", "Самообновление доступно только в собранном приложении",
     "Self-update is available only in the packaged application"},
    {"update.err_launch", "Не удалось запустить {program}: {error}", "Could not start {program}: {error}"},
    {"update.err_launch_code", "Не удалось запустить {program}: ошибка {code}",
     "Could not start {program}: error {code}"},
    {"update.err_launch_failed", "Не удалось запустить {program}", "Could not start {program}"},
};

} // namespace

std::span<const Row> settings_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
