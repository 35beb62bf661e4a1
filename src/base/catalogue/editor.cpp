/*
 * Holds the Russian and English texts for the program editor's context menu, its find and replace
 * bar and its go-to-line input, read through editor_rows. The _mark rows are short glyphs or
 * labels, and several of them are the same in both languages. editor.previous, editor.next and
 * editor.close give the fuller text, with the shortcut in parentheses written the same way in both
 * texts.
 */
#include "base/catalogue/rows.h"

namespace tavelo::catalogue_rows {

namespace {

// The program editor: its context menu, the find and replace bar and the line input.
constexpr Row ROWS[] = {
    {"editor.find", "Найти…", "Find…"},
    {"editor.replace", "Заменить…", "Replace…"},
    {"editor.go_to_line", "Перейти к строке…", "Go to line…"},
    {"editor.toggle_comment", "Закомментировать или раскомментировать", "Toggle comment"},
    {"editor.indent", "Увеличить отступ", "Indent"},
    {"editor.dedent", "Уменьшить отступ", "Unindent"},
    {"editor.zoom_in", "Крупнее шрифт", "Zoom in"},
    {"editor.zoom_out", "Мельче шрифт", "Zoom out"},
    {"editor.zoom_reset", "Обычный размер шрифта", "Reset zoom"},
    {"editor.find_hint", "Найти", "Find"},
    {"editor.replace_hint", "Заменить на", "Replace with"},
    {"editor.match_case", "Учитывать регистр", "Match case"},
    {"editor.whole_word", "Только слово целиком", "Whole word only"},
    {"editor.match_count", "{current} из {total}", "{current} of {total}"},
    {"editor.match_total", "найдено: {total}", "found: {total}"},
    {"editor.no_matches", "не найдено", "no matches"},
    {"editor.replaced", "заменено: {count}", "replaced: {count}"},
    {"editor.case_mark", "Aa", "Aa"},
    {"editor.word_mark", "Слово", "Word"},
    {"editor.previous_mark", "↑", "↑"},
    {"editor.next_mark", "↓", "↓"},
    {"editor.close_mark", "✕", "✕"},
    {"editor.previous", "Предыдущее (Shift+F3)", "Previous (Shift+F3)"},
    {"editor.next", "Следующее (F3)", "Next (F3)"},
    {"editor.close", "Закрыть (Esc)", "Close (Esc)"},
    {"editor.replace_one", "Заменить", "Replace"},
    {"editor.replace_all", "Заменить все", "Replace all"},
    {"editor.line", "Строка:", "Line:"},
    {"editor.line_of", "из {count}", "of {count}"},
    {"editor.go", "Перейти", "Go"},
    {"editor.tab_board", "{name} — плата", "{name} — board"},
    {"editor.tab_cloud", "{name} — облако", "{name} — cloud"},
};

} // namespace

// Returns a view over the table without a copy, valid for the life of the program.
// editor.match_count and editor.line_of are fragments filled with numbers: with {current} as 3 and
// {total} as 7 the first reads 3 of 7. With {count} as 120 the second reads of 120.
// editor.tab_board and editor.tab_cloud add where a file lives after its {name}.
std::span<const Row> editor_rows()
{
    return ROWS;
}

} // namespace tavelo::catalogue_rows
