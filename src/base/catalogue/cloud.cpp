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
    {"cloud.unknown_error", "Неизвестная ошибка", "Unknown error"},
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
    return ROWS;
}

} // namespace tavelo::catalogue_rows
