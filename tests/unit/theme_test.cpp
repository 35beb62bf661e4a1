/*
 * Tests the theme module from outside. The light and dark style sheets are split into selector and
 * declaration pairs, then compared with an expected selector order and with exact declaration
 * strings. Qt polishes real widgets under each sheet while its warnings are captured. apply_theme
 * is checked for the sheet, palette and base style it leaves behind, for unknown names, and for
 * not re-polishing when the look in force is requested again. The palette and editor token tables
 * are checked entry by entry; the ApplyTheme tests share the one qApp and each leaves its sheet
 * empty.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <functional>

#include <utility>
#include <vector>

namespace tavelo {
namespace {

using Rule = std::pair<QString, QString>; // selector, declarations without the closing "; "

// Splitting on '}' makes each block one rule. The text before '{' is the selector and the text
// after it holds the declarations; both are trimmed, and one trailing ';' is chopped. Example:
// "QWidget { color: red; }" gives the pair ("QWidget", "color: red"). A block with no '{', such as
// whitespace after the last brace, is skipped, while declarations inside a block keep their "; "
// separators.
std::vector<Rule> parse_sheet(const QString& sheet)
{
    std::vector<Rule> rules;
    for (const QString& block : sheet.split('}', Qt::SkipEmptyParts)) {
        const qsizetype open = block.indexOf('{');
        if (open < 0) {
            continue;
        }
        QString decls = block.mid(open + 1).trimmed();
        if (decls.endsWith(';')) {
            decls.chop(1);
        }
        rules.emplace_back(block.left(open).trimmed(), decls);
    }
    return rules;
}

// Keeps sheet order and duplicate selectors, so the ordering tests can compare whole lists.
QStringList selectors(const QString& sheet)
{
    QStringList names;
    for (const auto& [selector, decls] : parse_sheet(sheet)) {
        names << selector;
    }
    return names;
}

// The first rule whose selector matches exactly is used. "<missing>" makes an absent selector fail
// the comparison with a readable value instead of matching an empty expectation.
QString declarations(const QString& sheet, const QString& selector)
{
    for (const auto& [name, decls] : parse_sheet(sheet)) {
        if (name == selector) {
            return decls;
        }
    }
    return QStringLiteral("<missing>");
}

// The light sheet's selectors in exact order, 56 of them; the dark sheet is this list with the two
// groups below inserted.
const QStringList SKELETON = {
    "QWidget",
    "QMainWindow, QDialog",
    "#Toolbar",
    "#BrandName",
    "#PortPill",
    "#PortValue",
    "QToolButton",
    "QToolButton:hover",
    "QPushButton",
    "QPushButton:hover",
    "QPushButton#Run",
    "QPushButton#Run:hover",
    "QPushButton#Stop",
    "QPushButton#Stop:hover",
    "QPushButton#Connect",
    "QPushButton#Connect:hover",
    "QPushButton#Connected",
    "QPushButton#Connected:hover",
    "#FilesPanel",
    "#FilesTitle",
    "#StorageBox",
    "#StorageLabel",
    "#StorageValue",
    "QListWidget",
    "QListWidget::item",
    "QListWidget::item:selected",
    "QListWidget::item:hover",
    "#EditorTabs",
    "#PanelHead",
    "QPlainTextEdit",
    "QComboBox, QLineEdit, QSpinBox",
    "QComboBox::drop-down",
    "QComboBox QAbstractItemView",
    "QComboBox QAbstractItemView::item",
    "QComboBox QAbstractItemView::item:selected",
    "QComboBox#PortValue",
    "QComboBox#PortValue::drop-down",
    "QToolButton::menu-indicator",
    "QToolButton#Profile",
    "QMenu",
    "QMenu::item",
    "QMenu::item:selected",
    "QMenu::separator",
    "QTabWidget::pane",
    "QTabBar",
    "QTabBar::tab",
    "QTabBar::tab:selected",
    "QTabBar::tab:hover",
    "QDialog QLabel",
    "QDialogButtonBox QPushButton",
    "QPushButton:default",
    "#StatusBar",
    "#StatusBar QLabel",
    "QSplitter::handle",
    "QPushButton:disabled, QPushButton:default:disabled, QPushButton#Run:disabled, QPushButton#Stop:disabled, "
    "QPushButton#Connect:disabled, QPushButton#Connected:disabled",
    "QToolButton:disabled",
};

// Rules only the dark sheet has; they follow "QDialogButtonBox QPushButton".
const QStringList DARK_DIALOG_RULES = {
    "QMessageBox, QFileDialog",
    "QMessageBox QLabel, QFileDialog QLabel",
    "QTreeView, QListView, QTableView",
    "QTreeView::item:selected, QListView::item:selected, QTableView::item:selected",
    "QHeaderView::section",
    "QToolTip",
    "QScrollBar:vertical, QScrollBar:horizontal",
    "QScrollBar::handle",
    "QScrollBar::handle:hover",
    "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page",
};

// The dark sheet's side panel tab rules; they sit just before "QSplitter::handle".
const QStringList DARK_SIDE_PANEL_RULES = {
    "#SidePanel::pane",
    "#SidePanel > QTabBar",
    "#SidePanel > QTabBar::tab",
    "#SidePanel > QTabBar::tab:selected",
    "#SidePanel > QTabBar::tab:hover",
};

TEST(ThemeSheets, LightSheetHoldsTheSkeletonInOrder)
{
    EXPECT_EQ(selectors(LIGHT_QSS), SKELETON);
}

TEST(ThemeSheets, DarkSheetInsertsItsOwnGroupsAtTheirPlaces)
{
    QStringList expected = SKELETON;
    // "QDialogButtonBox QPushButton" is at index 49, so the group goes to 50..59, inserted at
    // after_buttons + i to keep its order, and "QPushButton:default" moves to 60.
    const qsizetype after_buttons = expected.indexOf("QDialogButtonBox QPushButton") + 1;
    for (qsizetype i = 0; i < DARK_DIALOG_RULES.size(); ++i) {
        expected.insert(after_buttons + i, DARK_DIALOG_RULES[i]);
    }
    // Looked up after the first insertion, so the index already includes the shift: the splitter
    // handle moves from 53 to 63, the side panel rules take 63..67, and the list ends with 71
    // selectors.
    const qsizetype before_splitter = expected.indexOf("QSplitter::handle");
    for (qsizetype i = 0; i < DARK_SIDE_PANEL_RULES.size(); ++i) {
        expected.insert(before_splitter + i, DARK_SIDE_PANEL_RULES[i]);
    }
    EXPECT_EQ(selectors(DARK_QSS), expected);
}

TEST(ThemeSheets, ThemesMapsNamesToTheSheets)
{
    EXPECT_EQ(THEMES.value("light"), LIGHT_QSS);
    EXPECT_EQ(THEMES.value("dark"), DARK_QSS);
    // Exactly these two names; any other theme is handled by fallback, not by a table entry.
    EXPECT_EQ(THEMES.size(), 2);
}

struct RuleCase
{
    const char* theme;
    const char* selector;
    const char* decls;
};

TEST(ThemeSheets, RulesCarryTheColoursByValue)
{
    // Strings shared by both themes, checked against each sheet in the loop below.
    const QString green = "qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #22c172, stop:1 #15a34a)";
    const QString tab = "background: transparent; color: #7c8699; padding: 9px 16px; margin: 4px 1px 0 1px; "
                        "border: none; border-bottom: 2px solid transparent; font-weight: 700";
    // Spot checks of single rules, not the whole sheets. The comparison is exact, so spacing and
    // declaration order inside a rule matter.
    const RuleCase cases[] = {
        {"light", "QWidget", "color: #16203a"},
        {"dark", "QWidget", "color: #d4d4d4"},
        {"light", "QMainWindow, QDialog", "background: #eef2f8"},
        {"dark", "QMainWindow, QDialog", "background: #15171e"},
        {"light", "#Toolbar", "background: #f3f6fb; border-bottom: 1px solid rgba(15,23,42,0.09)"},
        {"dark", "#Toolbar", "background: #1d2129; border-bottom: 1px solid #0c0f16"},
        {"light", "#BrandName", "font-size: 15px; font-weight: 800"},
        {"dark", "#BrandName", "font-size: 15px; font-weight: 800; color: #e7ebf4"},
        {"dark", "#PortPill",
         "background: #14171f; border: 1px solid rgba(255,255,255,0.08); border-radius: 11px; padding: 0 "
         "8px"},
        {"dark", "#PortValue", "font-family: monospace; font-size: 13px; color: #cdd3e1"},
        {"light", "QToolButton:hover", "background: #ffffff; border-color: #4d8bff"},
        {"dark", "QToolButton:hover", "border-color: #4d8bff"},
        {"light", "QPushButton",
         "border: 1px solid rgba(15,23,42,0.09); border-radius: 11px; background: #ffffff; color: #46546e; "
         "padding: 8px 15px; font-weight: 700"},
        {"dark", "QPushButton:hover", "border-color: #4d8bff; color: #4d8bff"},
        {"light", "QPushButton#Stop:hover",
         "background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #f56577, stop:1 #c81e1e)"},
        {"light", "#FilesTitle", "font-size: 12px; font-weight: 800; color: #8493ab"},
        {"dark", "#StorageValue", "font-size: 12px; color: #c7cedd; font-weight: 700"},
        {"light", "QListWidget::item:selected", "background: rgba(37,99,235,0.10); color: #2563eb"},
        {"dark", "QListWidget::item:selected", "background: rgba(37,99,235,0.18); color: #4d8bff"},
        {"light", "#EditorTabs", "background: #171b25; border-bottom: 1px solid #0e1119"},
        {"light", "#PanelHead", "background: #14171f; border-bottom: 1px solid rgba(255,255,255,0.06)"},
        {"dark", "QComboBox QAbstractItemView",
         "background: #1d2129; color: #d4d4d4; border: 1px solid rgba(255,255,255,0.12); border-radius: "
         "10px; "
         "padding: 6px; selection-background-color: transparent; outline: 0"},
        // The drop-down list of every combo box selects with a translucent brand tint.
        {"light", "QComboBox QAbstractItemView::item:selected",
         "background: rgba(37,99,235,0.12); color: #2563eb"},
        {"dark", "QComboBox QAbstractItemView::item:selected",
         "background: rgba(37,99,235,0.30); color: #ffffff"},
        {"light", "QToolButton::menu-indicator", "image: none; width: 0; height: 0"},
        {"light", "QMenu::item:selected", "background: rgba(37,99,235,0.12); color: #2563eb"},
        {"dark", "QMenu::item:selected", "background: rgba(37,99,235,0.30)"},
        {"dark", "QMenu::separator", "height: 1px; background: rgba(255,255,255,0.08); margin: 5px 10px"},
        {"light", "QTabWidget::pane", "border: none; background: #14171f; top: 0px"},
        {"light", "QTabBar::tab:selected", "color: #e7ebf4; border-bottom: 2px solid #4d8bff"},
        {"light", "QPushButton:default",
         "color: #fff; border: none; background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #4d8bff, stop:1 "
         "#2563eb)"},
        {"dark", "#StatusBar", "background: #2563eb"},
        {"light", "#StatusBar QLabel", "color: #ffffff; font-size: 12px; font-weight: 600"},
        {"dark", "QTreeView, QListView, QTableView",
         "background: #14171f; color: #d4d4d4; border: 1px solid rgba(255,255,255,0.08); border-radius: 8px; "
         "alternate-background-color: #171b25; outline: 0"},
        {"dark", "QScrollBar::handle",
         "background: rgba(255,255,255,0.16); border-radius: 5px; min-height: 26px"},
        {"dark", "#SidePanel > QTabBar::tab",
         "background: transparent; color: #7c8699; padding: 8px 14px; margin: 4px 1px 0 1px; border: none; "
         "border-bottom: 2px solid transparent; font-weight: 700"},
        {"dark", "#SidePanel::pane", "border: none; background: #1a1d25"},
        {"light", "QSplitter::handle", "background: rgba(15,23,42,0.08)"},
        {"dark", "QSplitter::handle", "background: rgba(255,255,255,0.06)"},
    };
    for (const RuleCase& c : cases) {
        // Any theme other than "dark" reads the light sheet.
        const QString& sheet = QString(c.theme) == "dark" ? DARK_QSS : LIGHT_QSS;
        EXPECT_EQ(declarations(sheet, c.selector), QString(c.decls)) << c.theme << " " << c.selector;
    }
    // The coloured buttons and the tab bars are the same in both themes; the light theme's side panel
    // therefore shows the dark tab style.
    for (const QString& theme_sheet : {LIGHT_QSS, DARK_QSS}) {
        EXPECT_EQ(declarations(theme_sheet, "QPushButton#Run"),
                  "color: #fff; border: none; font-weight: 700; background: " + green);
        EXPECT_EQ(declarations(theme_sheet, "QPushButton#Connect"),
                  "color: #fff; border: none; padding: 6px 13px; background: " + green);
        EXPECT_EQ(declarations(theme_sheet, "QTabBar::tab"), tab);
        EXPECT_EQ(declarations(theme_sheet, "QTabBar"), "background: #14171f");
    }
}

// Qt parses an application sheet lazily, when a widget is polished, and only warns on a syntax error.
QStringList g_messages;
// Stores every message whatever its type, so a warning of any level makes the sheet check fail.
void collect_message(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Widgets of the types the sheets style are built and polished so that Qt parses the sheet and
// matches its selectors. The previous handler is restored and the application sheet cleared before
// returning, so later tests start with no sheet. The combo and the button are owned by the tab
// widget through addTab.
QStringList messages_while_polishing(const QString& sheet)
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_message);
    qApp->setStyleSheet(sheet);
    QTabWidget tabs;
    auto* combo = new QComboBox;
    tabs.addTab(combo, "a");
    auto* button = new QPushButton("b");
    tabs.addTab(button, "b");
    QMenu menu;
    menu.addAction("x");
    for (QWidget* widget : std::initializer_list<QWidget*>{&tabs, combo, button, &menu}) {
        widget->ensurePolished();
    }
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    return g_messages;
}

TEST(ThemeSheets, QtParsesBothSheetsWithoutComplaint)
{
    // The check itself must see a broken sheet.
    ASSERT_FALSE(messages_while_polishing("QWidget { color: red; ").isEmpty());
    // The streamed message is evaluated only on failure, so the repeated call costs nothing when
    // the sheet is quiet.
    EXPECT_TRUE(messages_while_polishing(LIGHT_QSS).isEmpty())
        << messages_while_polishing(LIGHT_QSS).join('\n').toStdString();
    EXPECT_TRUE(messages_while_polishing(DARK_QSS).isEmpty())
        << messages_while_polishing(DARK_QSS).join('\n').toStdString();
    for (const char* theme : {"light", "dark"}) {
        // The arrow sheet is appended to each theme's sheet by apply_theme, so it must parse on
        // its own as well.
        const QString arrows = control_arrow_sheet(theme);
        ASSERT_FALSE(arrows.isEmpty()) << theme;
        EXPECT_TRUE(messages_while_polishing(arrows).isEmpty()) << theme;
    }
}

TEST(ApplyTheme, DarkThenLightLeavesExactlyTheLightLook)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // Starting from the Windows style lets the end of the test see apply_theme put a Fusion-based
    // proxy in place.
    QApplication::setStyle("Windows");
    apply_theme(app, "dark");
    // The application sheet is the theme sheet followed directly by that theme's arrow sheet.
    EXPECT_EQ(app->styleSheet(), DARK_QSS + control_arrow_sheet("dark"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#1a1d25"));

    apply_theme(app, "light");
    EXPECT_EQ(app->styleSheet(), LIGHT_QSS + control_arrow_sheet("light"));
    // Strings that occur only in the dark sheet; none may survive the switch back to light.
    for (const char* dark_rule : {"QScrollBar", "QToolTip", "#SidePanel", "QMessageBox", "#15171e"}) {
        EXPECT_FALSE(app->styleSheet().contains(dark_rule)) << dark_rule;
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#eef2f8"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor(INK));
    // With a sheet in force the application style is a wrapper; the style underneath shows without it.
    app->setStyleSheet(QString());
    auto* app_style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(app_style, nullptr);
    // The proxy must wrap Fusion even though the test began with the Windows style.
    EXPECT_EQ(app_style->baseStyle()->name().toLower(), "fusion");
}

TEST(ApplyTheme, UnknownThemeNameGetsTheLightLook)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Applying dark first shows that the light look comes from the fallback and is not left over
    // from an earlier test.
    apply_theme(app, "dark");
    apply_theme(app, "solarized");
    EXPECT_EQ(app->styleSheet(), LIGHT_QSS + control_arrow_sheet("light"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor("#ffffff"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Link), QColor(BRAND));
    app->setStyleSheet(QString());
}

// Counts the style changes a widget goes through: each is a re-polish of it.
class StyleChanges : public QObject
{
public:
    // Number of StyleChange events seen since the filter was installed.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange) {
            ++count;
        }
        // Returns the base result, which does not stop the event, so the button still handles its
        // own style changes.
        return QObject::eventFilter(watched, event);
    }
};

TEST(ApplyTheme, TheLookInForceIsNotAppliedAgainButAnyChangeIs)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QPushButton button(QStringLiteral("Run"));
    button.setObjectName(QStringLiteral("Run"));
    button.show();
    StyleChanges changes;
    button.installEventFilter(&changes);

    apply_theme(app, "dark");
    const int after_first = changes.count;
    // The first application must re-polish the button at least once.
    EXPECT_GT(after_first, 0);
    apply_theme(app, "dark");
    // Requesting the look already in force, with nothing changed in between, must cause no further
    // StyleChange.
    EXPECT_EQ(changes.count, after_first) << "the same look was applied again";

    // Whatever changed the look since brings the theme back in full.
    const struct
    {
        const char* name;
        // Changes one part of the look: the theme, the style, the sheet or the palette.
        std::function<void()> change;
    } changes_made[] = {
        {"another theme", [app] { apply_theme(app, "light"); }},
        {"another style", [] { QApplication::setStyle("Windows"); }},
        {"another sheet", [app] { app->setStyleSheet(QStringLiteral("QPushButton { color: red; }")); }},
        {"another palette", [] { QApplication::setPalette(QPalette(Qt::red)); }},
    };
    // After each single change, asking for "dark" must restore all three parts: the sheet, the
    // palette and the Fusion base style.
    for (const auto& made : changes_made) {
        made.change();
        apply_theme(app, "dark");
        EXPECT_EQ(app->styleSheet(), DARK_QSS + control_arrow_sheet("dark")) << made.name;
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#1a1d25")) << made.name;
        // The sheet is cleared so that QApplication::style() returns the proxy itself rather than
        // the sheet's wrapper.
        app->setStyleSheet(QString());
        auto* app_style = qobject_cast<QProxyStyle*>(QApplication::style());
        ASSERT_NE(app_style, nullptr) << made.name;
        EXPECT_EQ(app_style->baseStyle()->name().toLower(), "fusion") << made.name;
    }
}

struct RoleCase
{
    QPalette::ColorRole role;
    const char* light;
    const char* dark;
};

TEST(BuildPalette, SetsEveryRoleOfTheTable)
{
    const RoleCase cases[] = {
        {QPalette::Window, "#eef2f8", "#1a1d25"},
        {QPalette::WindowText, INK, "#d4d4d4"},
        {QPalette::Base, "#ffffff", "#14171f"},
        {QPalette::AlternateBase, "#f3f6fb", "#1d2129"},
        {QPalette::Text, INK, "#d4d4d4"},
        {QPalette::Button, "#ffffff", "#14171f"},
        {QPalette::ButtonText, INK_2, "#c7cedd"},
        {QPalette::BrightText, "#ffffff", "#ffffff"},
        {QPalette::ToolTipBase, "#ffffff", "#1d2129"},
        {QPalette::ToolTipText, INK, "#d4d4d4"},
        {QPalette::Highlight, BRAND, BRAND},
        {QPalette::HighlightedText, "#ffffff", "#ffffff"},
        {QPalette::Link, BRAND, BRAND_2},
    };
    const QPalette light = build_palette("light");
    const QPalette dark = build_palette("dark");
    for (const RoleCase& c : cases) {
        // Active and Inactive groups must match, so a window does not change colour when it loses
        // focus.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(light.color(group, c.role), QColor(c.light)) << c.role;
            EXPECT_EQ(dark.color(group, c.role), QColor(c.dark)) << c.role;
        }
    }
    // An unknown theme name builds the light palette.
    EXPECT_EQ(build_palette("other").color(QPalette::Window), QColor("#eef2f8"));
    EXPECT_EQ(LIGHT_PALETTE.value("text"), INK);
    EXPECT_EQ(PALETTES.value("dark"), DARK_PALETTE);
}

TEST(BuildPalette, DisabledColourGoesToPlaceholderAndDisabledTexts)
{
    // The muted colour of each theme.
    const std::pair<const char*, const char*> themes[] = {{"light", INK_3}, {"dark", "#6b7689"}};
    for (const auto& [theme, muted] : themes) {
        const QPalette palette = build_palette(theme);
        // Placeholder text uses the muted colour in every group, the Disabled group included.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            EXPECT_EQ(palette.color(group, QPalette::PlaceholderText), QColor(muted)) << theme;
        }
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            EXPECT_EQ(palette.color(QPalette::Disabled, role), QColor(muted)) << theme << " " << role;
            // In the Active group the same roles keep their normal colour, so the muted colour
            // marks only the disabled state.
            EXPECT_NE(palette.color(QPalette::Active, role), QColor(muted)) << theme << " " << role;
        }
    }
}

TEST(TokenColors, SameInBothThemesAndAFreshCopy)
{
    const QMap<QString, QString> dark = token_colors();
    // Calling with no argument and calling with "light" give the same map as the dark call.
    EXPECT_EQ(token_colors("light"), dark);
    EXPECT_EQ(dark.value("keyword"), "#5aa3f0");
    EXPECT_EQ(dark.value("function"), dark.value("builtin"));
    EXPECT_EQ(dark.value("current_line"), ED_LINE);
    EXPECT_EQ(dark.value("gutter_bg"), ED_GUT);
    EXPECT_EQ(dark.value("gutter_fg"), ED_DIM);
    // Eleven entries in all, so no token is added or dropped unnoticed.
    EXPECT_EQ(dark.size(), 11);

    // The returned map is a copy: editing it changes neither later calls nor EDITOR_TOKENS.
    QMap<QString, QString> changed = token_colors("dark");
    changed["keyword"] = "#000000";
    changed.remove("string");
    EXPECT_EQ(token_colors("dark"), dark);
    EXPECT_EQ(EDITOR_TOKENS.value("keyword"), "#5aa3f0");
    EXPECT_TRUE(EDITOR_TOKENS.contains("string"));
}

} // namespace
} // namespace tavelo
