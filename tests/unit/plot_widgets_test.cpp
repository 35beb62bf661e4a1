#include "base/i18n.h"
#include "core/plot/plot_buffer.h"
#include "ui/plotter.h"
#include "ui/theme.h"

#include <QColor>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace tavelo;

namespace {

// The dock is sized so that the canvas is 540 x 228: a plot area of 494 x 200 whose grid rows fall
// on whole pixels (10, 60, 110, 160, 210).
constexpr int DOCK_W = 800;
constexpr int DOCK_H = 250;
constexpr int PLOT_H = 200;
constexpr int TOP = PlotCanvas::TOP_PX;
constexpr int LEFT = PlotCanvas::LEFT_PX;
constexpr int BASELINE = TOP + PLOT_H;

const QColor BACKGROUND(CON_BG);

class PlotWidgets : public ::testing::Test
{
protected:
    void SetUp() override { set_language("en"); }

    // Builds the dock over the buffer, refreshes it and returns the canvas as the user sees it.
    QImage render_canvas()
    {
        _dock = std::make_unique<DockPlotter>(_buffer);
        _dock->resize(DOCK_W, DOCK_H);
        _dock->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(_dock.get()));
        _dock->refresh();
        const QImage whole = _dock->grab().toImage();
        const auto* canvas = _dock->findChild<PlotCanvas*>();
        EXPECT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->size(), QSize(540, TOP + PLOT_H + PlotCanvas::BOTTOM_PX));
        return whole.copy(canvas->geometry());
    }

    QList<StatCard*> cards() const { return _dock->findChildren<StatCard*>(); }

    QToolButton* button(const QString& key) const
    {
        for (QToolButton* b : _dock->findChildren<QToolButton*>()) {
            if (b->text() == tavelo::tr(key)) {
                return b;
            }
        }
        return nullptr;
    }

    PlotBuffer _buffer;
    std::unique_ptr<DockPlotter> _dock;
};

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Brighter than the background: something light (grid, text) was drawn there.
bool lit(const QImage& image, int x, int y)
{
    return at(image, x, y).lightness() > BACKGROUND.lightness();
}

// Pixels differing from the background inside a rectangle.
int marked(const QImage& image, const QRect& rect)
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            count += at(image, x, y) != BACKGROUND ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST_F(PlotWidgets, EmptyBufferShowsOnlyTheHint)
{
    const QImage canvas = render_canvas();
    const int w = canvas.width();
    // The hint, centred...
    EXPECT_GT(marked(canvas, QRect(10, 60, w - 20, 110)), 200);
    // ...and no grid rows, no scale labels.
    for (int y : {TOP - 1, TOP, BASELINE - 1, BASELINE}) {
        EXPECT_EQ(marked(canvas, QRect(0, y, w, 1)), 0) << y;
    }
    EXPECT_EQ(marked(canvas, QRect(0, 0, LEFT, 30)), 0);

    EXPECT_EQ(cards()[0]->caption(), "No data");
    EXPECT_EQ(cards()[0]->value(), "\u2014");
    EXPECT_EQ(cards()[1]->caption(), "\u2014");
    EXPECT_EQ(cards()[1]->value(), "\u2014");
    EXPECT_EQ(_dock->findChild<Legend*>()->text(), "\u2014");
}

TEST_F(PlotWidgets, OneValueIsADotAtTheLeftMarginWithoutFill)
{
    _buffer.feed(u"t: 24.56\n");
    const QImage canvas = render_canvas();
    // A lone value sits 0.12/1.24 of the plot height above the bottom grid line.
    const double y = TOP + (1 - 0.12 / 1.24) * PLOT_H;
    EXPECT_EQ(at(canvas, LEFT, static_cast<int>(y)), QColor(PLOT_COLORS[0]));
    // The grid is drawn; nothing is filled under the dot or beside it.
    EXPECT_TRUE(lit(canvas, 300, TOP) || lit(canvas, 300, TOP - 1));
    EXPECT_EQ(at(canvas, 300, TOP + 25), BACKGROUND);
    EXPECT_EQ(marked(canvas, QRect(LEFT + 10, 170, 400, 30)), 0);

    EXPECT_EQ(cards()[0]->caption(), "t");
    EXPECT_EQ(cards()[0]->value(), "24.6");
}

TEST_F(PlotWidgets, TwoSeriesGridFillAndDots)
{
    _buffer.feed(u"a: 0 b: 10\na: 10 b: 0\n");
    const QImage canvas = render_canvas();
    const int right = canvas.width() - PlotCanvas::RIGHT_PX;

    // Grid rows where no line passes; between them the background.
    for (int g = 0; g < 2; ++g) {
        const int y = TOP + g * PLOT_H / 4;
        EXPECT_TRUE(lit(canvas, 300, y) || lit(canvas, 300, y - 1)) << y;
    }
    EXPECT_EQ(at(canvas, 300, TOP + 25), BACKGROUND);

    // Under the first series' rising line the fill fades from the top towards the baseline; above
    // the line there is none.
    const int x = 500;
    const int red_high = at(canvas, x, 50).red();
    const int red_mid = at(canvas, x, 120).red();
    const int red_low = at(canvas, x, 200).red();
    EXPECT_GT(red_high, red_mid);
    EXPECT_GT(red_mid, red_low);
    EXPECT_GT(red_high, BACKGROUND.red() + 20);
    EXPECT_LE(at(canvas, x, BASELINE - 3).red(), BACKGROUND.red() + 2);
    EXPECT_EQ(at(canvas, x, 25), BACKGROUND);

    // The second series is not filled: under its falling line and above the first one, background.
    EXPECT_EQ(at(canvas, 60, 120), BACKGROUND);

    // The newest points: a at its top (12 % of its span below the plot's top edge), b at its bottom.
    const double top_y = TOP + 0.12 / 1.24 * PLOT_H;
    const double bottom_y = TOP + (1 - 0.12 / 1.24) * PLOT_H;
    EXPECT_EQ(at(canvas, right, static_cast<int>(top_y)), QColor(PLOT_COLORS[0]));
    EXPECT_EQ(at(canvas, right, static_cast<int>(bottom_y)), QColor(PLOT_COLORS[1]));

    EXPECT_EQ(cards()[0]->caption(), "a");
    EXPECT_EQ(cards()[0]->value(), "10.0");
    EXPECT_EQ(cards()[1]->caption(), "b");
    EXPECT_EQ(cards()[1]->value(), "0.0");
}

TEST_F(PlotWidgets, FifthSeriesTakesTheFirstColourInChartAndLegend)
{
    // Each series ends at a different fraction of its range, so the newest-point dots stand apart.
    _buffer.feed(u"s1: 0 s2: 0 s3: 0 s4: 0 s5: 0\n");
    _buffer.feed(u"s1: 1 s2: 1 s3: 1 s4: 1 s5: 1\n");
    _buffer.feed(u"s1: 0.1 s2: 0.3 s3: 0.5 s4: 0.7 s5: 0.9\n");
    const QImage canvas = render_canvas();
    const int right = canvas.width() - PlotCanvas::RIGHT_PX;
    const double fractions[] = {0.1, 0.3, 0.5, 0.7, 0.9};
    for (int k = 0; k < 5; ++k) {
        const double y = TOP + (1 - (fractions[k] + 0.12) / 1.24) * PLOT_H;
        EXPECT_EQ(at(canvas, right, static_cast<int>(y)), QColor(PLOT_COLORS[k % 4])) << k;
    }

    const QString legend = _dock->findChild<Legend*>()->text();
    EXPECT_EQ(legend.count(PLOT_COLORS[0]), 2);
    EXPECT_EQ(legend.count(PLOT_COLORS[3]), 1);
    EXPECT_EQ(legend.count("\u25a0"), 5);
    EXPECT_EQ(legend.count("&nbsp;&nbsp;"), 4);
    EXPECT_TRUE(legend.contains("</span> s5</span>"));
    // Only the first two series have cards.
    EXPECT_EQ(cards()[0]->caption(), "s1");
    EXPECT_EQ(cards()[1]->caption(), "s2");
}

TEST_F(PlotWidgets, CardsRoundToOneDecimalAndKeepTheSecondWhenItGoes)
{
    _buffer.feed(u"a: -0.04 b: 24.56\n");
    render_canvas();
    EXPECT_EQ(cards()[0]->value(), "-0.0");
    EXPECT_EQ(cards()[1]->value(), "24.6");

    _buffer.clear();
    _buffer.feed(u"c: 0.25\n");
    _dock->refresh();
    EXPECT_EQ(cards()[0]->caption(), "c");
    EXPECT_EQ(cards()[0]->value(), "0.2"); // ties go to the even neighbour of the binary value
    EXPECT_EQ(cards()[1]->caption(), "b");
    EXPECT_EQ(cards()[1]->value(), "24.6");

    _buffer.clear();
    _dock->refresh();
    EXPECT_EQ(cards()[0]->caption(), "No data");
    EXPECT_EQ(cards()[1]->caption(), "\u2014");
}

TEST(PlotScale, LabelsFromTheFirstSeries)
{
    EXPECT_EQ(scale_labels({0, 1}), (QStringList{"1", "1", "0", "0", "0"}));
    EXPECT_EQ(scale_labels({5, 5}), (QStringList{"6", "6", "6", "5", "5"}));
    EXPECT_EQ(scale_labels({2.5, 4.5}), (QStringList{"4", "4", "4", "3", "2"}));
    EXPECT_EQ(scale_labels({-0.4, 0.4, 0.0}), (QStringList{"0", "0", "0", "0", "0"}));
    EXPECT_EQ(scale_labels({-200, 1000}), (QStringList{"1000", "700", "400", "100", "-200"}));
}

TEST_F(PlotWidgets, PauseTogglesTextAndSignals)
{
    render_canvas();
    QToolButton* pause = button("btn.pause");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->text(), "Pause");
    QSignalSpy toggled(_dock.get(), &DockPlotter::pauseToggled);

    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Resume");
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "Pause");
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_EQ(toggled[0][0].toBool(), true);
    EXPECT_EQ(toggled[1][0].toBool(), false);

    // set_paused signals only a change of state.
    _dock->set_paused(true);
    EXPECT_EQ(pause->text(), "Resume");
    _dock->set_paused(true);
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled[2][0].toBool(), true);
    _dock->set_paused(false);
    EXPECT_EQ(pause->text(), "Pause");
    EXPECT_EQ(toggled.count(), 4);
}

TEST_F(PlotWidgets, ExportButtonAsksForExport)
{
    render_canvas();
    QToolButton* export_button = button("btn.export");
    ASSERT_NE(export_button, nullptr);
    EXPECT_EQ(export_button->text(), "Export CSV");
    QSignalSpy toggled(_dock.get(), &DockPlotter::pauseToggled);
    QSignalSpy asked(_dock.get(), &DockPlotter::exportRequested);
    QTest::mouseClick(export_button, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(toggled.count(), 0);
}

TEST_F(PlotWidgets, TextsFollowTheLanguageInPlace)
{
    set_language("ru");
    render_canvas();
    EXPECT_NE(button("btn.pause"), nullptr);
    EXPECT_EQ(button("btn.pause")->text(), QString::fromUtf8("Пауза"));
    EXPECT_EQ(cards()[0]->caption(), QString::fromUtf8("Нет данных"));
    // A later switch re-words the built widgets; a paused chart offers Resume.
    _dock->set_paused(true);
    set_language("en");
    EXPECT_EQ(cards()[0]->caption(), QStringLiteral("No data"));
    ASSERT_NE(button("btn.resume"), nullptr);
    EXPECT_EQ(button("btn.resume")->text(), QStringLiteral("Resume"));
    EXPECT_NE(button("btn.export"), nullptr);
}
