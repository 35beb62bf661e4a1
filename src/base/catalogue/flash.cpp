#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The flash dialog.
// The flashing tool is offered through pipx: Debian's stable release does not package it, and a plain
// pip install is refused by the system Python of current Linux distributions.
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
    {"flash.port_not_released",
     "Порт {port} так и не освободился. Отключитесь от платы (кнопка подключения) и повторите.",
     "The port {port} was not released. Disconnect from the board (the connect button) and try again."},
    {"flash.no_private_folder", "нет личной папки для загрузок", "no private folder for downloads"},
};

} // namespace

std::span<const Row> flash_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
