/*
 * Shows the board's storage as a caption, a "used / total" text and a track whose inner frame
 * marks the used share by its fixed width. set_usage stores the byte figures, sizes the fill from
 * the track's width at that moment, then words the text through _retranslate. _retranslate also
 * runs on every language change and rewords the stored _total and _used, so the shown text follows
 * the language without new figures. clear drops the figures, puts the dash back and empties the
 * fill.
 */
#include "ui/storage_bar.h"

#include "base/i18n.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavelo {

namespace {

// Binary megabytes: 1572864 bytes is 1572864 / 1048576 = 1.5 and shows as "1.5".
constexpr double BYTES_PER_MB = 1048576.0;

} // namespace

StorageBar::StorageBar(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("StorageBox"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 11, 14, 12);
    layout->setSpacing(6);

    auto* row = new QHBoxLayout();
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("StorageLabel"));
    _value = new QLabel(QStringLiteral("—"), this);
    _value->setObjectName(QStringLiteral("StorageValue"));
    row->addWidget(_title);
    row->addStretch(1);
    row->addWidget(_value);
    layout->addLayout(row);

    _track = new QFrame(this);
    _track->setFixedHeight(TRACK_HEIGHT_PX);
    _track->setStyleSheet(storage_track_style());
    auto* track_layout = new QHBoxLayout(_track);
    track_layout->setContentsMargins(0, 0, 0, 0);
    track_layout->setSpacing(0);
    _fill = new QFrame(_track);
    _fill->setFixedWidth(0);
    _fill->setStyleSheet(storage_fill_style());
    // Left alignment makes the fill grow from the track's left edge, so the layout cannot stretch
    // it over the whole track.
    track_layout->addWidget(_fill, 0, Qt::AlignLeft);
    layout->addWidget(_track);
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
}

void StorageBar::_retranslate()
{
    _title->setText(tavelo::tr(QStringLiteral("storage.title")));
    // Before any usage, or after clear, the value label keeps its dash, and only the title is
    // reworded.
    if (_total <= 0) {
        return;
    }
    _value->setText(tavelo::tr(QStringLiteral("storage.value"),
                               {{QStringLiteral("used"), QString::number(_used / BYTES_PER_MB, 'f', 1)},
                                {QStringLiteral("total"), QString::number(_total / BYTES_PER_MB, 'f', 0)}}));
}

void StorageBar::set_usage(qint64 total, qint64 used)
{
    if (total <= 0) {
        return;
    }
    // For example, 3 MB used of 4 MB on a 200 px track gives a fraction of 0.75 and a 150 px fill.
    // The clamp turns a used size above the total into a full bar and a negative one into an empty
    // bar.
    const double fraction = std::clamp(static_cast<double>(used) / static_cast<double>(total), 0.0, 1.0);
    _fill->setFixedWidth(static_cast<int>(std::floor(_track->width() * fraction)));
    _total = total;
    _used = used;
    _retranslate();
}

void StorageBar::clear()
{
    _total = 0;
    _used = 0;
    _value->setText(QStringLiteral("—"));
    _fill->setFixedWidth(0);
}

QString StorageBar::value_text() const
{
    return _value->text();
}

int StorageBar::fill_width() const
{
    // setFixedWidth sets both the minimum and the maximum width, so the maximum reads back the
    // width last set, even before the layout has run.
    return _fill->maximumWidth();
}

int StorageBar::track_width() const
{
    return _track->width();
}

} // namespace tavelo
