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

#include <cmath>
#include <deque>
#include <memory>
#include <ostream>

using namespace tavelo;

// Readable failure messages for labels.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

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

// Where the canvas draws the grid row of a value of the first series.
double grid_y(double value, const ValueWindow& window)
{
    return TOP + (1 - (value - window.low) / (window.high - window.low)) * PLOT_H;
}

// A grid row crosses x at y (antialiased over the one or two pixel rows it touches).
bool grid_row(const QImage& image, int x, double y)
{
    const int row = static_cast<int>(std::floor(y));
    return lit(image, x, row) || lit(image, x, row + 1) || lit(image, x, row - 1);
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
    // A lone value sits 0.12/1.24 of the plot height above the bottom of its window (24.44 to 25.68).
    const double y = TOP + (1 - 0.12 / 1.24) * PLOT_H;
    EXPECT_EQ(at(canvas, LEFT, static_cast<int>(y)), QColor(PLOT_COLORS[0]));
    // The grid rows lie at the round values 24.6 ... 25.6; between them nothing is filled.
    EXPECT_EQ(scale_labels({24.56}), (QStringList{"25.6", "25.4", "25.2", "25.0", "24.8", "24.6"}));
    const ValueWindow window = value_window({24.56});
    for (double value : {24.6, 25.0, 25.6}) {
        EXPECT_TRUE(grid_row(canvas, 300, grid_y(value, window))) << value;
    }
    const int row_24_6 = static_cast<int>(grid_y(24.6, window));
    const int row_24_8 = static_cast<int>(grid_y(24.8, window));
    EXPECT_EQ(at(canvas, 300, (row_24_6 + row_24_8) / 2), BACKGROUND);
    EXPECT_EQ(marked(canvas, QRect(LEFT + 10, row_24_8 + 3, 400, row_24_6 - row_24_8 - 5)), 0);
    EXPECT_EQ(marked(canvas, QRect(LEFT + 10, row_24_6 + 3, 400, BASELINE - row_24_6 - 3)), 0);

    EXPECT_EQ(cards()[0]->caption(), "t");
    EXPECT_EQ(cards()[0]->value(), "24.6");
}

TEST_F(PlotWidgets, TwoSeriesGridFillAndDots)
{
    _buffer.feed(u"a: 0 b: 10\na: 10 b: 0\n");
    const QImage canvas = render_canvas();
    const int right = canvas.width() - PlotCanvas::RIGHT_PX;

    // Grid rows at the round values of the first series (0, 2, ... 10) where no line passes; between
    // them the background.
    const ValueWindow window = value_window({0, 10});
    EXPECT_TRUE(grid_row(canvas, 300, grid_y(10, window)));
    EXPECT_TRUE(grid_row(canvas, 300, grid_y(8, window)));
    EXPECT_EQ(at(canvas, 300, static_cast<int>((grid_y(10, window) + grid_y(8, window)) / 2)), BACKGROUND);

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

TEST(PlotScale, LabelsAreRoundValuesThatReadDifferently)
{
    struct Case
    {
        std::deque<double> first_series;
        QStringList labels; // top to bottom
    };
    // Ranges that used to read "15 15 14 14 14", "3 3 2 2 2" or "25 25": the labels are the round
    // values inside the series' window, with the decimals their step needs.
    const Case cases[] = {
        {{14, 15}, {"15.0", "14.8", "14.6", "14.4", "14.2", "14.0"}},
        {{14.1, 14.9}, {"14.8", "14.6", "14.4", "14.2"}},
        {{2, 3}, {"3.0", "2.8", "2.6", "2.4", "2.2", "2.0"}},
        {{24.9, 25.3, 25.1}, {"25.3", "25.2", "25.1", "25.0", "24.9"}},
        {{2.5, 4.5}, {"4.5", "4.0", "3.5", "3.0", "2.5"}},
        {{0, 1}, {"1.0", "0.8", "0.6", "0.4", "0.2", "0.0"}},
        {{0, 0.1}, {"0.10", "0.08", "0.06", "0.04", "0.02", "0.00"}},
        {{5, 5}, {"6.0", "5.8", "5.6", "5.4", "5.2", "5.0"}},
        {{-0.4, 0.4, 0.0}, {"0.4", "0.2", "0.0", "-0.2", "-0.4"}},
        {{-200, 1000}, {"1000", "750", "500", "250", "0", "-250"}},
        {{1000000.001, 1000000.003},
         {"1000000.0030", "1000000.0025", "1000000.0020", "1000000.0015", "1000000.0010"}},
        {{1e12, 3e12}, {"3e+12", "2.5e+12", "2e+12", "1.5e+12", "1e+12"}},
        {{0.000012, 0.000018}, {"0.000018", "0.000016", "0.000014", "0.000012"}},
        {{0.0000012, 0.0000018}, {"1.8e-06", "1.6e-06", "1.4e-06", "1.2e-06"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_labels(c.first_series), c.labels) << c.first_series.front();
    }
    EXPECT_TRUE(scale_labels({}).isEmpty());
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

TEST_F(PlotWidgets, ClearButtonAsksForClearing)
{
    _buffer.feed(u"a: 1\n");
    render_canvas();
    QToolButton* clear = button("btn.clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear");
    QSignalSpy asked(_dock.get(), &DockPlotter::clearRequested);
    QSignalSpy exported(_dock.get(), &DockPlotter::exportRequested);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(exported.count(), 0);
    // The widget only asks: the buffer is the window's to clear.
    EXPECT_EQ(_buffer.names(), QStringList{"a"});
}

TEST_F(PlotWidgets, ButtonRowFitsTheColumnInBothLanguages)
{
    for (const char* language : {"ru", "en"}) {
        set_language(language);
        render_canvas();
        for (const char* key : {"btn.pause", "btn.export", "btn.clear"}) {
            QToolButton* b = button(key);
            ASSERT_NE(b, nullptr) << key;
            // Wholly inside the column at the dock's right edge, at its full width.
            const QRect in_dock(b->mapTo(_dock.get(), QPoint(0, 0)), b->size());
            EXPECT_LE(in_dock.right(), DOCK_W - 1) << language << ' ' << key;
            EXPECT_GE(b->width(), b->sizeHint().width()) << language << ' ' << key;
        }
    }
}

TEST_F(PlotWidgets, LineIsBrokenWhereANewRunBegins)
{
    // Two runs of the same rising program: 0, 10, then 0, 10 again. Joined, the line would fall from
    // the second point to the third through the middle of the plot.
    _buffer.feed(u"a: 0\na: 10\n");
    _buffer.start_run();
    _buffer.feed(u"a: 0\na: 10\n");
    const QImage canvas = render_canvas();
    const int right = canvas.width() - PlotCanvas::RIGHT_PX;
    const double width = right - LEFT;
    const ValueWindow window = value_window({0, 10});
    const int middle_y = static_cast<int>(grid_y(5, window)) + 4; // clear of the grid row at 4 and 6
    // Halfway between the second and the third point: nothing drawn, not even the fill.
    EXPECT_EQ(at(canvas, LEFT + static_cast<int>(width / 2), middle_y), BACKGROUND);
    // Halfway along each run's own rising line: the line is there.
    for (double from : {0.0, 2.0 / 3}) {
        const int x = LEFT + static_cast<int>(width * (from + 1.0 / 6));
        int hits = 0;
        for (int y = middle_y - 8; y <= middle_y + 8; ++y) {
            hits += at(canvas, x, y) == QColor(PLOT_COLORS[0]) ? 1 : 0;
        }
        EXPECT_GT(hits, 0) << from;
    }
}

TEST_F(PlotWidgets, TextsFollowTheLanguageAtBuildTime)
{
    set_language("ru");
    render_canvas();
    EXPECT_NE(button("btn.pause"), nullptr);
    EXPECT_EQ(button("btn.pause")->text(), QString::fromUtf8("Пауза"));
    EXPECT_EQ(cards()[0]->caption(), QString::fromUtf8("Нет данных"));
    // A later switch leaves the built widgets as they are; the window rebuilds them.
    set_language("en");
    _dock->refresh();
    EXPECT_EQ(cards()[0]->caption(), QString::fromUtf8("Нет данных"));
}
