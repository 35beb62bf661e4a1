/*
 * Lists the texts of the package install dialog, the live chart, the dock's tab captions and the
 * problems list as key, Russian and English columns, which tr in i18n.cpp looks up by key.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The package dialog, the chart, the dock's tabs and the problems list.
constexpr Row ROWS[] = {
    {"pkg.title", "Установка пакета (mip)", "Install package (mip)"},
    {"pkg.name", "Имя пакета или URL:", "Package name or URL:"},
    {"pkg.hint", "Например: umqtt.simple или github:org/repo", "e.g. umqtt.simple or github:org/repo"},
    {"pkg.install", "Установить", "Install"},
    {"pkg.installing", "Установка «{name}»… (нужен Wi-Fi на плате)",
     "Installing “{name}”… (board needs Wi-Fi)"},
    {"pkg.done", "Пакет «{name}» установлен", "Package “{name}” installed"},
    {"pkg.failed", "Пакет «{name}» не установлен: {reason}", "Package “{name}” was not installed: {reason}"},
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
};

} // namespace

// plot.hint keeps its line breaks as \n inside the literal, so one row yields a three-line text.
// problems.frame needs file, line and function all passed, or tr returns the template unfilled.
std::span<const Row> tools_rows()
{
    // For example, tab.problems_count with count 3 becomes "Problems (3)" in English, while
    // tab.problems is the caption without a count.
    return ROWS;
}

} // namespace tavelo::catalogue_rows
