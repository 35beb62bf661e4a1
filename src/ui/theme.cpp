/*
 * Builds the application's light and dark looks: a colour palette per theme, a style sheet
 * assembled from per-theme rules, and SVG arrow images written to a temporary folder for combo and
 * spin boxes. The add_* helpers append SheetRule entries to one vector in a fixed order.
 * assemble_sheet turns that vector into text for one theme, and this happens once per theme into
 * LIGHT_QSS and DARK_QSS when the globals are initialised. apply_theme joins a theme's sheet with
 * control_arrow_sheet and installs a new AppStyle, the palette and the sheet. It skips all of this
 * when the same look is already in force.
 */
#include "ui/theme.h"

#include "ui/app_style.h"
#include "ui/icons.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QStyleHints>
#endif

#include <utility>
#include <vector>

namespace tavelo {

namespace {

// Colours of the chrome that have no name of their own in the palette.
constexpr const char* WHITE = "#ffffff";
// In the dark theme the window colour is used for panels, and the separate dialog colour backs the
// main window and dialogs.
constexpr const char* LIGHT_WINDOW = "#eef2f8";
constexpr const char* LIGHT_SURFACE = "#f3f6fb"; // toolbar, side panel, alternate rows
constexpr const char* DARK_TEXT = "#d4d4d4";
constexpr const char* DARK_WINDOW = "#1a1d25";
constexpr const char* DARK_DIALOG = "#15171e";
constexpr const char* DARK_SURFACE = "#1d2129"; // toolbar, menus, pop-ups, tooltips
constexpr const char* DARK_EDGE = "#0c0f16";
constexpr const char* DARK_MUTED = "#6b7689";
constexpr const char* TAB_TEXT = "#7c8699";
constexpr const char* TAB_SELECTED = "#e7ebf4";
// Translucent hairlines blend with whatever lies under them, so one value serves borders on
// several different backgrounds.
constexpr const char* LIGHT_HAIRLINE = "rgba(15,23,42,0.09)";
constexpr const char* LIGHT_FIELD_EDGE = "rgba(15,23,42,0.12)";
constexpr const char* DARK_HAIRLINE = "rgba(255,255,255,0.08)";

// --- Palettes -------------------------------------------------------------------------------------

const std::pair<const char*, QPalette::ColorRole> PALETTE_ROLES[] = {
    {"window", QPalette::Window},
    {"window_text", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alt_base", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"button_text", QPalette::ButtonText},
    {"bright_text", QPalette::BrightText},
    {"tooltip_bg", QPalette::ToolTipBase},
    {"tooltip_text", QPalette::ToolTipText},
    {"highlight", QPalette::Highlight},
    {"highlight_text", QPalette::HighlightedText},
    {"link", QPalette::Link},
};

// The keys are the names in PALETTE_ROLES plus "disabled". build_palette uses "disabled" for
// placeholder text and the disabled text roles, not for a role of its own.
QMap<QString, QString> make_light_palette()
{
    return {
        {"window", LIGHT_WINDOW},
        {"window_text", INK},
        {"base", WHITE},
        {"alt_base", LIGHT_SURFACE},
        {"text", INK},
        {"button", WHITE},
        {"button_text", INK_2},
        {"bright_text", WHITE},
        {"tooltip_bg", WHITE},
        {"tooltip_text", INK},
        {"highlight", BRAND},
        {"highlight_text", WHITE},
        {"link", BRAND},
        {"disabled", INK_3},
    };
}

// Uses the same keys as the light map, so each lookup in build_palette finds a value in either
// theme.
QMap<QString, QString> make_dark_palette()
{
    return {
        {"window", DARK_WINDOW},     {"window_text", DARK_TEXT}, {"base", CON_BG},
        {"alt_base", DARK_SURFACE},  {"text", DARK_TEXT},        {"button", CON_BG},
        {"button_text", CON_FG},     {"bright_text", WHITE},     {"tooltip_bg", DARK_SURFACE},
        {"tooltip_text", DARK_TEXT}, {"highlight", BRAND},       {"highlight_text", WHITE},
        {"link", BRAND_2},           {"disabled", DARK_MUTED},
    };
}

// --- Style sheets ---------------------------------------------------------------------------------

// One rule of the sheets. An empty declaration list leaves the rule out of that theme's sheet.
struct SheetRule
{
    // May hold several comma-separated selectors, all of which get the same declarations.
    QString selector;
    // Each entry is one "name: value" declaration. The entries are joined with "; " when the sheet
    // text is built.
    QStringList light;
    QStringList dark;
};

SheetRule both(const QString& selector, const QStringList& decls)
{
    return {selector, decls, decls};
}

SheetRule themed(const QString& selector, const QStringList& light, const QStringList& dark)
{
    return {selector, light, dark};
}

// The light list stays empty, so assemble_sheet leaves the rule out of the light sheet, and the
// light theme keeps the style's own look for those widgets.
SheetRule dark_only(const QString& selector, const QStringList& decls)
{
    return {selector, {}, decls};
}

// For example, prop("color", "#fff") gives "color: #fff".
QString prop(const QString& name, const QString& value)
{
    return name + QStringLiteral(": ") + value;
}

QString solid(const QString& color)
{
    return QStringLiteral("1px solid ") + color;
}

QString gradient(const QString& top, const QString& bottom)
{
    // A vertical gradient: %1 fills the widget's top edge and %2 its bottom edge.
    return QStringLiteral("qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 %1, stop:1 %2)").arg(top, bottom);
}

// The coloured push buttons (run, stop, connect, connected) look the same in both themes.
void add_action_buttons(std::vector<SheetRule>& rules)
{
    // Run and Connect share the green pair and Stop and Connected share the red pair. The two base
    // lists differ only in bold weight versus slimmer padding.
    const QString green = gradient("#22c172", OK);
    const QString green_hover = gradient("#2bd47f", "#17b050");
    const QString red = gradient("#f0556a", "#dc2626");
    const QString red_hover = gradient("#f56577", "#c81e1e");
    const QStringList bold_white = {prop("color", "#fff"), prop("border", "none"),
                                    prop("font-weight", "700")};
    const QStringList slim_white = {prop("color", "#fff"), prop("border", "none"),
                                    prop("padding", "6px 13px")};

    // Each hover rule replaces only the background. Colour, border and weight still come from the
    // base rule for the same object name.
    rules.push_back(both("QPushButton#Run", bold_white + QStringList{prop("background", green)}));
    rules.push_back(both("QPushButton#Run:hover", {prop("background", green_hover)}));
    rules.push_back(both("QPushButton#Stop", bold_white + QStringList{prop("background", red)}));
    rules.push_back(both("QPushButton#Stop:hover", {prop("background", red_hover)}));
    rules.push_back(both("QPushButton#Connect", slim_white + QStringList{prop("background", green)}));
    rules.push_back(both("QPushButton#Connect:hover", {prop("background", green_hover)}));
    rules.push_back(both("QPushButton#Connected", slim_white + QStringList{prop("background", red)}));
    rules.push_back(both("QPushButton#Connected:hover", {prop("background", red_hover)}));
}

// A button that can do nothing now must not look like one that can: the coloured and the default
// buttons lose their colour, every button its contrast. Last in the sheet, so they win over the
// enabled looks of the same selectors.
void add_disabled_buttons(std::vector<SheetRule>& rules)
{
    const QStringList light = {prop("background", "#e4e9f1"), prop("color", "#a3aec0"),
                               prop("border", solid(LIGHT_HAIRLINE))};
    const QStringList dark = {prop("background", "#262a33"), prop("color", "#555e6e"),
                              prop("border", solid(DARK_HAIRLINE))};
    // The object-named and :default selectors are listed one by one because a plain
    // QPushButton:disabled is less specific than QPushButton#Run. Without them, the coloured
    // gradients and the default button's gradient would survive being disabled.
    rules.push_back(themed("QPushButton:disabled, QPushButton:default:disabled, QPushButton#Run:disabled, "
                           "QPushButton#Stop:disabled, QPushButton#Connect:disabled, "
                           "QPushButton#Connected:disabled",
                           light, dark));
    // A disabled tool button takes the panel's background colour, and its border stays as the
    // enabled rule set it.
    rules.push_back(themed("QToolButton:disabled",
                           {prop("background", LIGHT_SURFACE), prop("color", "#a3aec0")},
                           {prop("background", DARK_WINDOW), prop("color", "#555e6e")}));
}

void add_toolbar(std::vector<SheetRule>& rules)
{
    // This is the base text colour for every widget. Any more specific rule later in the sheet
    // overrides it.
    rules.push_back(themed("QWidget", {prop("color", INK)}, {prop("color", DARK_TEXT)}));
    // In the dark theme the main window and dialogs take DARK_DIALOG, not the palette's
    // DARK_WINDOW, which is left to panels such as #FilesPanel.
    rules.push_back(themed("QMainWindow, QDialog", {prop("background", LIGHT_WINDOW)},
                           {prop("background", DARK_DIALOG)}));
    rules.push_back(themed("#Toolbar",
                           {prop("background", LIGHT_SURFACE), prop("border-bottom", solid(LIGHT_HAIRLINE))},
                           {prop("background", DARK_SURFACE), prop("border-bottom", solid(DARK_EDGE))}));
    const QStringList brand_name = {prop("font-size", "15px"), prop("font-weight", "800")};
    // Only the dark variant sets a colour. In the light theme the brand name keeps INK from the
    // QWidget rule.
    rules.push_back(themed("#BrandName", brand_name, brand_name + QStringList{prop("color", TAB_SELECTED)}));
    const QStringList pill_shape = {prop("border-radius", "11px"), prop("padding", "0 8px")};
    // The shared shape list is appended to each theme's colours, so only the background and the
    // border differ between the themes.
    rules.push_back(
        themed("#PortPill",
               QStringList{prop("background", WHITE), prop("border", solid(LIGHT_HAIRLINE))} + pill_shape,
               QStringList{prop("background", CON_BG), prop("border", solid(DARK_HAIRLINE))} + pill_shape));
    const QStringList mono = {prop("font-family", "monospace"), prop("font-size", "13px")};
    rules.push_back(themed("#PortValue", mono + QStringList{prop("color", INK)},
                           mono + QStringList{prop("color", ED_FG)}));
    // The 11 px radius matches the port pill and the push buttons, so all rounded controls in the
    // toolbar have the same corners.
    rules.push_back(themed("QToolButton",
                           {prop("border", solid(LIGHT_HAIRLINE)), prop("border-radius", "11px"),
                            prop("background", WHITE), prop("padding", "7px")},
                           {prop("border", solid(DARK_HAIRLINE)), prop("border-radius", "11px"),
                            prop("background", CON_BG), prop("padding", "7px")}));
    // The dark hover changes only the border colour and keeps CON_BG from the rule above. The
    // light hover repeats the white background.
    rules.push_back(themed("QToolButton:hover", {prop("background", WHITE), prop("border-color", BRAND_2)},
                           {prop("border-color", BRAND_2)}));
    rules.push_back(themed(
        "QPushButton",
        {prop("border", solid(LIGHT_HAIRLINE)), prop("border-radius", "11px"), prop("background", WHITE),
         prop("color", INK_2), prop("padding", "8px 15px"), prop("font-weight", "700")},
        {prop("border", solid(DARK_HAIRLINE)), prop("border-radius", "11px"), prop("background", CON_BG),
         prop("color", CON_FG), prop("padding", "8px 15px"), prop("font-weight", "700")}));
    rules.push_back(themed("QPushButton:hover", {prop("border-color", BRAND_2), prop("color", BRAND)},
                           {prop("border-color", BRAND_2), prop("color", BRAND_2)}));
    // Appended after the generic QPushButton rules. Their object-name selectors are more specific,
    // so their colours win over the generic ones.
    add_action_buttons(rules);
}

void add_side_panel(std::vector<SheetRule>& rules)
{
    // In the dark theme the files panel takes DARK_WINDOW, the same colour the side tabs and
    // disabled tool buttons use there.
    rules.push_back(themed("#FilesPanel",
                           {prop("background", LIGHT_SURFACE), prop("border-right", solid(LIGHT_HAIRLINE))},
                           {prop("background", DARK_WINDOW), prop("border-right", solid(DARK_EDGE))}));
    rules.push_back(
        both("#FilesTitle", {prop("font-size", "12px"), prop("font-weight", "800"), prop("color", INK_3)}));
    // #StorageBox, #StorageLabel and #StorageValue are the object names that StorageBar gives
    // itself and its two labels.
    rules.push_back(themed("#StorageBox", {prop("border-top", solid(LIGHT_HAIRLINE))},
                           {prop("border-top", solid("rgba(255,255,255,0.07)"))}));
    rules.push_back(both("#StorageLabel", {prop("font-size", "12px"), prop("color", INK_3)}));
    rules.push_back(themed("#StorageValue",
                           {prop("font-size", "12px"), prop("color", INK_2), prop("font-weight", "700")},
                           {prop("font-size", "12px"), prop("color", CON_FG), prop("font-weight", "700")}));
    // The transparent background lets the files panel show through the list. An outline of 0 hides
    // the focus rectangle around the current item.
    rules.push_back(both("QListWidget",
                         {prop("background", "transparent"), prop("border", "none"), prop("outline", "0")}));
    const QStringList item_shape = {prop("padding", "6px 8px"), prop("border-radius", "9px")};
    rules.push_back(themed("QListWidget::item", item_shape + QStringList{prop("color", INK_2)},
                           item_shape + QStringList{prop("color", "#aab3c6")}));
    // Selection is a translucent tint, stronger in the dark theme (0.18 alpha) than in the light
    // one (0.10), with text in BRAND or BRAND_2.
    rules.push_back(themed("QListWidget::item:selected",
                           {prop("background", "rgba(37,99,235,0.10)"), prop("color", BRAND)},
                           {prop("background", "rgba(37,99,235,0.18)"), prop("color", BRAND_2)}));
    rules.push_back(themed("QListWidget::item:hover", {prop("background", "rgba(15,23,42,0.05)")},
                           {prop("background", "rgba(255,255,255,0.05)")}));
    // The editor's tab strip and the console header stay dark in both themes.
    rules.push_back(
        both("#EditorTabs", {prop("background", ED_GUT), prop("border-bottom", solid("#0e1119"))}));
    rules.push_back(both(
        "#PanelHead", {prop("background", CON_BG), prop("border-bottom", solid("rgba(255,255,255,0.06)"))}));
}

void add_inputs(std::vector<SheetRule>& rules)
{
    // Plain text editors get the same rounded 8 px frame as the input fields below, but with a
    // different border in the light theme.
    rules.push_back(themed("QPlainTextEdit",
                           {prop("background", WHITE), prop("color", INK),
                            prop("border", solid(LIGHT_FIELD_EDGE)), prop("border-radius", "8px")},
                           {prop("background", CON_BG), prop("color", DARK_TEXT),
                            prop("border", solid(DARK_HAIRLINE)), prop("border-radius", "8px")}));
    rules.push_back(
        themed("QComboBox, QLineEdit, QSpinBox",
               {prop("background", WHITE), prop("border", solid(LIGHT_FIELD_EDGE)),
                prop("border-radius", "8px"), prop("padding", "5px 8px"), prop("color", INK)},
               {prop("background", CON_BG), prop("border", solid("rgba(255,255,255,0.10)")),
                prop("border-radius", "8px"), prop("padding", "5px 8px"), prop("color", DARK_TEXT)}));
    // The drop-down area has no border, so the arrow image from control_arrow_sheet sits directly
    // on the field.
    rules.push_back(both("QComboBox::drop-down", {prop("border", "none"), prop("width", "22px")}));
    // A combo box's drop-down list selects with a translucent brand tint, not the toolkit's own colour.
    const QStringList popup_rest = {prop("border-radius", "10px"), prop("padding", "6px"),
                                    prop("selection-background-color", "transparent"), prop("outline", "0")};
    rules.push_back(themed(
        "QComboBox QAbstractItemView",
        QStringList{prop("background", WHITE), prop("color", INK), prop("border", solid(LIGHT_FIELD_EDGE))} +
            popup_rest,
        QStringList{prop("background", DARK_SURFACE), prop("color", DARK_TEXT),
                    prop("border", solid("rgba(255,255,255,0.12)"))} +
            popup_rest));
    const QStringList popup_item = {prop("padding", "7px 14px"), prop("border-radius", "7px"),
                                    prop("min-height", "20px")};
    // The padding and the 20 px minimum height give each entry in the pop-up more space than the
    // default rows.
    rules.push_back(themed("QComboBox QAbstractItemView::item", popup_item + QStringList{prop("color", INK)},
                           popup_item + QStringList{prop("color", DARK_TEXT)}));
    // The selected entry's tint is set here; the chosen row would get no colour without this rule.
    rules.push_back(themed("QComboBox QAbstractItemView::item:selected",
                           {prop("background", "rgba(37,99,235,0.12)"), prop("color", BRAND)},
                           {prop("background", "rgba(37,99,235,0.30)"), prop("color", WHITE)}));
    // The port combo inside #PortPill drops its own border, background and padding, so the pill's
    // frame and background show instead.
    rules.push_back(both("QComboBox#PortValue",
                         {prop("border", "none"), prop("background", "transparent"), prop("padding", "0")}));
    rules.push_back(both("QComboBox#PortValue::drop-down", {prop("width", "16px")}));
    // Menu buttons show no arrow.
    rules.push_back(both("QToolButton::menu-indicator",
                         {prop("image", "none"), prop("width", "0"), prop("height", "0")}));
    // The profile button is the one icon button with text.
    rules.push_back(both("QToolButton#Profile", {prop("padding", "6px 12px"), prop("font-weight", "700")}));
}

void add_menus(std::vector<SheetRule>& rules)
{
    rules.push_back(
        themed("QMenu",
               {prop("background", WHITE), prop("border", solid(LIGHT_FIELD_EDGE)), prop("color", INK),
                prop("padding", "6px"), prop("border-radius", "10px")},
               {prop("background", DARK_SURFACE), prop("border", solid("rgba(255,255,255,0.10)")),
                prop("color", DARK_TEXT), prop("padding", "6px"), prop("border-radius", "10px")}));
    rules.push_back(both("QMenu::item", {prop("padding", "7px 18px"), prop("border-radius", "7px")}));
    // The dark selected item keeps DARK_TEXT from the QMenu rule. Only the light theme switches
    // the text to BRAND.
    rules.push_back(themed("QMenu::item:selected",
                           {prop("background", "rgba(37,99,235,0.12)"), prop("color", BRAND)},
                           {prop("background", "rgba(37,99,235,0.30)")}));
    // A separator is a 1 px high filled strip inset by its margins, not a border line.
    rules.push_back(
        themed("QMenu::separator",
               {prop("height", "1px"), prop("background", "rgba(15,23,42,0.08)"), prop("margin", "5px 10px")},
               {prop("height", "1px"), prop("background", DARK_HAIRLINE), prop("margin", "5px 10px")}));
}

// Every tab bar is dark in both themes: the dock under the editor is dark, and the side panel's tab
// bar shares its look in the light theme.
void add_tabs(std::vector<SheetRule>& rules)
{
    // The pane takes the dock's CON_BG and has no frame, so the tab bar and the page below it read
    // as one surface.
    rules.push_back(
        both("QTabWidget::pane", {prop("border", "none"), prop("background", CON_BG), prop("top", "0px")}));
    rules.push_back(both("QTabBar", {prop("background", CON_BG)}));
    rules.push_back(both(
        "QTabBar::tab", {prop("background", "transparent"), prop("color", TAB_TEXT),
                         prop("padding", "9px 16px"), prop("margin", "4px 1px 0 1px"), prop("border", "none"),
                         prop("border-bottom", "2px solid transparent"), prop("font-weight", "700")}));
    // Unselected tabs reserve the same 2 px bottom border as transparent, so selecting a tab
    // changes only the colour and the text does not shift.
    rules.push_back(both("QTabBar::tab:selected", {prop("color", TAB_SELECTED),
                                                   prop("border-bottom", "2px solid " + QString(BRAND_2))}));
    rules.push_back(both("QTabBar::tab:hover", {prop("color", CON_FG)}));
}

// Dialogs the toolkit builds itself (message boxes, file dialogs) would otherwise keep light parts
// under the dark chrome.
void add_dark_dialogs(std::vector<SheetRule>& rules)
{
    rules.push_back(dark_only("QMessageBox, QFileDialog", {prop("background", DARK_DIALOG)}));
    rules.push_back(dark_only("QMessageBox QLabel, QFileDialog QLabel", {prop("color", DARK_TEXT)}));
    rules.push_back(dark_only("QTreeView, QListView, QTableView",
                              {prop("background", CON_BG), prop("color", DARK_TEXT),
                               prop("border", solid(DARK_HAIRLINE)), prop("border-radius", "8px"),
                               prop("alternate-background-color", ED_GUT), prop("outline", "0")}));
    rules.push_back(dark_only("QTreeView::item:selected, QListView::item:selected, QTableView::item:selected",
                              {prop("background", "rgba(37,99,235,0.30)"), prop("color", WHITE)}));
    rules.push_back(dark_only("QHeaderView::section",
                              {prop("background", DARK_SURFACE), prop("color", INK_3), prop("border", "none"),
                               prop("border-bottom", solid(DARK_HAIRLINE)), prop("padding", "6px 8px")}));
    rules.push_back(dark_only("QToolTip", {prop("background", DARK_SURFACE), prop("color", DARK_TEXT),
                                           prop("border", solid("rgba(255,255,255,0.12)")),
                                           prop("border-radius", "7px"), prop("padding", "5px 8px")}));
    // Scroll bars are restyled only in the dark theme. The light theme keeps the style's own
    // scroll bars.
    rules.push_back(
        dark_only("QScrollBar:vertical, QScrollBar:horizontal",
                  {prop("background", "transparent"), prop("width", "11px"), prop("height", "11px")}));
    rules.push_back(
        dark_only("QScrollBar::handle", {prop("background", "rgba(255,255,255,0.16)"),
                                         prop("border-radius", "5px"), prop("min-height", "26px")}));
    rules.push_back(dark_only("QScrollBar::handle:hover", {prop("background", "rgba(255,255,255,0.26)")}));
    // Step buttons and page areas are reduced to zero size, which leaves just the handle on a
    // transparent groove.
    rules.push_back(dark_only(
        "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page",
        {prop("background", "none"), prop("border", "none"), prop("height", "0"), prop("width", "0")}));
}

// The side panel's tabs sit on the panel's own background and are a little more compact than the dock's.
void add_dark_side_tabs(std::vector<SheetRule>& rules)
{
    // The "> QTabBar" selectors match only the panel's direct child tab bar, so they override the
    // global tab rules for that bar alone. In the light theme they do not exist.
    rules.push_back(dark_only("#SidePanel::pane", {prop("border", "none"), prop("background", DARK_WINDOW)}));
    rules.push_back(dark_only("#SidePanel > QTabBar", {prop("background", DARK_WINDOW)}));
    rules.push_back(
        dark_only("#SidePanel > QTabBar::tab",
                  {prop("background", "transparent"), prop("color", TAB_TEXT), prop("padding", "8px 14px"),
                   prop("margin", "4px 1px 0 1px"), prop("border", "none"),
                   prop("border-bottom", "2px solid transparent"), prop("font-weight", "700")}));
    rules.push_back(
        dark_only("#SidePanel > QTabBar::tab:selected",
                  {prop("color", TAB_SELECTED), prop("border-bottom", "2px solid " + QString(BRAND_2))}));
    rules.push_back(dark_only("#SidePanel > QTabBar::tab:hover", {prop("color", CON_FG)}));
}

// Order matters where selectors are equally specific, because the later rule wins. The default
// button's gradient follows the generic push-button rules, and the disabled looks come last so
// they override everything before them.
std::vector<SheetRule> sheet_rules()
{
    std::vector<SheetRule> rules;
    add_toolbar(rules);
    add_side_panel(rules);
    add_inputs(rules);
    add_menus(rules);
    add_tabs(rules);
    // Labels inside dialogs get the theme's text colour explicitly, alongside the QWidget rule.
    rules.push_back(themed("QDialog QLabel", {prop("color", INK)}, {prop("color", DARK_TEXT)}));
    rules.push_back(
        both("QDialogButtonBox QPushButton", {prop("min-width", "84px"), prop("padding", "7px 16px")}));
    add_dark_dialogs(rules);
    // The default button gets the brand gradient and white text in both themes, overriding the
    // QPushButton rules before it.
    rules.push_back(both("QPushButton:default", {prop("color", "#fff"), prop("border", "none"),
                                                 prop("background", gradient(BRAND_2, BRAND))}));
    rules.push_back(both("#StatusBar", {prop("background", BRAND)}));
    rules.push_back(both("#StatusBar QLabel",
                         {prop("color", WHITE), prop("font-size", "12px"), prop("font-weight", "600")}));
    add_dark_side_tabs(rules);
    rules.push_back(themed("QSplitter::handle", {prop("background", "rgba(15,23,42,0.08)")},
                           {prop("background", "rgba(255,255,255,0.06)")}));
    add_disabled_buttons(rules);
    return rules;
}

// --- Arrows of combo and spin boxes -----------------------------------------------------------------

constexpr int COMBO_ARROW_PX = 12;
constexpr int SPIN_ARROW_PX = 10;
constexpr int SPIN_BUTTON_WIDTH_PX = 20;
// The caret points down; turned half round it points up.
constexpr double CARET_UP_DEG = 180.0;
// Slightly heavier than the toolbar icons, since the arrows are drawn small.
constexpr double ARROW_STROKE = 2.4;

// The folder that holds the arrow images for the life of the process, or null when none can be made.
QTemporaryDir* arrow_folder()
{
    // A function-local static is created on first use and removed, with its files, when the
    // process exits. The XXXXXX suffix lets QTemporaryDir pick a unique name, so separate
    // processes do not share files.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tavelo-arrows-XXXXXX"));
    return folder.isValid() ? &folder : nullptr;
}

// The caret in `color`, turned by `degrees`, as an SVG file; its path as a style sheet URL, or an empty
// text when it cannot be written (the arrow is then missing, as without these rules).
QString arrow_url(const QString& color, double degrees)
{
    QTemporaryDir* folder = arrow_folder();
    if (folder == nullptr) {
        return {};
    }
    // Colour and angle make up the name, so each variant is written once and reused later. For
    // example, colour "#abc" at 180 degrees gives "caret-abc-180.svg".
    const QString name =
        QStringLiteral("caret-%1-%2.svg").arg(QString(color).remove(QLatin1Char('#'))).arg(degrees);
    const QString path = folder->filePath(name);
    // A file already on disk is returned without being written again.
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(icon_svg(QStringLiteral("caret"), color, ARROW_STROKE, degrees)) < 0) {
            return {};
        }
    }
    // The result has the form url(<path>), using the image file's full local path.
    return QStringLiteral("url(%1)").arg(path);
}

} // namespace

// Any theme name other than "dark" gets the light colours. If any of the four images cannot be
// made, the whole result is empty, so the controls never show a mix of drawn and default arrows.
QString control_arrow_sheet(const QString& theme)
{
    const bool dark = theme == QLatin1String("dark");
    const QString ink = dark ? DARK_TEXT : INK;
    const QString muted = dark ? DARK_MUTED : INK_3;
    const QString down = arrow_url(ink, 0);
    const QString up = arrow_url(ink, CARET_UP_DEG);
    const QString down_muted = arrow_url(muted, 0);
    const QString up_muted = arrow_url(muted, CARET_UP_DEG);
    if (down.isEmpty() || up.isEmpty() || down_muted.isEmpty() || up_muted.isEmpty()) {
        return {};
    }
    const QString combo_size = QStringLiteral("width: %1px; height: %1px").arg(COMBO_ARROW_PX);
    const QString spin_size = QStringLiteral("width: %1px; height: %1px").arg(SPIN_ARROW_PX);
    QString sheet;
    const auto rule = [&sheet](const QString& selector, const QStringList& decls) {
        sheet +=
            selector + QStringLiteral(" { ") + decls.join(QStringLiteral("; ")) + QStringLiteral("; }\n");
    };
    rule("QComboBox::down-arrow", {prop("image", down), combo_size});
    rule("QComboBox::down-arrow:disabled", {prop("image", down_muted)});
    // The buttons are placed from the border with no frame or background of their own, so they sit
    // inside the field's rounded box. The 3 px margins keep them off its top and bottom edges.
    rule("QSpinBox::up-button, QSpinBox::down-button",
         {prop("subcontrol-origin", "border"),
          prop("width", QStringLiteral("%1px").arg(SPIN_BUTTON_WIDTH_PX)), prop("border", "none"),
          prop("background", "transparent")});
    rule("QSpinBox::up-button", {prop("subcontrol-position", "top right"), prop("margin-top", "3px")});
    rule("QSpinBox::down-button",
         {prop("subcontrol-position", "bottom right"), prop("margin-bottom", "3px")});
    rule("QSpinBox::up-arrow", {prop("image", up), spin_size});
    rule("QSpinBox::down-arrow", {prop("image", down), spin_size});
    // At the end of the range, or disabled, the arrow that can do nothing is muted.
    rule("QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off", {prop("image", up_muted)});
    rule("QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off", {prop("image", down_muted)});
    return sheet;
}

namespace {

QString assemble_sheet(bool dark)
{
    QString sheet;
    // Calls sheet_rules() once per call. The rules are built twice at start-up, once for LIGHT_QSS
    // and once for DARK_QSS.
    for (const SheetRule& rule : sheet_rules()) {
        const QStringList& decls = dark ? rule.dark : rule.light;
        // Rules with no declarations for this theme are dropped, for example every dark_only rule
        // when building the light sheet.
        if (decls.isEmpty()) {
            continue;
        }
        // Each rule becomes one line of the form "selector { a: b; c: d; }".
        sheet += rule.selector + QStringLiteral(" { ") + decls.join(QStringLiteral("; ")) +
                 QStringLiteral("; }\n");
    }
    return sheet;
}

} // namespace

// One set of editor syntax colours serves both themes. The keys name token kinds and the parts of
// the current line and gutter.
const QMap<QString, QString> EDITOR_TOKENS = {
    {"keyword", "#5aa3f0"},    {"builtin", "#e6d08a"},  {"function", "#e6d08a"}, {"class", "#54c8b8"},
    {"string", "#d98a6a"},     {"comment", DARK_MUTED}, {"number", "#8fd6a8"},   {"operator", "#a9b2c6"},
    {"current_line", ED_LINE}, {"gutter_bg", ED_GUT},   {"gutter_fg", ED_DIM},
};

const QMap<QString, QString> LIGHT_PALETTE = make_light_palette();
const QMap<QString, QString> DARK_PALETTE = make_dark_palette();
const QMap<QString, QMap<QString, QString>> PALETTES = {{"light", LIGHT_PALETTE}, {"dark", DARK_PALETTE}};

const QString LIGHT_QSS = assemble_sheet(false);
const QString DARK_QSS = assemble_sheet(true);
// Maps theme names to the prebuilt sheets. apply_theme falls back to LIGHT_QSS for a name that is
// not here.
const QMap<QString, QString> THEMES = {{"light", LIGHT_QSS}, {"dark", DARK_QSS}};

QPalette build_palette(const QString& theme)
{
    // Any name other than "dark" gets the light palette, which matches the fallback of THEMES and
    // control_arrow_sheet.
    const QMap<QString, QString>& roles = theme == QLatin1String("dark") ? DARK_PALETTE : LIGHT_PALETTE;
    // Seeding from button and window colours derives the bevel shades (Light, Dark, Mid, Shadow)
    // that the table leaves unnamed, so Fusion's frames match the theme.
    QPalette palette(QColor(roles.value("button")), QColor(roles.value("window")));
    // setColor without a group sets the role in every colour group, replacing the value seeded by
    // the constructor for that role.
    for (const auto& [name, role] : PALETTE_ROLES) {
        palette.setColor(role, QColor(roles.value(name)));
    }
    // This comes after the loop because the loop also writes the Disabled group, which would
    // otherwise overwrite these text colours.
    const QColor disabled(roles.value("disabled"));
    palette.setColor(QPalette::PlaceholderText, disabled);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

void apply_theme(QApplication* app, const QString& theme)
{
    if (app == nullptr) {
        return;
    }
    // What the last call put in force: the style object it left behind (Qt deletes a replaced one,
    // which clears the pointer) and the theme's name.
    static QPointer<QStyle> applied_style;
    static QString applied_theme;
    // An unknown theme name yields the light sheet here, and the arrow sheet and palette also
    // resolve to light, so the three parts never disagree.
    const QString sheet = THEMES.value(theme, LIGHT_QSS) + control_arrow_sheet(theme);
    const QPalette palette = build_palette(theme);
    // Applying the look in force again would re-polish every widget for nothing, which at start
    // (start-up applies the theme, then the window applies it again) costs tens of milliseconds.
    if (applied_style && applied_style == QApplication::style() && applied_theme == theme &&
        app->styleSheet() == sheet && QApplication::palette() == palette) {
        // All of these must match. If the style was replaced, the sheet was changed elsewhere or
        // the palette differs from the last call, the theme is applied in full again.
        return;
    }
    // The application takes ownership and deletes the style this one replaces.
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(palette);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Window frames and native dialogs follow the scheme.
    QGuiApplication::styleHints()->setColorScheme(theme == QLatin1String("dark") ? Qt::ColorScheme::Dark
                                                                                 : Qt::ColorScheme::Light);
#endif
    app->setStyleSheet(sheet);
    // The style pointer is read back from QApplication, so the next call compares against the
    // object actually in force.
    applied_style = QApplication::style();
    applied_theme = theme;
}

QMap<QString, QString> token_colors(const QString& theme)
{
    // The theme is ignored because the editor colours are the same in both themes.
    Q_UNUSED(theme);
    // QMap copies on write: the caller's changes never reach the constant.
    return EDITOR_TOKENS;
}

} // namespace tavelo
