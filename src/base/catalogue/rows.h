#pragma once

#include <span>

// The catalogue's rows, one file per area of the interface, so that work on one area touches one
// file. One row per key holds both languages, so the two can never drift apart in keys or order; the
// columns follow AVAILABLE_LANGUAGES. Texts are UTF-8; "…" is the single ellipsis character; console
// markers stand on lines of their own.
namespace tavelo::catalogue_rows {

struct Row
{
    const char* key;
    const char* ru;
    const char* en;
};

std::span<const Row> window_rows();
std::span<const Row> settings_rows();
std::span<const Row> board_rows();
std::span<const Row> flash_rows();
std::span<const Row> tools_rows();
std::span<const Row> cloud_rows();
std::span<const Row> chrome_rows();
std::span<const Row> editor_rows();
std::span<const Row> net_rows();

} // namespace tavelo::catalogue_rows
