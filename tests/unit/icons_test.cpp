/*
 * Checks the icon module by pinning the exact SVG text that icon_svg builds for line and filled
 * icons, including how the stroke width is printed and that a hostile colour stays inside its
 * attribute. It then draws icons through pixmap and icon and probes single pixels for size, device
 * pixel ratio, round caps and missing outlines. image_of and opaque_pixels turn a pixmap into
 * ARGB32 and count its drawn pixels. text_box finds the bright, opaque text on the element badge
 * so that the badge's number and symbol can be located and compared.
 */
#include "ui/icons.h"

#include <QImage>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace tavelo {
namespace {

QImage image_of(const QPixmap& pm)
{
    // Converting to ARGB32 gives every image the same pixel layout, so qAlpha and pixel() read
    // alpha the same way whatever format the pixmap was drawn in.
    return pm.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Any alpha above zero counts, so anti-aliased edge pixels count as drawn; a fully transparent
// image gives 0.
int opaque_pixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

// The whole document is compared byte for byte: the viewBox, stroke colour, width, caps and joins
// go on the svg root and the icon's shapes follow. The gear call passes no stroke width and still
// gets 1.8, so this test relies on 1.8 being the default.
TEST(IconSvg, LineIconDocument)
{
    EXPECT_EQ(
        icon_svg("plus", "#ffffff", 1.8),
        QByteArray(
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#ffffff" )"
            R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
            R"(<path d="M12 5v14M5 12h14"/></svg>)"));
    EXPECT_EQ(
        icon_svg("gear", "#46546e"),
        QByteArray(
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#46546e" )"
            R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)"
            R"(<circle cx="12" cy="12" r="3.2"/><path d="M12 3v2.5M12 18.5V21M4.5 7l2.2 1.3M17.3 15.7L19.5 )"
            R"(17M4.5 17l2.2-1.3M17.3 8.3L19.5 7"/></svg>)"));
}

// A filled icon puts fill and stroke="none" on each shape instead of on the root, so the stroke
// width argument has no effect: 1.8 and 4.0 give identical bytes.
TEST(IconSvg, FilledIconDocumentPaintsEveryShapeAndIgnoresTheStroke)
{
    const QByteArray stop =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
        R"(<rect fill="#e0294a" stroke="none" x="6.5" y="6.5" width="11" height="11" rx="2.2"/></svg>)";
    EXPECT_EQ(icon_svg("stop", "#e0294a", 1.8), stop);
    EXPECT_EQ(icon_svg("stop", "#e0294a", 4.0), stop);
    EXPECT_EQ(icon_svg("play", "#ffffff"),
              QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                         R"(<path fill="#ffffff" stroke="none" d="M7 5l11 7-11 7z"/></svg>)"));
}

// The width is printed as the shortest decimal that reads back as the same double: 2.0 prints as
// 2, while 0.1 + 0.2, which is not exactly 0.3 in binary, needs seventeen significant digits.
TEST(IconSvg, StrokeWidthIsTheShortestRoundTripText)
{
    const std::pair<double, const char*> cases[] = {
        {1.8, R"(stroke-width="1.8")"},
        {2.0, R"(stroke-width="2")"},
        {1.25, R"(stroke-width="1.25")"},
        {0.1 + 0.2, R"(stroke-width="0.30000000000000004")"},
    };
    for (const auto& [stroke, text] : cases) {
        EXPECT_TRUE(icon_svg("caret", "#000000", stroke).contains(text)) << text;
    }
}

// The colour tries to close the stroke attribute and open a circle; escaping must keep it as
// attribute text, so the parse ends without error and finds exactly two start elements.
TEST(IconSvg, ColourCannotBreakOutOfItsAttribute)
{
    const QByteArray svg = icon_svg("plus", R"(red"/><circle r="9)");
    QXmlStreamReader reader(svg);
    int elements = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            ++elements;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(elements, 2); // svg and its one path
}

// Every name from icon_names must parse as SVG and, drawn at 16 logical pixels (32 device pixels),
// cover more than 20 pixels, which rules out an empty or off-canvas drawing. bolt and flash give
// the same document.
TEST(IconSvg, EveryIconOfTheTableIsAValidDrawing)
{
    const QStringList names = icon_names();
    EXPECT_EQ(names.size(), 23);
    for (const QString& name : names) {
        EXPECT_TRUE(QSvgRenderer(icon_svg(name, "#000000")).isValid()) << name.toStdString();
        EXPECT_GT(opaque_pixels(image_of(pixmap(name, "#000000", 16))), 20) << name.toStdString();
    }
    EXPECT_EQ(icon_svg("bolt", "#123456"), icon_svg("flash", "#123456"));
}

// The pixmap holds twice the logical size in device pixels with a ratio of 2.0, so it draws at the
// logical size on a dense screen; pixmap("gear") with no other arguments is 36x36, which is a
// default size of 18.
TEST(IconPixmap, DrawnAtTwiceTheLogicalSize)
{
    for (int size : {14, 15, 16, 18}) {
        const QPixmap pm = pixmap("refresh", INK_3, size);
        EXPECT_EQ(pm.size(), QSize(size * 2, size * 2)) << size;
        EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), 2.0) << size;
    }
    EXPECT_EQ(pixmap("gear").size(), QSize(36, 36));

    // The QIcon route gives the same doubling when asked for 16x16 at ratio 2.
    const QIcon ic = icon("cloud", INK_3, 16);
    const QPixmap from_icon = ic.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(from_icon.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(from_icon.devicePixelRatio(), 2.0);
}

TEST(IconPixmap, PlusIsAWhiteCrossWithRoundEndsOnTransparency)
{
    // At size 15 the 24-unit viewBox maps onto 30 pixels, so one grid unit is 1.25 pixels; the
    // probes below use that scale.
    const QImage image = image_of(pixmap("plus", "#ffffff", 15));
    ASSERT_EQ(image.size(), QSize(30, 30));
    for (QPoint corner : {QPoint(0, 0), QPoint(29, 0), QPoint(0, 29), QPoint(29, 29)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
    }
    // Between the arms stays clear.
    EXPECT_EQ(qAlpha(image.pixel(9, 9)), 0);
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);
    // The centre is solid white.
    const QColor centre = image.pixelColor(15, 15);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(centre.rgb(), QColor("#ffffff").rgb());
    // Grid units are 1.25 pixels: the vertical arm ends at y = 5 (pixel 6.25); a round cap covers
    // pixel row 5, a butt end would leave it clear. Row 3 is beyond any cap.
    EXPECT_GT(qAlpha(image.pixel(15, 5)), 0);
    EXPECT_EQ(qAlpha(image.pixel(15, 3)), 0);
    // The horizontal arm ends at x = 5 in the same way, so column 5 shows the round cap and column
    // 3 stays clear.
    EXPECT_GT(qAlpha(image.pixel(5, 15)), 0);
    EXPECT_EQ(qAlpha(image.pixel(3, 15)), 0);
}

TEST(IconPixmap, FilledPlayHasNoOutline)
{
    // At size 24 the image is 48 pixels, two per grid unit; stroke widths 1 and 6 must give
    // identical images because a filled shape has stroke none.
    const QImage thin = image_of(pixmap("play", "#ff0000", 24, 1.0));
    const QImage thick = image_of(pixmap("play", "#ff0000", 24, 6.0));
    EXPECT_EQ(thin, thick);
    // The triangle's left edge is at x = 7 (pixel 14): an outline of any width would colour pixel 10.
    EXPECT_EQ(qAlpha(thick.pixel(10, 24)), 0);
    // Pixel (20, 24) is grid point (10, 12), which lies inside the triangle with corners (7, 5),
    // (18, 12) and (7, 19), so it must be the fill colour at full alpha.
    const QColor inside = thick.pixelColor(20, 24);
    EXPECT_EQ(inside.alpha(), 255);
    EXPECT_EQ(inside.rgb(), QColor("#ff0000").rgb());
}

// An unknown name gives an empty SVG, yet pixmap still returns a 32x32 pixmap at ratio 2 with
// nothing drawn, and icon returns a non-null QIcon, so callers need no check on the name.
TEST(IconPixmap, UnknownNameIsATransparentSquareOfTheRequestedSize)
{
    EXPECT_TRUE(icon_svg("nope", "#000000").isEmpty());
    const QPixmap pm = pixmap("nope", "#000000", 16);
    EXPECT_EQ(pm.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), 2.0);
    EXPECT_EQ(opaque_pixels(image_of(pm)), 0);
    EXPECT_FALSE(icon("nope").isNull());
}

// The badge's white text on its blue tile: bounding box of text pixels within rows [from, to).
QRect text_box(const QImage& image, int from, int to)
{
    // A default QRect is null; uniting it with each matching pixel grows it into their bounding
    // box, so a null result means no text pixel in those rows.
    QRect box;
    for (int y = from; y < to; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The tile is blue, so a red channel above 160 at full alpha picks out the white text
            // and skips the tile and the anti-aliased edges.
            if (qRed(image.pixel(x, y)) > 160 && qAlpha(image.pixel(x, y)) == 255) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST(ElementBadge, SizesAndPixelRatios)
{
    // With no arguments the badge is 30 logical pixels at ratio 3.0, giving 90 device pixels.
    const QPixmap logo = element_pixmap();
    EXPECT_EQ(logo.size(), QSize(90, 90));
    EXPECT_DOUBLE_EQ(logo.devicePixelRatio(), 3.0);

    // element_icon(64) asked for ratio 2 gives 128x128, the same doubling as the line icons.
    const QPixmap window = element_icon(64).pixmap(QSize(64, 64), 2.0);
    EXPECT_EQ(window.size(), QSize(128, 128));
    EXPECT_DOUBLE_EQ(window.devicePixelRatio(), 2.0);

    const QImage image = image_of(logo);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0); // rounded corner
    // Pixel (12, 80) lies on the tile, away from the corners; there blue must exceed red by more
    // than 100.
    const QColor tile = image.pixelColor(12, 80);
    EXPECT_EQ(tile.alpha(), 255);
    EXPECT_GT(tile.blue(), tile.red() + 100);
}

TEST(ElementBadge, NumberSitsTopLeftAndPushesTheSymbolDownAndSmaller)
{
    // Both badges are drawn at 30 logical pixels and ratio 3 (s = 90 pixels), once without and
    // once with the number 7.
    const QImage plain = image_of(element_pixmap("Tv", QString(), 30, 3.0));
    const QImage numbered = image_of(element_pixmap("Tv", "7", 30, 3.0));
    const int s = 90;

    // The number's band (rows 9 to 32) is empty without a number.
    EXPECT_TRUE(text_box(plain, 0, 25).isNull());
    const QRect number = text_box(numbered, 0, 33);
    ASSERT_FALSE(number.isNull());
    // The number may start no further left than 0.14 of the side less one pixel, here int(12.6) -
    // 1 = 11, and must end in the left half, before column 45.
    EXPECT_GE(number.left(), static_cast<int>(0.14 * s) - 1);
    EXPECT_LT(number.right(), s / 2);

    // In the numbered badge, rows from 34 down are searched so the number's pixels stay out of the
    // symbol's box. The symbol is then expected lower on both edges and smaller in both
    // directions.
    const QRect symbol_alone = text_box(plain, 0, s);
    const QRect symbol_below = text_box(numbered, 34, s);
    ASSERT_FALSE(symbol_alone.isNull());
    ASSERT_FALSE(symbol_below.isNull());
    EXPECT_GT(symbol_below.bottom(), symbol_alone.bottom());
    EXPECT_GT(symbol_below.top(), symbol_alone.top());
    EXPECT_LT(symbol_below.height(), symbol_alone.height());
    EXPECT_LT(symbol_below.width(), symbol_alone.width());
}

} // namespace
} // namespace tavelo
