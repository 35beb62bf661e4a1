// What the theme looks like on rendered widgets: the arrows of combo and spin boxes, the rows of a
// combo box's open list, and dialog buttons without clip-art icons, in both themes.
#include "ui/app_style.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QProxyStyle>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo {
namespace {

// The field's text colour in each theme: the arrows are drawn in it.
struct ThemeCase
{
    const char* theme;
    const char* ink;
    const char* field_bg;
    const char* popup_bg;
    double tint_alpha;
    const char* selected_text;
};
const ThemeCase THEME_CASES[] = {
    {"light", "#16203a", "#ffffff", "#ffffff", 0.12, "#2563eb"},
    {"dark", "#d4d4d4", "#14171f", "#1d2129", 0.30, "#ffffff"},
};

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Pixels of `rect` (logical coordinates of the widget) nearer to `ink` than to `background`: the
// strokes of a drawing, antialiased edges included.
int ink_pixels(const QImage& image, const QRect& rect, const QColor& ink, const QColor& background)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect device(QPoint(qRound(rect.left() * ratio), qRound(rect.top() * ratio)),
                       QSize(qRound(rect.width() * ratio), qRound(rect.height() * ratio)));
    int count = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        for (int x = device.left(); x <= device.right(); ++x) {
            if (image.valid(x, y) &&
                distance(image.pixelColor(x, y), ink) < distance(image.pixelColor(x, y), background)) {
                ++count;
            }
        }
    }
    return count;
}

// Pixels of `rect` (logical coordinates of the widget) whose colour is close to `color`.
int pixels_near(const QImage& image, const QRect& rect, const QColor& color, int tolerance = 40)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect device(QPoint(qRound(rect.left() * ratio), qRound(rect.top() * ratio)),
                       QSize(qRound(rect.width() * ratio), qRound(rect.height() * ratio)));
    int count = 0;
    for (int y = device.top(); y <= device.bottom(); ++y) {
        for (int x = device.left(); x <= device.right(); ++x) {
            if (image.valid(x, y) && near(image.pixelColor(x, y), color, tolerance)) {
                ++count;
            }
        }
    }
    return count;
}

QColor blend(const QColor& over, double alpha, const QColor& under)
{
    return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                            over.greenF() * alpha + under.greenF() * (1 - alpha),
                            over.blueF() * alpha + under.blueF() * (1 - alpha));
}

void PrintTo(const ThemeCase& c, std::ostream* out)
{
    *out << c.theme;
}

class ThemeRender : public ::testing::TestWithParam<ThemeCase>
{
protected:
    void SetUp() override { apply_theme(qApp, GetParam().theme); }
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST_P(ThemeRender, ComboBoxShowsItsDropDownArrowInTheInkColour)
{
    QComboBox combo;
    combo.addItems({"Русский", "English"});
    combo.resize(200, 34);
    combo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
    const QImage image = combo.grab().toImage();

    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.subControls = QStyle::SC_All;
    const QRect arrow_area =
        combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo);
    ASSERT_TRUE(arrow_area.isValid());
    // The caret's two strokes, not a stray pixel of the frame.
    EXPECT_GE(ink_pixels(image, arrow_area, QColor(GetParam().ink), QColor(GetParam().field_bg)), 8)
        << GetParam().theme;
}

TEST_P(ThemeRender, SpinBoxShowsBothArrowsInTheInkColour)
{
    QSpinBox spin;
    spin.setRange(8, 32);
    spin.setValue(12);
    spin.resize(120, 34);
    spin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spin));
    const QImage image = spin.grab().toImage();

    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_All;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    for (const QStyle::SubControl part : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        const QRect button = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, part, &spin);
        ASSERT_TRUE(button.isValid()) << part;
        // The middle of the button: without the arrow rules Fusion leaves lines along its edges there.
        const QRect middle = button.adjusted(button.width() / 4, button.height() / 4, -button.width() / 4,
                                             -button.height() / 4);
        EXPECT_GE(ink_pixels(image, middle, QColor(GetParam().ink), QColor(GetParam().field_bg)), 6)
            << GetParam().theme << " " << part;
    }
}

TEST_P(ThemeRender, OpenComboListTintsTheSelectedRowAsTheSheetSays)
{
    QComboBox combo;
    combo.addItems({"Светлая", "Тёмная", "Третья"});
    combo.setCurrentIndex(1);
    combo.resize(200, 34);
    combo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
    const QImage image = list->viewport()->grab().toImage();
    combo.hidePopup();

    const QRect row = list->visualRect(list->model()->index(1, 0));
    ASSERT_TRUE(row.isValid());
    // The row's right part holds no text: there the tint alone shows, not Fusion's solid highlight.
    const QRect background(row.right() - 20, row.center().y() - 2, 10, 4);
    const QColor tint = blend(QColor(BRAND), GetParam().tint_alpha, QColor(GetParam().popup_bg));
    EXPECT_EQ(pixels_near(image, background, tint, 6),
              background.width() * background.height() *
                  int(image.devicePixelRatio() * image.devicePixelRatio()))
        << GetParam().theme << " got " << image.pixelColor(background.center()).name().toStdString();
    // Its text is drawn in the selected colour of the sheet.
    EXPECT_GE(pixels_near(image, row, QColor(GetParam().selected_text), 60), 10) << GetParam().theme;
    // An unselected row keeps the list's own background.
    const QRect other = list->visualRect(list->model()->index(2, 0));
    const QRect other_background(other.right() - 20, other.center().y() - 2, 10, 4);
    EXPECT_GT(pixels_near(image, other_background, QColor(GetParam().popup_bg), 6), 0) << GetParam().theme;
}

// A platform whose look puts icons on dialog buttons, as a desktop without its own theme does.
class IconButtonsStyle : public QProxyStyle
{
public:
    IconButtonsStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        return hint == SH_DialogButtonBox_ButtonsHaveIcons
                   ? 1
                   : QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

bool any_button_icon(QStyle* style)
{
    QDialogButtonBox buttons;
    buttons.setStyle(style);
    buttons.setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    bool found = false;
    for (QAbstractButton* button : buttons.buttons()) {
        found = found || !button->icon().isNull();
    }
    return found;
}

TEST_P(ThemeRender, DialogButtonsCarryNoIconsAndKeepTheThemeLook)
{
    // The check sees icons where a style asks for them.
    IconButtonsStyle with_icons;
    ASSERT_TRUE(any_button_icon(&with_icons));
    AppStyle app_style(new IconButtonsStyle);
    EXPECT_FALSE(any_button_icon(&app_style)) << GetParam().theme;
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);

    // The sheet still draws the application's buttons: the theme's minimum width holds.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&buttons));
    EXPECT_TRUE(buttons.button(QDialogButtonBox::Ok)->icon().isNull());
    EXPECT_GE(buttons.button(QDialogButtonBox::Cancel)->width(), 84);
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeRender, ::testing::ValuesIn(THEME_CASES),
                         [](const ::testing::TestParamInfo<ThemeCase>& info) {
                             return std::string(info.param.theme);
                         });

} // namespace
} // namespace tavelo
