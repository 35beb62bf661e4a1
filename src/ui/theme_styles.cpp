// The theme's local style sheets: the parts of widgets that keep their own look in every theme (the
// dark dock and editor strip, the port light, the memory bar, the chart's cards and buttons). Kept
// here with the palette, so that a widget names the look it wants and never spells a colour.
#include "ui/theme.h"

namespace tavelo {

namespace {

constexpr const char* DOCK_TEXT = "#e7ebf4";   // bright text on the dark dock and editor strip
constexpr const char* DOCK_MUTED = "#7c8699";  // quiet text on the dark dock
constexpr const char* DOCK_BUTTON = "#aab3c6"; // the chart's buttons on the dark dock
constexpr const char* DOCK_EDGE = "#0c0f16";   // the line between the editor and the dock
constexpr const char* PROBLEMS_SELECTED = "#232838";
constexpr const char* LIGHT_CARD = "#f3f6fb";
constexpr const char* LIGHT_HAIRLINE = "rgba(15,23,42,0.09)";
constexpr const char* LIGHT_RULE = "rgba(15,23,42,0.12)";
constexpr const char* LIGHT_TRACK = "rgba(15,23,42,0.10)";
constexpr const char* DARK_CARD = "rgba(255,255,255,0.04)";

QString latin(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

QString flat_tool_button_style()
{
    return QStringLiteral("QToolButton{border:none;background:transparent;}");
}

QString dock_caption_style(bool active)
{
    if (active) {
        return QStringLiteral("QToolButton{color:%1; font-size:12px; font-weight:700; border:none; "
                              "border-bottom:2px solid %2; padding:8px 0; background:transparent;}")
            .arg(latin(DOCK_TEXT), latin(BRAND_2));
    }
    return QStringLiteral(
               "QToolButton{color:%1; font-size:12px; font-weight:700; border:none; padding:8px 0; "
               "background:transparent;}")
        .arg(latin(DOCK_MUTED));
}

QString dock_link_style()
{
    return QStringLiteral("QToolButton{border:none;background:transparent;color:%1;}").arg(latin(DOCK_MUTED));
}

QString dock_divider_style()
{
    return QStringLiteral("background:%1;").arg(latin(DOCK_EDGE));
}

QString toolbar_separator_style()
{
    return QStringLiteral("color:%1;").arg(latin(LIGHT_RULE));
}

QString port_dot_style(bool connected)
{
    return QStringLiteral("background:%1; border-radius:4px;").arg(latin(connected ? OK : INK_3));
}

QString editor_tab_style()
{
    return QStringLiteral(
               "color:%1; background:%2; border-radius:8px 8px 0 0; padding:6px 8px; font-size:13px; "
               "font-weight:600;")
        .arg(latin(DOCK_TEXT), latin(ED_BG));
}

QString storage_track_style()
{
    return QStringLiteral("background:%1; border-radius:3px;").arg(latin(LIGHT_TRACK));
}

QString storage_fill_style()
{
    return QStringLiteral(
               "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %1, stop:1 %2); border-radius:3px;")
        .arg(latin(BRAND_2), latin(BRAND));
}

QString dock_background_style()
{
    return QStringLiteral("background:%1;").arg(latin(CON_BG));
}

QString console_view_style()
{
    return QStringLiteral("QPlainTextEdit { background:%1; color:%2; border:none; border-radius:0; }")
        .arg(latin(CON_BG), latin(CON_FG));
}

QString code_editor_style()
{
    return QStringLiteral("QPlainTextEdit { background:%1; color:%2; border:none; border-radius:0; "
                          "selection-background-color:%3; }")
        .arg(latin(ED_BG), latin(ED_FG), latin(ED_SELECTION));
}

QString problems_view_style()
{
    return QStringLiteral("QListWidget{background:%1;color:%2;border:none;}"
                          "QListWidget::item{padding:3px 10px;}"
                          "QListWidget::item:selected{background:%3;}")
        .arg(latin(CON_BG), latin(CON_FG), latin(PROBLEMS_SELECTED));
}

QString plot_button_style(bool dark)
{
    return QStringLiteral(
               "QToolButton{border:none;background:transparent;color:%1;font-weight:600;padding:2px 4px;}"
               "QToolButton:hover{color:%2;}")
        .arg(dark ? latin(DOCK_BUTTON) : latin(INK_2), latin(BRAND));
}

QString stat_card_style(const QString& object_name, bool dark)
{
    return QStringLiteral("#%1 { background:%2; border:1px solid %3; border-radius:11px; }")
        .arg(object_name, dark ? latin(DARK_CARD) : latin(LIGHT_CARD),
             dark ? QStringLiteral("transparent") : latin(LIGHT_HAIRLINE));
}

QString stat_caption_style()
{
    return QStringLiteral("color:%1; font-size:11px; font-weight:600; background:transparent;")
        .arg(latin(INK_3));
}

QString stat_value_style(bool dark)
{
    return QStringLiteral("color:%1; font-size:19px; font-weight:800; background:transparent;")
        .arg(dark ? latin(DOCK_TEXT) : latin(INK));
}

} // namespace tavelo
