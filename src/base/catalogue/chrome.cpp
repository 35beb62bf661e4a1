/*
 * Holds the Russian and English texts for small buttons, the board-memory bar, the toolbar's
 * tooltips and two file-error texts, read through chrome_rows.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// Small buttons, the memory bar and the toolbar's tooltips.
constexpr Row ROWS[] = {
    {"btn.clear", "Очистить", "Clear"},
    {"btn.pause", "Пауза", "Pause"},
    {"btn.resume", "Продолжить", "Resume"},
    {"btn.export", "Экспорт CSV", "Export CSV"},
    {"btn.cancel", "Отмена", "Cancel"},
    {"storage.title", "Память платы", "Board memory"},
    {"storage.value", "{used} / {total} МБ", "{used} / {total} MB"},
    {"tip.open", "Открыть файл", "Open file"},
    {"tip.save", "Сохранить", "Save"},
    {"tip.settings", "Настройки", "Settings"},
    {"tip.connect_board", "Подключите плату", "Connect a board"},
    {"tip.run", "Запустить программу на плате (F5)", "Run the program on the board (F5)"},
    {"tip.stop", "Остановить программу (Ctrl+C)", "Stop the program (Ctrl+C)"},
    {"tip.flash", "Записать MicroPython на плату", "Write MicroPython to a board"},
    {"file.system_error", "{error}", "{error}"},
    {"file.write_cut", "запись прервана: диск заполнен или недоступен",
     "the write was cut short: the disk is full or unavailable"},
};

} // namespace

std::span<const Row> chrome_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
