#include "ui/plotter_base.h"

#include "base/i18n.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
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
    _clear->setText(tavelo::tr(QStringLiteral("btn.clear")));
}

QWidget* PlotterBase::_make_controls(bool dark)
{
    // Two lines: the three buttons side by side are wider than the chart's column in Russian. The
    // buttons that act on the live chart share the first line; the export sits under them.
    auto* controls = new QWidget(this);
    auto* lines = new QVBoxLayout(controls);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* live = new QHBoxLayout;
    live->setSpacing(8);
    auto* saving = new QHBoxLayout;
    saving->setSpacing(8);
    lines->addLayout(live);
    lines->addLayout(saving);

    const QString style = plot_button_style(dark);
    _pause = new QToolButton(controls);
    _pause->setAutoRaise(true);
    _pause->setCheckable(true);
    _pause->setStyleSheet(style);
    connect(_pause, &QToolButton::toggled, this, [this](bool checked) {
        _retranslate();
        emit pauseToggled(checked);
    });

    _export = new QToolButton(controls);
    _export->setAutoRaise(true);
    _export->setStyleSheet(style);
    connect(_export, &QToolButton::clicked, this, &PlotterBase::exportRequested);

    _clear = new QToolButton(controls);
    _clear->setAutoRaise(true);
    _clear->setStyleSheet(style);
    connect(_clear, &QToolButton::clicked, this, &PlotterBase::clearRequested);

    live->addWidget(_pause);
    live->addWidget(_clear);
    saving->addWidget(_export);
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
    // Keeps the buttons at the column's left edge when it is wider than they are.
    live->addStretch(1);
    saving->addStretch(1);
    return controls;
}

} // namespace tavelo
