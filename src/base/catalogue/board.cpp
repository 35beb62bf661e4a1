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
    {"status.baud", "{rate} бод", "{rate} baud"},
    {"console.connected", "[подключено к {port}]\n", "[connected to {port}]\n"},
    {"console.run", "\n[запуск программы]\n", "\n[running program]\n"},
    {"console.finished", "\n[программа завершена]\n", "\n[program finished]\n"},
    {"console.op_error", "\n[ошибка: {message}]\n", "\n[error: {message}]\n"},
    {"msg.error_title", "Ошибка", "Error"},
    {"msg.no_port", "Порт не выбран. Подключите плату и обновите список.",
     "No port selected. Plug in the board and refresh the list."},
    {"msg.run_needs_board", "Подключите плату, чтобы запустить программу.",
     "Connect a board to run the program."},
    {"msg.run_busy", "Программа уже запущена: сначала остановите её.",
     "A program is already running: stop it first."},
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
    {"port.native_usb", "ESP32-S2/S3/C3 (нативный USB)", "ESP32-S2/S3/C3 (native USB)"},
    {"port.bridge", "{name} (мост UART)", "{name} (UART bridge)"},
    {"port.unknown_bridge", "USB-UART мост", "USB-UART bridge"},
    {"port.extra", "дополнительный порт", "extra port"},
    {"ports.none", "Порты не найдены", "No ports found"},
    // What the board link reports: the worker, the transport, the file service, the port list.
    {"board.lost_link", "Плата отключена. Проверьте кабель и переподключитесь.",
     "The board is disconnected. Check the cable and reconnect."},
    {"board.no_connection", "Нет подключения к плате", "No connection to the board"},
    {"board.aborted", "Операция прервана", "Operation aborted"},
    {"board.port_busy",
     "Не удалось открыть порт {port}: порт занят другой программой или нет прав доступа.\n"
     "Закройте другие приложения, использующие плату (Arduino IDE, монитор порта). "
     "На Linux добавьте пользователя в группу dialout.",
     "Could not open port {port}: another program is using it, or access is denied.\n"
     "Close other applications that use the board (Arduino IDE, serial monitor). "
     "On Linux, add the user to the dialout group."},
    {"board.port_missing",
     "Порт {port} недоступен. Возможно, не установлен драйвер USB-UART (CH340/CP2102) или плата отключена.\n"
     "Установите драйвер для вашего USB-моста и переподключите плату.",
     "Port {port} is not available. The USB-UART driver (CH340/CP2102) may be missing, or the board is "
     "unplugged.\nInstall the driver for your USB bridge and reconnect the board."},
    {"board.port_failed", "Не удалось открыть порт {port}: {error}", "Could not open port {port}: {error}"},
    {"board.no_enumeration",
     "Перечисление последовательных портов недоступно: отсутствует компонент последовательного порта",
     "Serial ports cannot be listed: the serial port component is missing"},
    {"board.timeout", "Таймаут ожидания {expected}. Получено: {received}",
     "Timed out waiting for {expected}. Received: {received}"},
    {"board.timeout_bytes", "Таймаут: ожидали {count} байт, получили {received}",
     "Timed out: expected {count} bytes, received {received}"},
    {"board.paste_timeout", "Таймаут ожидания окна raw-paste: передано {sent} из {total} байт",
     "Timed out waiting for the raw-paste window: {sent} of {total} bytes sent"},
    {"board.keeps_printing",
     "Плата непрерывно печатает и не отвечает на Ctrl-C, войти в raw REPL не удалось. "
     "Остановите программу кнопкой RESET на плате или переподключите её.",
     "The board keeps printing and does not answer Ctrl-C, so the raw REPL could not be entered. "
     "Stop the program with the RESET button on the board, or reconnect it."},
    {"board.not_in_raw", "exec() требует raw REPL — вызовите enter_raw_repl()",
     "exec() needs the raw REPL — call enter_raw_repl()"},
    {"board.no_ack", "Плата не подтвердила приём кода (ожидали OK, получили {received})",
     "The board did not confirm the code (expected OK, received {received})"},
    {"board.run_failed", "Ошибка выполнения на плате", "The code failed on the board"},
    {"board.error_line", "{message}", "{message}"},
    {"board.bad_listing", "Не удалось разобрать строку списка файлов платы: {line}",
     "Could not read a line of the board's file list: {line}"},
    {"board.no_statvfs", "os.statvfs недоступен на данном устройстве ({path})",
     "os.statvfs is not available on this board ({path})"},
    {"board.no_space", "Недостаточно места на плате для {path}: нужно {size} байт, свободно {free} байт.",
     "Not enough space on the board for {path}: {size} bytes needed, {free} bytes free."},
    {"board.local_write_failed", "Не удалось записать локальный файл: {error}",
     "Could not write the local file: {error}"},
    {"board.unexpected", "Непредвиденная ошибка: {message}", "Unexpected error: {message}"},
    {"board.unknown_failure", "Неизвестная ошибка", "Unknown error"},
};

} // namespace

// Returns a view over the whole table in declaration order, without a copy; the array has static
// storage, so the span stays valid for the life of the program. The span's length is deduced from
// the array, so a row added to ROWS appears here with no other change. Nothing here looks rows up
// by key or checks keys for duplicates. Some rows keep one text in both languages, such as
// status.encoding and status.mpy. board.error_line is only {message}, so the message comes out
// exactly as it was given.
std::span<const Row> board_rows()
{
    // The line breaks are part of the console texts: console.run, console.finished and
    // console.op_error start and end with one, and console.connected only ends with one, so both
    // languages frame each bracketed note the same way. board.port_busy and board.port_missing put
    // a break between the failure and the advice. dlg.py_filter uses the file dialog's filter
    // form, with entries split by ;; and patterns in parentheses; only the labels differ between
    // the two languages.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
