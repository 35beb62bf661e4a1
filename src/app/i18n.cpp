/*
 * Keeps every interface text of both languages in one constant table and answers lookups by key in
 * the current language. On the first lookup the table is turned into one hash per language; tr
 * looks in the current one, then in the default language's, and finally returns the key itself,
 * then fills "{name}" placeholders from the given map in a single pass. set_language changes the
 * current code, which tr, current_language and the registered listeners share, and calls each
 * listener registered so far. catalogue lists one language's keys and texts straight from the
 * table, in table order.
 */
#include "app/i18n.h"

#include <QHash>

#include <iterator>
#include <utility>
#include <vector>

namespace tavelo {

// The starting language and the fallback for missing texts and unknown codes. It must be one of
// the codes in AVAILABLE_LANGUAGES, because tr indexes the tables with its position without
// checking for -1.
const QString DEFAULT_LANGUAGE = QStringLiteral("ru");

// Code first, display name second. A pair's position is the language index that column, tables and
// catalogue use, so "ru" is 0 and "en" is 1.
const QList<QPair<QString, QString>> AVAILABLE_LANGUAGES = {
    {QStringLiteral("ru"), QStringLiteral("Русский")},
    {QStringLiteral("en"), QStringLiteral("English")},
};

namespace {

// One row per key holds both languages, so the two can never drift apart in keys or order. The
// columns follow AVAILABLE_LANGUAGES.
struct Row
{
    // Read with QString::fromLatin1, so keys are expected to be plain ASCII.
    const char* key;
    // UTF-8, like the en column; both are read with QString::fromUtf8.
    const char* ru;
    const char* en;
};

// Texts are UTF-8. "…" is the single ellipsis character. Console markers stand on lines of their own.
// The flashing tool is offered through pipx: Debian's stable release does not package it, and a plain
// pip install is refused by the system Python of current Linux distributions.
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
    {"action.flash", "Прошивка…", "Flash…"},
    {"action.package", "Пакеты…", "Packages…"},
    {"action.settings", "Настройки…", "Settings…"},
    {"action.check_update", "Проверить обновления…", "Check for updates…"},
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
    {"panel.device_files", "Файлы на плате", "Files on board"},
    {"panel.file_actions", "Действия с файлами и папками", "File and folder actions"},
    {"tree.open_in_editor", "Открыть в редакторе", "Open in editor"},
    {"tree.download", "Скачать…", "Download…"},
    {"tree.delete", "Удалить", "Delete"},
    {"tree.refresh", "Обновить", "Refresh"},
    {"status.disconnected", "Отключено", "Disconnected"},
    {"status.connected", "Подключено: {port}", "Connected: {port}"},
    {"status.line_col", "Строка {line}, ст. {col}", "Line {line}, col {col}"},
    {"status.encoding", "UTF-8", "UTF-8"},
    {"status.mpy", "MicroPython 1.22", "MicroPython 1.22"},
    {"console.connected", "[подключено к {port}]\n", "[connected to {port}]\n"},
    {"console.run", "\n[запуск программы]\n", "\n[running program]\n"},
    {"console.finished", "\n[программа завершена]\n", "\n[program finished]\n"},
    {"console.op_error", "\n[ошибка: {message}]\n", "\n[error: {message}]\n"},
    {"msg.error_title", "Ошибка", "Error"},
    {"msg.no_port", "Порт не выбран. Подключите плату и обновите список.",
     "No port selected. Plug in the board and refresh the list."},
    {"msg.no_connection", "Нет подключения к плате. Сначала подключитесь.",
     "Not connected to a board. Connect first."},
    {"msg.reconnect_title", "Переподключение", "Reconnect"},
    {"msg.reconnect_q", "Плата снова доступна. Переподключиться?",
     "The board is available again. Reconnect?"},
    {"msg.delete_title", "Удаление", "Delete"},
    {"msg.delete_q", "Удалить «{name}» с платы?", "Delete “{name}” from the board?"},
    {"msg.save_failed", "Не удалось сохранить файл: {error}", "Could not save file: {error}"},
    {"msg.open_failed", "Не удалось открыть файл: {error}", "Could not open file: {error}"},
    {"msg.unsaved_title", "Несохранённые изменения", "Unsaved changes"},
    {"msg.unsaved_q", "Сохранить изменения в «{name}»?", "Save the changes to “{name}”?"},
    {"dlg.save_as", "Сохранить как", "Save as"},
    {"dlg.open_file", "Открыть файл", "Open file"},
    {"dlg.py_filter", "Python (*.py);;Все файлы (*)", "Python (*.py);;All files (*)"},
    {"dlg.upload_title", "Залить файл", "Upload file"},
    {"dlg.upload_name", "Имя на устройстве:", "Name on device:"},
    {"dlg.mkdir_title", "Новая папка", "New folder"},
    {"dlg.mkdir_name", "Имя папки:", "Folder name:"},
    {"ports.none", "Порты не найдены", "No ports found"},
    {"flash.title", "Прошивка MicroPython", "Flash MicroPython"},
    {"flash.bin", "Файл прошивки (.bin):", "Firmware file (.bin):"},
    {"flash.browse", "Обзор…", "Browse…"},
    {"flash.address", "Адрес записи:", "Write address:"},
    {"flash.baud", "Скорость прошивки:", "Flash baud rate:"},
    {"flash.erase", "Стереть флеш перед записью", "Erase flash before writing"},
    {"flash.start", "Прошить", "Flash"},
    {"flash.close", "Закрыть", "Close"},
    {"flash.need_disconnect", "Для прошивки плата будет отключена от REPL.",
     "The board will be disconnected from REPL for flashing."},
    {"flash.no_esptool", "esptool не установлен. Установите: pipx install esptool",
     "esptool is not installed. Install: pipx install esptool"},
    {"flash.no_bin", "Укажите файл прошивки .bin", "Select a .bin firmware file"},
    {"flash.running", "Прошивка выполняется…", "Flashing in progress…"},
    {"flash.done", "Прошивка завершена. Переподключитесь к плате.",
     "Flashing finished. Reconnect to the board."},
    {"flash.failed", "Ошибка прошивки: {message}", "Flashing error: {message}"},
    {"flash.source", "Источник прошивки:", "Firmware source:"},
    {"flash.source_download", "Скачать с micropython.org", "Download from micropython.org"},
    {"flash.source_file", "Свой файл (.bin)", "Local file (.bin)"},
    {"flash.board", "Плата:", "Board:"},
    {"flash.detect", "Определить", "Detect"},
    {"flash.version", "Версия:", "Version:"},
    {"flash.refresh_versions", "Обновить", "Refresh"},
    {"flash.download", "Скачать", "Download"},
    {"flash.detecting", "Определение чипа платы…", "Detecting board chip…"},
    {"flash.detected", "Обнаружен чип {chip} → плата {board}", "Detected chip {chip} → board {board}"},
    {"flash.detect_failed", "Не удалось определить чип. Выберите плату вручную.",
     "Could not detect chip. Pick the board manually."},
    {"flash.versions_loading", "Загрузка списка версий…", "Loading versions…"},
    {"flash.versions_failed", "Не удалось получить версии: {error}", "Could not fetch versions: {error}"},
    {"flash.no_versions", "Версии не найдены. Попробуйте «Свой файл».",
     "No versions found. Try “Local file”."},
    {"flash.downloading", "Скачивание прошивки…", "Downloading firmware…"},
    {"flash.downloaded", "Прошивка загружена: {path}", "Firmware downloaded: {path}"},
    {"flash.download_failed", "Ошибка загрузки: {error}", "Download failed: {error}"},
    {"flash.need_download", "Сначала нажмите «Скачать».", "Press “Download” first."},
    {"flash.stop_title", "Остановить прошивку?", "Stop flashing?"},
    {"flash.stop_question",
     "Прошивка ещё идёт. Если остановить её сейчас, на плате не будет рабочей прошивки, пока её не "
     "прошьют заново.",
     "Flashing is still in progress. If you stop now, the board has no working firmware until it is "
     "flashed again."},
    {"flash.stop", "Остановить", "Stop"},
    {"flash.keep_flashing", "Продолжить прошивку", "Keep flashing"},
    {"flash.interrupted",
     "Прошивка прервана. Плата останется без рабочей прошивки, пока её не прошьют заново.",
     "Flashing interrupted. The board has no working firmware until it is flashed again."},
    {"pkg.title", "Установка пакета (mip)", "Install package (mip)"},
    {"pkg.name", "Имя пакета или URL:", "Package name or URL:"},
    {"pkg.hint", "Например: umqtt.simple или github:org/repo", "e.g. umqtt.simple or github:org/repo"},
    {"pkg.install", "Установить", "Install"},
    {"pkg.installing", "Установка «{name}»… (нужен Wi-Fi на плате)",
     "Installing “{name}”… (board needs Wi-Fi)"},
    {"pkg.done", "Пакет «{name}» установлен", "Package “{name}” installed"},
    {"plot.no_data", "Нет данных", "No data"},
    {"plot.hint",
     "График сам рисует числа, которые программа печатает на плате.\nНапример: print('temp:', t) — и "
     "появится линия «temp».\nНажмите «Запустить» — данные пойдут в реальном времени.",
     "The chart plots numbers your program prints on the board.\nFor example: print('temp:', t) — and a "
     "“temp” line appears.\nPress “Run” — data streams in real time."},
    {"plot.export_empty", "Нет данных для экспорта. Сначала запустите программу с print().",
     "No data to export. Run a program with print() first."},
    {"plot.exported", "График сохранён: {path}", "Chart saved: {path}"},
    {"tab.board_files", "Плата", "Board"},
    {"tab.cloud", "Облако", "Cloud"},
    {"tab.console", "Консоль", "Console"},
    {"tab.problems", "Проблемы", "Problems"},
    {"tab.problems_count", "Проблемы ({count})", "Problems ({count})"},
    {"tab.chart", "График", "Chart"},
    {"problems.none", "Проблем нет", "No problems"},
    {"problems.frame", "{file}, строка {line}, в {function}", "{file}, line {line}, in {function}"},
    {"problems.go_to_line", "Перейти к строке в редакторе", "Go to the line in the editor"},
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
    {"profile.sign_in", "Войти", "Sign in"},
    {"profile.tip_sign_in", "Войти в Tavelo", "Sign in to Tavelo"},
    {"profile.tip_account", "Профиль Tavelo", "Tavelo account"},
    {"profile.open_portal", "Открыть портал Tavelo", "Open the Tavelo portal"},
    {"profile.my_files", "Мои файлы", "My files"},
    {"profile.sign_out", "Выйти", "Sign out"},
    {"btn.clear", "Очистить", "Clear"},
    {"btn.pause", "Пауза", "Pause"},
    {"btn.resume", "Продолжить", "Resume"},
    {"btn.export", "Экспорт CSV", "Export CSV"},
    {"storage.title", "Память платы", "Board memory"},
    {"tip.open", "Открыть файл", "Open file"},
    {"tip.save", "Сохранить", "Save"},
    {"tip.settings", "Настройки", "Settings"},
};

// tables builds this many hashes and column can only tell two apart, so this has to match both the
// size of AVAILABLE_LANGUAGES and the number of text columns in Row.
constexpr int LANGUAGE_COUNT = 2;

// Index 0 gives the Russian column and every other index gives English. Callers pass only indexes
// from language_index that are not -1, or the 0 to LANGUAGE_COUNT-1 loop in tables.
const char* column(const Row& row, int language)
{
    return language == 0 ? row.ru : row.en;
}

// An exact, case-sensitive linear search: "en" gives 1, while "EN" or "de" give -1. That -1 is how
// set_language and catalogue recognise an unknown code.
int language_index(const QString& code)
{
    for (int i = 0; i < AVAILABLE_LANGUAGES.size(); ++i) {
        if (AVAILABLE_LANGUAGES[i].first == code)
            return i;
    }
    return -1;
}

using Table = QHash<QString, QString>;

// Builds the hashes once, through a function-local static, on the first call, which comes from the
// first tr. If a key appeared twice in ROWS, QHash::insert would keep the later row's text.
const std::vector<Table>& tables()
{
    static const std::vector<Table> built = [] {
        std::vector<Table> result(LANGUAGE_COUNT);
        for (int language = 0; language < LANGUAGE_COUNT; ++language) {
            Table& table = result[language];
            // Sized for every row up front, so filling each table does not rehash on the way.
            table.reserve(static_cast<qsizetype>(std::size(ROWS)));
            for (const Row& row : ROWS)
                table.insert(QString::fromLatin1(row.key), QString::fromUtf8(column(row, language)));
        }
        return result;
    }();
    return built;
}

// Initialised after DEFAULT_LANGUAGE because it comes later in this file. Only set_language
// assigns it, and only with a code language_index accepts or with the default, so tr's index is
// never -1.
QString g_current_language = DEFAULT_LANGUAGE;

// A function-local static, so it exists already when on_language_changed is called during start-up
// from other files.
std::vector<std::function<void()>>& listeners()
{
    static std::vector<std::function<void()>> list;
    return list;
}

// Only ASCII letters, digits and the underscore count. "{a-b}" or a name in Cyrillic letters is
// therefore not a placeholder and is copied as it stands.
bool is_name_char(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// Length of the "{word}" group starting at `from`, or 0 when none starts there.
qsizetype placeholder_length(const QString& text, qsizetype from)
{
    // The caller passes only indexes below text.size(), so this read stays in range.
    if (text[from] != u'{')
        return 0;
    qsizetype end = from + 1;
    while (end < text.size() && is_name_char(text[end]))
        ++end;
    // Rejects "{}" (no name), a "{word" that runs to the end of the text, and "{a b}". For "Line
    // {line}" with from = 5, end stops at 10 on the "}", giving a length of 10 - 5 + 1 = 6.
    if (end == from + 1 || end >= text.size() || text[end] != u'}')
        return 0;
    return end - from + 1;
}

// One pass over the template, so a value that itself looks like "{name}" is inserted as it is.
QString fill(const QString& text, const QVariantMap& values)
{
    QString result;
    // The result is usually about as long as the template, so one allocation covers most cases.
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype length = placeholder_length(text, i);
        // Any character that does not start a valid placeholder, including a lone "{" or "}", is
        // copied one at a time.
        if (length == 0) {
            result.append(text[i]);
            ++i;
            continue;
        }
        // Drops the braces: with length 6 at i = 5, mid(6, 4) gives "line".
        const auto value = values.constFind(text.mid(i + 1, length - 2));
        // One placeholder without a value makes the whole template come back untouched, including
        // the placeholders that did have values.
        if (value == values.constEnd())
            return text;
        // Values are inserted through QVariant::toString. Scanning then resumes after the
        // placeholder, not inside the inserted text.
        result.append(value->toString());
        i += length;
    }
    return result;
}

} // namespace

// Returns the current language's text, then the default language's, then the key itself. For
// example, tr("no.such.key") returns "no.such.key", so a missing entry shows on screen rather than
// as an empty label.
QString tr(const QString& key, const QVariantMap& values)
{
    const std::vector<Table>& all = tables();
    const int current = language_index(g_current_language);
    // QHash::value gives an empty string for a missing key, so a missing text and an empty one
    // both fall through to the default language.
    QString text = all[current].value(key);
    if (text.isEmpty()) {
        const Table& fallback = all[language_index(DEFAULT_LANGUAGE)];
        const auto found = fallback.constFind(key);
        text = found == fallback.constEnd() ? key : *found;
    }
    // With no values the text is returned as it is, so its braces stay literal. fill runs only
    // when a map is given.
    if (values.isEmpty())
        return text;
    return fill(text, values);
}

// An unknown code such as "de" selects the default, "ru". The listeners run even when the language
// has not changed.
void set_language(const QString& code)
{
    g_current_language = language_index(code) < 0 ? DEFAULT_LANGUAGE : code;
    // A listener may register another one; iterating a copy keeps the newcomer for the next change.
    const std::vector<std::function<void()>> snapshot = listeners();
    // Listeners run in the order they were registered, on the calling thread, before set_language
    // returns.
    for (const auto& listener : snapshot)
        listener();
}

QString current_language()
{
    return g_current_language;
}

// A listener is kept for the rest of the program, since nothing here removes one. Whatever it
// captures must outlive every later set_language.
void on_language_changed(std::function<void()> listener)
{
    listeners().push_back(std::move(listener));
}

// Returns an empty list for an unknown code. It reads ROWS rather than the hashes, so entries keep
// the table's order and any repeated key appears once per row.
QList<QPair<QString, QString>> catalogue(const QString& language)
{
    QList<QPair<QString, QString>> result;
    const int index = language_index(language);
    if (index < 0)
        return result;
    result.reserve(static_cast<qsizetype>(std::size(ROWS)));
    for (const Row& row : ROWS)
        result.append({QString::fromLatin1(row.key), QString::fromUtf8(column(row, index))});
    return result;
}

} // namespace tavelo
