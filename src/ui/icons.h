#pragma once

#include "ui/theme.h"

#include <QByteArray>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

class QFont;

namespace tavelo {

// Line and filled icons drawn on a 24 x 24 grid, rendered on demand in the colour and size asked for.
// Pixmaps are drawn at twice the logical size (device pixel ratio 2). Nothing is cached.
//
// Names: chip, caret, plus, refresh, play, stop, folderOpen, file, fileData, save, open, term, chart,
// warn, gear, bolt, plug, trash, download, folderPlus, flash, package, cloud.
// An unknown name renders as a fully transparent pixmap of the requested size, so a layout never
// shifts and nothing crashes.

inline constexpr int DEFAULT_ICON_SIZE_PX = 18;
inline constexpr double DEFAULT_ICON_STROKE = 1.8; // view-box units, line icons only

// The names of the icon table, in table order.
QStringList icon_names();

// The UTF-8 SVG document of an icon in the given colour and stroke width, turned clockwise by
// rotate_deg about the grid's centre (the caret turned by 180 points up); empty for an unknown name.
QByteArray icon_svg(const QString& name, const QString& color, double stroke = DEFAULT_ICON_STROKE,
                    double rotate_deg = 0.0);

// The icon as a (size * 2)-pixel square pixmap with device pixel ratio 2.
QPixmap pixmap(const QString& name, const QString& color = INK_2, int size = DEFAULT_ICON_SIZE_PX,
               double stroke = DEFAULT_ICON_STROKE);
QIcon icon(const QString& name, const QString& color = INK_2, int size = DEFAULT_ICON_SIZE_PX,
           double stroke = DEFAULT_ICON_STROKE);

// The application's badge: a blue rounded tile with `symbol` in white and an optional small
// `number` in its top-left corner, drawn at size * scale pixels with device pixel ratio `scale`.
QPixmap element_pixmap(const QString& symbol = QStringLiteral("Tv"), const QString& number = QString(),
                       int size = 30, double scale = 3.0);
// element_pixmap(default symbol, no number, size, scale 2) as an icon.
QIcon element_icon(int size = 64);

// --- Folder and file marks of file lists ------------------------------------------------------------
//
// The board and cloud file lists start each row with a folder or file glyph. A machine without a
// colour emoji font draws an empty box instead; there the rows show the icon set's folder and file
// icons as item icons, and the texts go without the glyph.

inline constexpr const char* FOLDER_GLYPH = "\U0001F4C1"; // 📁
inline constexpr const char* FILE_GLYPH = "\U0001F4C4";   // 📄

// Whether `font`, with the toolkit's font fallbacks, has a glyph for every character of `text`.
bool font_draws(const QFont& font, const QString& text);

// Whether the application font draws both glyphs. Checked once, on the first call (the window's start),
// and remembered for the rest of the run.
bool file_glyphs_available();
// Tests force either answer; nullopt goes back to the check.
void override_file_glyphs_available(std::optional<bool> available);

// The start of a row's text: the glyph and a space when the glyphs can be drawn, else nothing.
QString file_row_prefix(bool is_dir);
// The row's item icon: null when the glyphs can be drawn, else the icon set's folder ("open") or
// "file" icon in INK_3, which reads on both themes' lists.
QIcon file_row_icon(bool is_dir);

} // namespace tavelo
