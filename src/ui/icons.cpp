/*
 * Renders the icon table's SVG shapes into pixmaps and icons, paints the application's gradient
 * badge, and decides whether file rows show emoji glyphs or drawn icons. icon_svg finds a name in
 * the table and wraps its shape elements in an svg root that carries the colour and stroke, or
 * paints each path and rect itself for filled shapes. pixmap renders that document with
 * QSvgRenderer at twice the logical size, and icon wraps pixmap. element_pixmap paints the badge
 * directly with QPainter. The glyph check runs at most once per run unless a test override is set,
 * and file_row_prefix and file_row_icon give opposite answers from it, so a row gets either the
 * glyph or the icon.
 */
#include "ui/icons.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tavelo {

namespace {

// One table entry: the name that callers pass, the shape markup, and how the markup is painted.
struct IconShape
{
    std::string_view name;
    std::string_view body; // SVG shape elements in a 24 x 24 view box
    // True: every path and rect gets its own fill and no stroke. False: the svg root carries the
    // stroke attributes and the shapes inherit them.
    bool filled;
};

// clang-format off
constexpr IconShape ICON_TABLE[] = {
    {"chip", R"(<rect x="6" y="6" width="12" height="12" rx="2.2"/><path d="M9.5 9.5h5v5h-5z"/><path d="M9 3v2M15 3v2M9 19v2M15 19v2M3 9h2M3 15h2M19 9h2M19 15h2"/>)", false},
    {"caret", R"(<path d="M6 9l6 6 6-6"/>)", false},
    {"plus", R"(<path d="M12 5v14M5 12h14"/>)", false},
    {"refresh", R"(<path d="M20 11a8 8 0 1 0-.5 4"/><path d="M20 5v6h-6"/>)", false},
    {"play", R"(<path d="M7 5l11 7-11 7z"/>)", true},
    {"stop", R"(<rect x="6.5" y="6.5" width="11" height="11" rx="2.2"/>)", true},
    {"folderOpen", R"(<path d="M3 16l1.7-6.2A1.5 1.5 0 0 1 6.2 8.5H20a1 1 0 0 1 1 1.2L19.4 18a1.5 1.5 0 0 1-1.45 1.1H4.5A1.5 1.5 0 0 1 3 17.6z"/><path d="M4 6a1.5 1.5 0 0 1 1.5-1.5H9l2 2h6.5A1.5 1.5 0 0 1 19 8"/>)", false},
    {"file", R"(<path d="M6 3h7l5 5v13H6z"/><path d="M13 3v5h5"/>)", false},
    {"fileData", R"(<path d="M6 3h7l5 5v13H6z"/><path d="M13 3v5h5"/><path d="M9 13h6M9 16h6"/>)", false},
    {"save", R"(<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>)", false},
    {"open", R"(<path d="M4 7a1.5 1.5 0 0 1 1.5-1.5H9l2 2h6.5A1.5 1.5 0 0 1 19 9v8.5A1.5 1.5 0 0 1 17.5 19h-12A1.5 1.5 0 0 1 4 17.5z"/>)", false},
    {"term", R"(<rect x="3" y="4" width="18" height="16" rx="2.4"/><path d="M7 9l3 3-3 3M13 15h4"/>)", false},
    {"chart", R"(<path d="M4 4v16h16"/><path d="M7 14l3-4 3 3 4-6"/>)", false},
    {"warn", R"(<path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17h.01"/>)", false},
    {"gear", R"(<circle cx="12" cy="12" r="3.2"/><path d="M12 3v2.5M12 18.5V21M4.5 7l2.2 1.3M17.3 15.7L19.5 17M4.5 17l2.2-1.3M17.3 8.3L19.5 7"/>)", false},
    {"bolt", R"(<path d="M13 3 5 13h6l-1 8 8-10h-6z"/>)", true},
    {"plug", R"(<path d="M9 3v6M15 3v6M7 9h10v3a5 5 0 0 1-10 0z M12 17v4"/>)", false},
    {"trash", R"(<path d="M4 7h16M9 7V5h6v2M6 7l1 13h10l1-13"/>)", false},
    {"download", R"(<path d="M12 4v11M7 11l5 5 5-5M5 20h14"/>)", false},
    {"folderPlus", R"(<path d="M4 6a1.5 1.5 0 0 1 1.5-1.5H9l2 2h7.5A1.5 1.5 0 0 1 21 8v9.5A1.5 1.5 0 0 1 19.5 19h-14A1.5 1.5 0 0 1 4 17.5z"/><path d="M12 11v4M10 13h4"/>)", false},
    {"flash", R"(<path d="M13 3 5 13h6l-1 8 8-10h-6z"/>)", true},
    {"package", R"(<path d="M12 3l8 4v10l-8 4-8-4V7z"/><path d="M4 7l8 4 8-4M12 11v10"/>)", false},
    {"cloud", R"(<path d="M7 18a4 4 0 0 1-.5-7.97 5.5 5.5 0 0 1 10.6-1.06A4 4 0 0 1 17 18z"/>)", false},
};
// clang-format on

// Icons are always rendered at this multiple of their logical size.
constexpr int ICON_PIXEL_RATIO = 2;

// Badge design, as fractions of the badge's side in pixels.
constexpr double BADGE_CORNER = 0.28;
// With a number on the badge, the symbol shrinks from 0.52 to 0.46 of the side to leave room for
// it; on a 90 px badge that is 46 px against 41 px after badge_font floors the size.
constexpr double BADGE_SYMBOL_ALONE_PX = 0.52;
constexpr double BADGE_SYMBOL_WITH_NUMBER_PX = 0.46;
constexpr double BADGE_NUMBER_PX = 0.17;
// Alpha out of 255 for the number's white, so the number reads fainter than the symbol.
constexpr int BADGE_NUMBER_ALPHA = 205;
constexpr const char* BADGE_GRADIENT_START = "#4d8bff";
constexpr const char* BADGE_GRADIENT_END = "#2563eb";

// Linear scan comparing the name's UTF-8 bytes with each table name; the first match wins. Null
// for an unknown name, which icon_svg turns into an empty document.
const IconShape* find_icon(const QString& name)
{
    const QByteArray key = name.toUtf8();
    for (const IconShape& shape : ICON_TABLE) {
        if (shape.name == std::string_view(key.constData(), key.size())) {
            return &shape;
        }
    }
    return nullptr;
}

// A string_view carries no terminating zero, so the size is passed explicitly and the bytes are
// copied.
QByteArray to_bytes(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The colour goes into an attribute value: escape it so that no text can change the document.
QByteArray attribute_text(const QString& value)
{
    return value.toHtmlEscaped().toUtf8();
}

// Bold application font. The pixel size is floored and kept at least 1 because setPixelSize needs
// a positive value; on a 90 px badge the number gets floor(0.17 * 90) = 15 px.
QFont badge_font(double pixel_size)
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(pixel_size))));
    return font;
}

} // namespace

QStringList icon_names()
{
    QStringList names;
    for (const IconShape& shape : ICON_TABLE) {
        names.append(QString::fromUtf8(shape.name.data(), static_cast<qsizetype>(shape.name.size())));
    }
    return names;
}

// A line icon's body stays as it is, and the root gets fill none, the escaped colour, the stroke
// width and round caps and joins. A filled icon's root gets no paint attributes; its elements
// carry their own.
QByteArray icon_svg(const QString& name, const QString& color, double stroke, double rotate_deg)
{
    const IconShape* shape = find_icon(name);
    if (shape == nullptr) {
        return {};
    }
    // Escaped once and used in both branches, so a colour holding quotes or angle brackets stays
    // inside its attribute.
    const QByteArray colour = attribute_text(color);
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24")";
    QByteArray body = to_bytes(shape->body);
    if (shape->filled) {
        const QByteArray paint = R"( fill=")" + colour + R"(" stroke="none")";
        // The replacement keeps a trailing space, so "<path d=" becomes "<path fill=\"…\"
        // stroke=\"none\" d=" and the next attribute stays separate.
        body.replace("<path ", "<path" + paint + ' ');
        body.replace("<rect ", "<rect" + paint + ' ');
    } else {
        // Shortest round-trip text, so 1.8 gives "1.8" and 2.0 gives "2". QString::number ignores
        // the locale, so the decimal point is always a dot.
        const QByteArray width = QString::number(stroke, 'g', QLocale::FloatingPointShortest).toUtf8();
        svg += R"( fill="none" stroke=")" + colour + R"(" stroke-width=")" + width +
               R"(" stroke-linecap="round" stroke-linejoin="round")";
    }
    // Rotates about (12, 12), the centre of the 24 x 24 view box. A zero angle adds no group at
    // all.
    if (rotate_deg != 0.0) {
        const QByteArray degrees = QString::number(rotate_deg, 'g', QLocale::FloatingPointShortest).toUtf8();
        body = "<g transform=\"rotate(" + degrees + " 12 12)\">" + body + "</g>";
    }
    // The root tag is closed only here, because the stroke attributes may have been appended to it
    // above.
    svg += '>' + body + "</svg>";
    return svg;
}

// A size of zero or less gives a null pixmap. For size 18 the image is 36 x 36 pixels with ratio
// 2, so it lays out as 18 logical pixels. An unknown name skips rendering and leaves a transparent
// square of that size.
QPixmap pixmap(const QString& name, const QString& color, int size, double stroke)
{
    if (size <= 0) {
        return {};
    }
    const int side_px = size * ICON_PIXEL_RATIO;
    QImage image(side_px, side_px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn.
    image.fill(Qt::transparent);
    const QByteArray svg = icon_svg(name, color, stroke);
    if (!svg.isEmpty()) {
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        // The renderer scales the 24-unit view box to the whole image.
        renderer.render(&painter, QRectF(0, 0, side_px, side_px));
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(ICON_PIXEL_RATIO);
    return result;
}

QIcon icon(const QString& name, const QString& color, int size, double stroke)
{
    return QIcon(pixmap(name, color, size, stroke));
}

// The pixel side is size * scale rounded, 30 * 3 = 90 by default. The device pixel ratio is set to
// scale, so the badge always lays out as `size` logical pixels. A side that rounds to zero or less
// gives a null pixmap.
QPixmap element_pixmap(const QString& symbol, const QString& number, int size, double scale)
{
    const int side_px = static_cast<int>(std::lround(size * scale));
    if (side_px <= 0) {
        return {};
    }
    const double s = side_px;
    QImage image(side_px, side_px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Diagonal gradient from the top-left corner to the bottom-right corner.
    QLinearGradient fill(0, 0, s, s);
    fill.setColorAt(0, QColor(BADGE_GRADIENT_START));
    fill.setColorAt(1, QColor(BADGE_GRADIENT_END));
    QPainterPath tile;
    // The corner radius scales with the side: 0.28 * 90 = 25.2 px on the default badge.
    tile.addRoundedRect(QRectF(0, 0, s, s), BADGE_CORNER * s, BADGE_CORNER * s);
    painter.fillPath(tile, fill);

    QRectF symbol_rect(0, 0, s, s);
    double symbol_px = BADGE_SYMBOL_ALONE_PX * s;
    // The number goes in a band near the top-left. The symbol then moves into the lower rect, from
    // 0.2 to 0.94 of the side, at the smaller size.
    if (!number.isEmpty()) {
        painter.setFont(badge_font(BADGE_NUMBER_PX * s));
        painter.setPen(QColor(255, 255, 255, BADGE_NUMBER_ALPHA));
        painter.drawText(QRectF(0.14 * s, 0.1 * s, 0.7 * s, 0.26 * s), Qt::AlignLeft | Qt::AlignVCenter,
                         number);
        symbol_rect = QRectF(0, 0.2 * s, s, 0.74 * s);
        symbol_px = BADGE_SYMBOL_WITH_NUMBER_PX * s;
    }
    painter.setFont(badge_font(symbol_px));
    painter.setPen(QColor("#ffffff"));
    painter.drawText(symbol_rect, Qt::AlignCenter, symbol);
    // Painting must end before fromImage reads the image.
    painter.end();

    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(scale);
    return result;
}

QIcon element_icon(int size)
{
    // 64 * 2 = 128 pixels with ratio 2.
    return QIcon(element_pixmap(QStringLiteral("Tv"), QString(), size, 2.0));
}

namespace {

// Logical size of the fallback folder and file icons.
constexpr int FILE_ROW_ICON_PX = 16;

// A function-local static, so the override outlives each call. Empty means the real font check
// decides.
std::optional<bool>& glyphs_override()
{
    static std::optional<bool> forced;
    return forced;
}

} // namespace

bool font_draws(const QFont& font, const QString& text)
{
    // Laid out as the list would lay it out, so that the font's fallbacks take part; a character no
    // font has comes out as glyph 0, the missing-glyph box.
    QTextLayout layout(text, font);
    // glyphRuns is empty until a line has been created and the layout ended, and empty text also
    // yields no runs, which counts as not drawable.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) {
        return false;
    }
    for (const QGlyphRun& run : runs) {
        for (const quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return false;
            }
        }
    }
    return true;
}

// The override is consulted on every call, before the cached answer. Clearing it returns to the
// value computed on the first real check, which is never recomputed.
bool file_glyphs_available()
{
    if (glyphs_override().has_value()) {
        return *glyphs_override();
    }
    // Both glyphs are checked in one string, so a missing folder glyph or a missing file glyph
    // makes the answer false.
    static const bool available =
        font_draws(QGuiApplication::font(), QString::fromUtf8(FOLDER_GLYPH) + QString::fromUtf8(FILE_GLYPH));
    return available;
}

void override_file_glyphs_available(std::optional<bool> available)
{
    glyphs_override() = available;
}

QString file_row_prefix(bool is_dir)
{
    if (!file_glyphs_available()) {
        return {};
    }
    return QString::fromUtf8(is_dir ? FOLDER_GLYPH : FILE_GLYPH) + QLatin1Char(' ');
}

QIcon file_row_icon(bool is_dir)
{
    if (file_glyphs_available()) {
        return {};
    }
    // Directories use the "open" icon and files the "file" icon, at 16 logical pixels in INK_3.
    return icon(is_dir ? QStringLiteral("open") : QStringLiteral("file"), INK_3, FILE_ROW_ICON_PX);
}

} // namespace tavelo
