#pragma once

#include <QMap>
#include <QPalette>
#include <QString>

#include <array>

class QApplication;

namespace tavelo {

// Palette of named colours ("#rrggbb"). Plain C strings so that they convert to QColor and QString
// alike and go into style sheets by value.
inline constexpr const char* BRAND = "#2563eb";
inline constexpr const char* BRAND_2 = "#4d8bff";
inline constexpr const char* BRAND_700 = "#1d4ed8";
inline constexpr const char* INK = "#16203a";
inline constexpr const char* INK_2 = "#46546e";
inline constexpr const char* INK_3 = "#8493ab";
inline constexpr const char* OK = "#15a34a";
inline constexpr const char* DANGER = "#e0294a";
inline constexpr const char* WARN = "#e8902b";
inline constexpr const char* ED_BG = "#1b1f2b";
inline constexpr const char* ED_GUT = "#171b25";
inline constexpr const char* ED_LINE = "#232838";
inline constexpr const char* ED_FG = "#cdd3e1";
// The editor's selection (the current match too), and every other match of a search: amber, apart
// from the selection's blue and readable under the token colours.
inline constexpr const char* ED_SELECTION = "#34507a";
inline constexpr const char* ED_MATCH = "#5a4a1c";
// The problems list: an error's headline, and a frame outside the learner's program.
inline constexpr const char* PROBLEM_HEADLINE = "#e0492a";
inline constexpr const char* PROBLEM_OTHER_FRAME = "#7c8699";
inline constexpr const char* ED_DIM = "#5b657d";
inline constexpr const char* CON_BG = "#14171f";
inline constexpr const char* CON_FG = "#c7cedd";

// Series colours of the chart; series i takes PLOT_COLORS[i % PLOT_COLORS.size()].
inline constexpr std::array<const char*, 4> PLOT_COLORS{"#e0492a", "#4d8bff", "#15a34a", "#e8902b"};

// Editor colours by syntax category: keyword, builtin, function, class, string, comment, number,
// operator, current_line, gutter_bg, gutter_fg. The editor is dark in both themes.
extern const QMap<QString, QString> EDITOR_TOKENS;

// Role name (window, window_text, base, alt_base, text, button, button_text, bright_text, tooltip_bg,
// tooltip_text, highlight, highlight_text, link, disabled) -> colour.
extern const QMap<QString, QString> LIGHT_PALETTE;
extern const QMap<QString, QString> DARK_PALETTE;
// "light" and "dark" -> the palettes above.
extern const QMap<QString, QMap<QString, QString>> PALETTES;

// Application style sheets, assembled once at start-up with the palette colours inserted by value.
extern const QString LIGHT_QSS;
extern const QString DARK_QSS;
// "light" and "dark" -> the sheets above.
extern const QMap<QString, QString> THEMES;

// Rules for the arrows of combo boxes and spin boxes, which the theme's field rule (border, radius,
// padding) would otherwise leave undrawn: the icon set's caret in the theme's ink colour, muted when
// disabled. A style sheet takes images from files only, so the arrows are written once per process
// into a private temporary folder that goes when the process ends. Any name other than "dark" means
// light.
QString control_arrow_sheet(const QString& theme);

// Applies the Fusion style (with the application's corrections, see AppStyle), the theme's palette, the
// window colour scheme (where Qt has one) and the theme's style sheet followed by control_arrow_sheet to the
// whole application. Any name other than "light" or "dark" means light. Each call replaces what the previous
// one set; a call for the look already in force (same theme, and nobody has changed the style, palette or
// sheet since) changes nothing. GUI thread only.
void apply_theme(QApplication* app, const QString& theme);

// The toolkit palette of the theme; any name other than "dark" yields the light palette.
QPalette build_palette(const QString& theme);

// A fresh copy of EDITOR_TOKENS whatever the theme, since the editor stays dark in both.
QMap<QString, QString> token_colors(const QString& theme = QStringLiteral("dark"));

// Icons and text on the accent buttons (Run, Stop, Connected).
inline constexpr const char* ON_ACCENT = "#ffffff";

// Local style sheets for the parts that keep their own look in every theme (theme_styles.cpp).
QString flat_tool_button_style();
// The dock's Console and Problems captions; the active one is underlined.
QString dock_caption_style(bool active);
QString dock_link_style();
QString dock_divider_style();
QString dock_background_style();
QString toolbar_separator_style();
QString port_dot_style(bool connected);
QString editor_tab_style();
QString storage_track_style();
QString storage_fill_style();
QString console_view_style();
QString problems_view_style();
// The editor keeps its dark sheet whatever the application theme.
QString code_editor_style();
QString plot_button_style(bool dark);
QString stat_card_style(const QString& object_name, bool dark);
QString stat_caption_style();
QString stat_value_style(bool dark);

} // namespace tavelo
