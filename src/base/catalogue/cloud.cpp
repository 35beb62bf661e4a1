/*
 * Holds the Russian and English texts for the cloud file panel, the browser sign-in and its result
 * pages, the profile menu and the failures of the portal's API, each under a dotted key and read
 * through cloud_rows. Rows ending in _q are questions put to the user. Several of them, such as
 * cloud.too_large_q, cloud.not_text_q and cloud.save_failed_q, offer a local download or save when
 * the editor or the cloud cannot take the file. Placeholders keep the same names in both texts of
 * a row. cloud.too_large_q, for example, takes {name}, {size} and {limit} with no unit written in
 * the row, so those values carry their own.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The cloud panel, the sign-in dialog and the profile menu.
constexpr Row ROWS[] = {
    {"cloud.login_title", "Вход в Tavelo", "Sign in to Tavelo"},
    {"cloud.sso_head", "Войдите на сайте Tavelo", "Sign in on the Tavelo website"},
    {"cloud.sso_hint",
     "Мы открыли Tavelo в браузере. Войдите там — приложение подхватит вход само. Пароль вводить в "
     "приложении не нужно.",
     "We opened Tavelo in your browser. Sign in there and the app will pick it up. No password is typed into "
     "the app."},
    {"cloud.sso_opening", "Открываем Tavelo в браузере…", "Opening Tavelo in your browser…"},
    {"cloud.sso_waiting", "Ждём вход ещё {time}", "Waiting for the sign-in: {time} left"},
    {"cloud.sso_open_again", "Открыть браузер ещё раз", "Open the browser again"},
    {"cloud.sso_no_browser", "Браузер не открылся сам. Скопируйте адрес ниже и откройте его вручную.",
     "The browser did not open. Copy the address below and open it manually."},
    {"cloud.refresh", "Обновить", "Refresh"},
    {"cloud.up", "Вверх", "Up"},
    {"cloud.new_folder", "Новая папка", "New folder"},
    {"cloud.upload", "Загрузить файл…", "Upload file…"},
    {"cloud.download", "Скачать…", "Download…"},
    {"cloud.open", "Открыть", "Open"},
    {"cloud.rename", "Переименовать", "Rename"},
    {"cloud.move", "Переместить", "Move"},
    {"cloud.move_to", "Переместить в папку:", "Move to folder:"},
    {"cloud.delete", "Удалить", "Delete"},
    {"cloud.root", "Мои файлы", "My files"},
    {"cloud.folder_name", "Имя папки:", "Folder name:"},
    {"cloud.new_name", "Новое имя:", "New name:"},
    {"cloud.not_logged_in", "Войдите в Tavelo, чтобы видеть свои файлы",
     "Sign in to Tavelo to see your files"},
    {"cloud.empty", "Папка пуста", "Folder is empty"},
    {"cloud.account_generic", "пользователь Tavelo", "Tavelo user"},
    {"cloud.signed_in", "Вход в Tavelo выполнен", "Signed in to Tavelo"},
    {"cloud.signed_out", "Выход из Tavelo выполнен", "Signed out of Tavelo"},
    {"cloud.signing_in", "Вход в Tavelo…", "Signing in to Tavelo…"},
    {"cloud.loading", "Загрузка списка файлов…", "Loading file list…"},
    {"cloud.creating", "Создание папки…", "Creating folder…"},
    {"cloud.uploading", "Загрузка файлов…", "Uploading files…"},
    {"cloud.downloading", "Скачивание…", "Downloading…"},
    {"cloud.downloaded", "Скачано: {path}", "Downloaded: {path}"},
    {"cloud.saving", "Сохранение…", "Saving…"},
    {"cloud.moving", "Перемещение…", "Moving…"},
    {"cloud.deleting", "Удаление…", "Deleting…"},
    {"cloud.delete_file_q", "Удалить файл «{name}»?", "Delete file “{name}”?"},
    {"cloud.delete_folder_q", "Удалить папку «{name}» со всем содержимым?",
     "Delete folder “{name}” and all its contents?"},
    {"cloud.needs_sign_in", "Доступно после входа в Tavelo", "Available once you sign in to Tavelo"},
    {"cloud.save_program", "Сохранить программу в облако…", "Save the program to the cloud…"},
    {"cloud.file_name", "Имя файла:", "File name:"},
    {"cloud.replace_q", "Файл «{name}» уже есть в этой папке. Заменить его?",
     "A file “{name}” is already in this folder. Replace it?"},
    {"cloud.saved", "Сохранено в облаке: {name}", "Saved to the cloud: {name}"},
    {"cloud.old_kept", "Новая версия «{name}» сохранена, но прежнюю убрать не удалось: {error}",
     "The new version of “{name}” is saved, but the old one could not be removed: {error}"},
    {"cloud.opening", "Открытие…", "Opening…"},
    {"cloud.too_large_q",
     "Файл «{name}» слишком большой для редактора ({size}; открываются файлы до {limit}). Скачать его на "
     "компьютер?",
     "“{name}” is too large for the editor ({size}; files up to {limit} open). Download it to this "
     "computer?"},
    {"cloud.not_text_q",
     "Файл «{name}» — не текст в UTF-8, редактор его не откроет. Скачать его на компьютер?",
     "“{name}” is not UTF-8 text, so the editor cannot open it. Download it to this computer?"},
    {"cloud.save_failed_q",
     "Не удалось сохранить «{name}» в облако: {error}\nПрограмма осталась в редакторе. Сохранить её на этом "
     "компьютере?",
     "Could not save “{name}” to the cloud: {error}\nThe program is still in the editor. Save it on this "
     "computer?"},
    {"cloud.unknown_error", "Неизвестная ошибка", "Unknown error"},
    {"cloud.untitled", "Без названия", "Untitled"},
    {"cloud.size_b", "{size} Б", "{size} B"},
    {"cloud.size_kb", "{size} КБ", "{size} KB"},
    {"cloud.size_mb", "{size} МБ", "{size} MB"},
    {"cloud.size_gb", "{size} ГБ", "{size} GB"},
    {"cloud.size_tb", "{size} ТБ", "{size} TB"},
    // Failures of the portal's API; {error} is the cause (a transfer's failure, the parser's words).
    {"cloud.err_not_signed_in", "Не выполнен вход в Tavelo", "Not signed in to Tavelo"},
    {"cloud.err_network", "Сетевая ошибка: {error}", "Network error: {error}"},
    {"cloud.err_bad_reply", "Некорректный ответ сервера: {error}", "Invalid server reply: {error}"},
    {"cloud.err_not_object", "ответ не является объектом JSON", "the reply is not a JSON object"},
    {"cloud.err_json", "{error} (позиция {offset})", "{error} (at offset {offset})"},
    {"cloud.err_encoding", "ответ не в кодировке UTF-8", "the reply is not UTF-8"},
    {"cloud.err_profile", "Не удалось получить профиль", "Could not get the profile"},
    {"cloud.err_list", "Не удалось получить список файлов", "Could not get the file list"},
    {"cloud.err_edit", "Не удалось применить изменения", "Could not apply the changes"},
    // The portal's own words about a refusal, passed on as they came.
    {"cloud.err_portal", "{error}", "{error}"},
    {"cloud.err_no_folder", "Сервер не вернул созданную папку", "The server did not return the new folder"},
    {"cloud.err_download", "Не удалось скачать файл: {error}", "Could not download the file: {error}"},
    {"cloud.err_upload", "Ошибка загрузки: {error}", "Upload failed: {error}"},
    {"cloud.err_no_file_id", "Сервер не вернул идентификатор файла",
     "The server did not return the file identifier"},
    {"cloud.err_file", "ошибка файла: {error}", "file error: {error}"},
    // Failures of the browser sign-in; recorded, never shown.
    {"cloud.sso_port_failed", "не удалось открыть локальный порт: {error}",
     "could not open a local port: {error}"},
    {"cloud.sso_no_token", "портал вернулся без токена", "the portal came back without a token"},
    {"cloud.sso_timed_out", "время ожидания входа истекло", "the sign-in timed out"},
    {"cloud.sso_cancelled", "вход отменён", "sign-in cancelled"},
    {"cloud.sso_start_reused", "адрес входа открыт дважды; войдите ещё раз",
     "the sign-in address was opened twice; sign in again"},
    {"cloud.sso_bad_token", "портал передал недопустимый токен", "the portal sent an invalid token"},
    // The pages the browser shows at the end of the sign-in.
    {"cloud.page_not_found", "Страница не найдена", "Page not found"},
    {"cloud.page_no_token_title", "Вход не завершён", "Sign-in not completed"},
    {"cloud.page_no_token_text", "Портал не передал токен. Попробуйте войти ещё раз.",
     "The portal sent no token. Please try signing in again."},
    {"cloud.page_done_title", "Готово, вы вошли", "Done, you are signed in"},
    {"cloud.page_done_text", "Можно закрыть эту вкладку и вернуться в Tavelo Studio.",
     "You can close this tab and return to Tavelo Studio."},
    {"cloud.page_reused", "Этот адрес входа уже открывали. Начните вход в Tavelo Studio заново.",
     "This sign-in address was already opened. Start the sign-in in Tavelo Studio again."},
    {"cloud.page_other_browser",
     "Этот вход начат не в этом браузере. Начните вход в Tavelo Studio заново и войдите в браузере, "
     "который откроется.",
     "This sign-in was not started in this browser. Start the sign-in in Tavelo Studio again and sign in "
     "in the browser that opens."},
    {"cloud.page_bad_token_text", "Портал передал недопустимый токен. Попробуйте войти ещё раз.",
     "The portal sent an invalid token. Please try signing in again."},
    {"profile.sign_in", "Войти", "Sign in"},
    {"profile.tip_sign_in", "Войти в Tavelo", "Sign in to Tavelo"},
    {"profile.tip_account", "Профиль Tavelo", "Tavelo account"},
    {"profile.open_portal", "Открыть портал Tavelo", "Open the Tavelo portal"},
    {"profile.my_files", "Мои файлы", "My files"},
    {"profile.sign_out", "Выйти", "Sign out"},
};

} // namespace

std::span<const Row> cloud_rows()
{
    // Several rows are lowercase fragments with no closing stop, shaped as a cause rather than a
    // whole message: cloud.err_not_object, cloud.err_encoding, cloud.err_file and the cloud.sso_
    // failures. cloud.save_failed_q puts a line break between the failure and the question in both
    // texts. cloud.sso_waiting takes a single {time} value that already reads as the time left.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
