/*
 * Holds the Russian and English texts for the flash dialog, the firmware download, chip detection,
 * the failures of a flashing run, and the console program's flash and firmware-list commands, read
 * through flash_rows. Many of the flash.err_ and tool rows say what failed and what the user can
 * do next, naming the port, address, chip or file involved. The flash.line_ rows restate the
 * flashing tool's progress lines in plain words. Placeholders keep the same names in both texts of
 * a row.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The flash dialog.
constexpr Row ROWS[] = {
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
    // The flasher comes with the application: without it the installation is damaged.
    {"flash.no_esptool",
     "Программа прошивки tavelo-flash не найдена рядом с программой ({path}): установка повреждена. "
     "Переустановите Tavelo Studio.",
     "The flasher tavelo-flash is missing beside the program ({path}): the installation is damaged. "
     "Reinstall Tavelo Studio."},
    {"flash.tool_in_use", "Программа прошивки: {tool}", "Flasher: {tool}"},
    {"flash.show_tool_lines", "Строки программы прошивки как есть", "The flasher's own lines"},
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
    {"flash.list_failed", "Не удалось получить список версий: {error}",
     "Could not get the version list: {error}"},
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
    {"flash.port_not_released",
     "Порт {port} так и не освободился. Отключитесь от платы (кнопка подключения) и повторите.",
     "The port {port} was not released. Disconnect from the board (the connect button) and try again."},
    {"flash.port", "Порт:", "Port:"},
    {"flash.no_port", "Порт не выбран. Закройте окно, подключите плату и выберите её порт.",
     "No port selected. Close this window, plug in the board and choose its port."},
    {"flash.versions_found", "Найдено версий: {count}", "Versions found: {count}"},
    {"flash.detect_error", "Не удалось определить чип: {error}", "Could not detect the chip: {error}"},
    {"flash.detect_stopped", "Определение чипа остановлено.", "Chip detection stopped."},
    {"flash.checking_chip", "Проверка чипа платы…", "Checking the board's chip…"},
    {"flash.done_reconnect", "Прошивка завершена. Плата снова подключится, когда вы закроете это окно.",
     "Flashing finished. The board will be connected again when you close this window."},
    {"flash.progress", "… {percent}%  ({received} / {total} КБ)", "… {percent}%  ({received} / {total} KB)"},
    {"flash.reconnecting", "Снова подключаюсь к плате на {port} после прошивки…",
     "Connecting to the board on {port} again after flashing…"},
    {"flash.already_downloading", "Этот образ уже загружается в {path}",
     "This image is already being downloaded to {path}"},
    // A failure of the catalogue already worded where it happened.
    {"flash.catalogue_text", "{message}", "{message}"},
    {"flash.no_private_folder", "нет личной папки для загрузок", "no private folder for downloads"},
    // Why a flashing run failed: the flashing tool's own failures, and those our tavelo-flash reports.
    {"flash.tool_exit",
     "{tool} остановился с ошибкой (код {code}). Попробуйте ещё раз: зажмите кнопку BOOT на плате, пока "
     "идёт подключение, возьмите другой USB-кабель или выберите скорость прошивки поменьше.",
     "{tool} stopped with an error (code {code}). Try again: hold the BOOT button on the board while it "
     "connects, use another USB cable, or choose a lower flash baud rate."},
    {"flash.err_tool_link",
     "Связь с платой на {port} оборвалась во время прошивки. Выберите скорость прошивки поменьше или "
     "другой USB-кабель и повторите.",
     "The connection to the board on {port} broke during flashing. Choose a lower flash baud rate or "
     "another USB cable and try again."},
    {"flash.tool_crashed", "{tool} завершился аварийно", "{tool} crashed"},
    {"flash.tool_start", "Не удалось запустить {tool}: {error}", "Could not start {tool}: {error}"},
    {"flash.err_no_sync",
     "Плата на {port} не отвечает. Зажмите кнопку BOOT, нажмите и отпустите RESET, отпустите BOOT и "
     "повторите.",
     "The board on {port} does not answer. Hold BOOT, press and release RESET, release BOOT, and try "
     "again."},
    {"flash.err_wrong_chip", "Прошивка для {expected}, а на плате {chip}. Выберите прошивку для {chip}.",
     "The firmware is for {expected}, but the board has {chip}. Choose the firmware for {chip}."},
    {"flash.err_unknown_chip",
     "Чип платы не распознан (код {code}): поддерживаются ESP32, ESP32-S2, ESP32-S3 и ESP32-C3.",
     "The board's chip is not recognised (code {code}): ESP32, ESP32-S2, ESP32-S3 and ESP32-C3 are "
     "supported."},
    {"flash.err_port_busy", "Порт {port} занят другой программой. Закройте её и повторите.",
     "Port {port} is in use by another program. Close it and try again."},
    {"flash.err_port_missing", "Порт {port} не найден. Подключите плату и выберите её порт.",
     "Port {port} was not found. Connect the board and choose its port."},
    {"flash.err_port_open", "Не удалось открыть порт {port}: {error}", "Could not open port {port}: {error}"},
    {"flash.err_port_lost", "Связь с платой на {port} потеряна. Подключите плату и повторите.",
     "The connection to the board on {port} was lost. Reconnect the board and try again."},
    {"flash.err_port_lost_writing",
     "Связь с платой на {port} потеряна при записи по адресу {address} (записано {percent}%). На плате "
     "осталась недописанная прошивка, и она не запустится: подключите плату и прошейте её заново; если "
     "плата не отвечает, зажмите BOOT и нажмите RESET.",
     "The connection to the board on {port} was lost while writing at {address} ({percent}% written). "
     "The board now holds a half-written firmware and will not start: reconnect it and flash it again; "
     "if it does not answer, hold BOOT and press RESET."},
    {"flash.err_no_answer", "Плата перестала отвечать ({command}). Подключите её заново и повторите.",
     "The board stopped answering ({command}). Reconnect it and try again."},
    {"flash.err_refused", "Загрузчик платы отклонил команду {command} (ошибка {code}).",
     "The board's loader refused {command} (error {code})."},
    {"flash.err_verify",
     "Проверка не прошла: записанное по адресу {address} не совпадает с прошивкой. Прошейте плату заново.",
     "Verification failed: what was written at {address} differs from the firmware. Flash the board "
     "again."},
    {"flash.err_image", "Не удалось прочитать файл прошивки {path}.",
     "Could not read the firmware file {path}."},
    {"flash.err_too_big", "Прошивка {path} не помещается во флеш-память платы.",
     "The firmware {path} does not fit in the board's flash memory."},
    {"flash.err_usage", "Программа прошивки вызвана неверно: {message}",
     "The flashing tool was called wrongly: {message}"},
    {"flash.err_wrong_address",
     "Прошивка для {chip} начинается с адреса {expected}, а не {address}: записанная по адресу {address}, "
     "она не запустится. Укажите адрес {expected}.",
     "Firmware for {chip} starts at {expected}, not {address}: written at {address} it would not start. "
     "Use the address {expected}."},
    {"flash.err_not_a_file",
     "{path} — не файл прошивки (это папка, устройство или канал). Укажите файл .bin.",
     "{path} is not a firmware file (it is a folder, a device or a pipe). Choose a .bin file."},
    {"flash.err_empty_image", "Файл прошивки {path} пуст.", "The firmware file {path} is empty."},
    {"flash.err_overlap",
     "Прошивки {file} и {path} перекрываются во флеш-памяти (с адреса {address}): вторая затёрла бы первую. "
     "Укажите адреса, которые не пересекаются.",
     "The images {file} and {path} overlap in flash (from {address}): the second would overwrite the first. "
     "Give addresses that do not overlap."},
    // The console program's flash and firmware list.
    {"flash.unknown_board", "Нет платы «{board}». Платы: {boards}.", "No board “{board}”. Boards: {boards}."},
    {"flash.unknown_board_hint", "Нет платы «{board}»; для этого чипа — {expected}. Платы: {boards}.",
     "No board “{board}”; for that chip use {expected}. Boards: {boards}."},
    {"flash.cli_detect_failed",
     "Не удалось определить чип платы на {port}. Укажите плату: --board ID ({boards}).",
     "Could not detect the board's chip on {port}. Name the board: --board ID ({boards})."},
    {"flash.cli_no_stable_image",
     "На сайте прошивок нет стабильной версии для {board} (список: {program} firmware list --board {board})",
     "The firmware site has no stable image for {board} (see {program} firmware list --board {board})"},
    {"flash.cli_no_image",
     "На сайте прошивок нет версии v{version} для {board} (список: {program} firmware list --board {board})",
     "The firmware site has no v{version} image for {board} (see {program} firmware list --board {board})"},
    {"flash.cli_downloading", "Скачивание {url}", "Downloading {url}"},
    // What the flashing tool's lines mean, for the dialog and the console program (the tool prints
    // the chip maker's tool's English lines, which scripts parse).
    {"flash.line_tool", "Программа прошивки {tool} {version}", "Flasher {tool} {version}"},
    {"flash.line_port", "Порт: {port}", "Port: {port}"},
    {"flash.line_connecting", "Подключение к загрузчику платы…", "Connecting to the board's loader…"},
    {"flash.line_detecting", "Определение чипа: {chip}", "Detecting the chip: {chip}"},
    {"flash.line_chip", "Чип платы: {chip}", "The board's chip: {chip}"},
    {"flash.line_features", "Возможности чипа: {value}", "Chip features: {value}"},
    {"flash.line_crystal", "Кварц: {value}", "Crystal: {value}"},
    {"flash.line_mac", "MAC-адрес: {value}", "MAC address: {value}"},
    {"flash.line_stub", "Загрузка вспомогательной программы в плату…",
     "Loading the helper program into the board…"},
    {"flash.line_stub_start", "Запуск вспомогательной программы…", "Starting the helper program…"},
    {"flash.line_stub_running", "Вспомогательная программа работает", "The helper program is running"},
    {"flash.line_baud", "Переход на скорость {rate} бит/с", "Switching to {rate} bit/s"},
    {"flash.line_baud_changed", "Скорость изменена", "Speed changed"},
    {"flash.line_flash_size", "Настройка флеш-памяти…", "Setting up the flash memory…"},
    {"flash.line_detected_size", "Размер флеш-памяти: {size}", "Flash size: {size}"},
    {"flash.line_manufacturer", "Производитель флеш-памяти: {value}", "Flash manufacturer: {value}"},
    {"flash.line_device", "Код микросхемы флеш-памяти: {value}", "Flash device: {value}"},
    {"flash.line_erasing", "Стирание флеш-памяти (это может занять время)…",
     "Erasing the flash (this may take a while)…"},
    {"flash.line_erase_progress", "Стирание: {percent}%", "Erasing: {percent}%"},
    {"flash.line_erased", "Флеш-память стёрта за {seconds} с", "Flash erased in {seconds} s"},
    {"flash.line_compressed", "Прошивка сжата: {size} байт → {compressed} байт",
     "Firmware compressed: {size} bytes → {compressed} bytes"},
    {"flash.line_writing", "Запись по адресу {address}: {percent}%", "Writing at {address}: {percent}%"},
    {"flash.line_wrote", "Записано {size} байт по адресу {address} за {seconds} с",
     "Wrote {size} bytes at {address} in {seconds} s"},
    {"flash.line_verified", "Проверено: записанное совпадает с прошивкой.",
     "Verified: what was written matches the firmware."},
    {"flash.line_leaving", "Выход из загрузчика…", "Leaving the loader…"},
    {"flash.line_reset", "Перезапуск платы…", "Restarting the board…"},
};

} // namespace

// Returns a view over the whole table in declaration order without a copy; the array has static
// storage, so the span stays valid for the life of the program. Some placeholders occur twice in
// one text: {address} and {expected} in flash.err_wrong_address, {chip} in flash.err_wrong_chip,
// and {board} in the two cli image rows. Whatever fills them has to replace each occurrence. With
// {expected} as A and {chip} as B, flash.err_wrong_chip reads The firmware is for A, but the board
// has B. Choose the firmware for B.
std::span<const Row> flash_rows()
{
    // flash.progress counts in kilobytes in both languages and keeps two spaces before the
    // parenthesis. With {percent} as 42, {received} as 512 and {total} as 1216 it reads … 42%
    // (512 / 1216 KB). flash.line_erased and flash.line_wrote put {seconds} before the unit, and
    // flash.line_compressed gives both {size} and {compressed} in bytes.
    // flash.err_port_lost_writing carries {address} and {percent} to show how far the write had
    // got when the link dropped.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
