#include "ui/plotter_base.h"

#include "base/i18n.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace tavelo {

PlotterBase::PlotterBase(QWidget* parent) : QWidget(parent) {}

void PlotterBase::set_paused(bool paused)
{
    if (_pause != nullptr) {
        _pause->setChecked(paused);
    }
}

void PlotterBase::_retranslate()
{
    _pause->setText(
        tavelo::tr(_pause->isChecked() ? QStringLiteral("btn.resume") : QStringLiteral("btn.pause")));
    _export->setText(tavelo::tr(QStringLiteral("btn.export")));
}

QWidget* PlotterBase::_make_controls(bool dark)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QString style = plot_button_style(dark);
    _pause = new QToolButton(row);
    _pause->setAutoRaise(true);
    _pause->setCheckable(true);
    _pause->setStyleSheet(style);
    connect(_pause, &QToolButton::toggled, this, [this](bool checked) {
        _retranslate();
        emit pauseToggled(checked);
    });

    _export = new QToolButton(row);
    _export->setAutoRaise(true);
    _export->setStyleSheet(style);
    connect(_export, &QToolButton::clicked, this, &PlotterBase::exportRequested);

    layout->addWidget(_pause);
    layout->addWidget(_export);
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
    // Keeps the buttons at the row's left edge when the column is wider than they are.
    layout->addStretch(1);
    return row;
}

} // namespace tavelo
