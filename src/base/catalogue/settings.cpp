/*
 * Holds the texts of the settings dialog and of checking for, downloading and installing updates,
 * along with the failures of downloads to a file. Each row is a key with its Russian and English
 * wording. settings_rows exposes the table to i18n.cpp, where all_rows appends it right after the
 * window rows. There tables hashes each key once per language, and tr picks the current language's
 * text and fills its {name} placeholders from the caller's values. A value passed as a Message is
 * itself translated in the same language before it is inserted.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The settings dialog, the update messages and the failures of downloads to a file.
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
    {"settings.font_size_range", "Размер шрифта — от {min} до {max}", "The font size is from {min} to {max}"},
    {"settings.update_url_invalid", "Нужен адрес, который начинается с http:// или https://",
     "Enter an address that starts with http:// or https://"},
    {"update.unavailable",
     "Эта копия Tavelo Studio не умеет обновляться сама: она не установлена из пакета Tavelo Studio. "
     "Чтобы получить новую версию, скачайте и установите её заново.",
     "This copy of Tavelo Studio cannot update itself: it was not installed from the Tavelo Studio "
     "package. To get a new version, download and install it again."},
    {"update.no_source",
     "Не задано, где искать обновления. Откройте «Настройки» и впишите адрес сервера обновлений.",
     "Nowhere to look for updates is set. Open Settings and enter the update server address."},
    {"update.updated_to", "Tavelo Studio обновлена до версии {version}.",
     "Tavelo Studio was updated to version {version}."},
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
    // Failures of the update steps; {error} is the cause (a transfer's failure, the system's words).
    {"update.err_archive_member", "Не удалось распаковать «{name}»: {error}",
     "Could not unpack “{name}”: {error}"},
    {"update.err_archive_unreadable", "ошибка чтения архива", "the archive cannot be read"},
    {"update.err_no_unpack_folder", "Нет папки для распаковки: {path}", "No folder to unpack into: {path}"},
    {"update.err_script_mode", "Не удалось сделать сценарий обновления исполняемым: {path}",
     "Could not make the update script executable: {path}"},
    {"update.err_launch_failed", "Не удалось запустить {program}", "Could not start {program}"},
    {"update.not_supported", "Самообновление доступно только в собранном приложении",
     "Self-update is only available in the packaged application"},
    {"update.check_failed", "Проверка обновлений не удалась: {error}", "The update check failed: {error}"},
    {"update.bad_address", "Проверка обновлений не удалась: неверный адрес {url}",
     "The update check failed: invalid address {url}"},
    {"update.digest_mismatch", "Контрольная сумма обновления не сошлась: ожидали {expected}, получили {got}",
     "The update's checksum did not match: expected {expected}, got {got}"},
    {"update.download_failed", "Не удалось загрузить обновление: {error}",
     "Could not download the update: {error}"},
    {"update.archive_outside", "элемент архива ведёт наружу: {name}",
     "an archive member leads outside: {name}"},
    {"update.archive_special", "элемент архива не файл, не папка и не ссылка: {name}",
     "an archive member is neither a file, a folder nor a link: {name}"},
    {"update.archive_unnamed", "элемент архива без имени", "an archive member without a name"},
    {"update.archive_too_big", "архив обновления распаковывается больше чем в {limit} байт",
     "the update archive unpacks to more than {limit} bytes"},
    {"update.archive_too_many", "в архиве обновления больше {limit} элементов",
     "the update archive holds more than {limit} members"},
    {"update.archive_unreadable", "архив обновления не читается: {error}",
     "the update archive cannot be read: {error}"},
    {"update.temp_folder_failed", "Не удалось создать временную папку: {error}",
     "Could not create a temporary folder: {error}"},
    {"update.script_failed", "Не удалось записать сценарий обновления: {error}",
     "Could not write the update script: {error}"},
    {"update.bad_script_path", "Путь не годится для сценария обновления: {path}",
     "This path cannot be used in the update script: {path}"},
    {"update.start_failed", "Не удалось запустить {program}: {error}", "Could not start {program}: {error}"},
    {"update.not_package_folder",
     "Папка {path} не похожа на установленный пакет (нет списка его файлов). Обновите приложение вручную.",
     "The folder {path} is not an installed package (its list of files is missing). Update the "
     "application by hand."},
    {"update.bad_manifest", "Список файлов пакета испорчен: {entry}",
     "The package's list of files is damaged: {entry}"},
    {"update.payload_incomplete", "В обновлении нет файла из его списка: {name}",
     "The update lacks a file its list names: {name}"},
    {"update.file_in_way",
     "Файл {name} в папке приложения не из пакета: обновление его не заменит. "
     "Переместите его и повторите.",
     "The file {name} in the application folder is not the package's: the update will not replace it. "
     "Move it and try again."},
    {"update.already_pending", "Обновление уже ждёт установки: закройте приложение, и оно установится.",
     "An update is already waiting to be installed: close the application to install it."},
    {"update.interrupted_before",
     "Прошлое обновление прервалось; прежние файлы сохранены в {path}. Верните их или удалите эту папку.",
     "The previous update was interrupted; the old files are kept in {path}. Put them back or remove "
     "that folder."},
    {"download.write_failed", "Не удалось записать файл {path}: {error}",
     "Could not write the file {path}: {error}"},
    {"download.short", "загрузка оборвалась: получено {got} байт из {expected}",
     "the download was cut short: {got} of {expected} bytes received"},
    {"download.digest_mismatch", "контрольная сумма не сошлась: ожидали {expected}, получили {got}",
     "the checksum did not match: expected {expected}, got {got}"},
    {"download.not_a_file", "сервер не отдал файл (ответ {status})",
     "the server sent no file (status {status})"},
    {"download.bad_length", "неверный размер «{value}»", "invalid size “{value}”"},
    {"download.too_large", "файл больше допустимых {limit} байт",
     "the file is larger than the allowed {limit} bytes"},
    {"download.transfer_failed", "сетевая ошибка: {error}", "network error: {error}"},
};

} // namespace

// The span views the static constexpr array, so it stays valid for the whole run. Keys are read
// with fromLatin1 and texts with fromUtf8, so keys must stay ASCII while texts may hold Cyrillic,
// guillemets and the ellipsis character. A key repeated in another area is not rejected: the hash
// insert keeps the row read last, so tr shows that one while catalogue lists both.
std::span<const Row> settings_rows()
{
    // Placeholder names must be ASCII letters, digits or underscores between braces, or fill
    // copies them literally. Tracing settings.font_size_range in English with min 8 and max 32,
    // fill copies "The font size is from ", replaces {min} with 8, copies " to " and replaces
    // {max} with 32, giving "The font size is from 8 to 32". Passing only min makes the lookup of
    // max fail, and tr then returns the template untouched, braces included. An empty en text
    // would not show: tr treats it as missing and falls back to the Russian column.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
