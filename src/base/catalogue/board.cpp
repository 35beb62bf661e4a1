#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The board panel, the status bar, the console and the board's messages and dialogs.
constexpr Row ROWS[] = {
    {"panel.device_files", "Файлы на плате", "Files on board"},
    {"panel.file_actions", "Действия с файлами и папками", "File and folder actions"},
    {"tree.open_in_editor", "Открыть в редакторе", "Open in editor"},
    {"tree.download", "Скачать…", "Download…"},
    {"tree.delete", "Удалить", "Delete"},
    {"tree.refresh", "Обновить", "Refresh"},
    {"tree.size", "{size} Б", "{size} B"},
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
};

} // namespace

std::span<const Row> board_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
