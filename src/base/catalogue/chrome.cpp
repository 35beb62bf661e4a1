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
};

} // namespace

std::span<const Row> chrome_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
