#include "ui/plotter_base.h"

#include "base/i18n.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavelo {

PlotterBase::PlotterBase(QWidget* parent) : QWidget(parent) {}

void PlotterBase::set_paused(bool paused)
{
    if (_pause != nullptr) {
        _pause->setChecked(paused);
    }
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

    const QString colour = dark ? QStringLiteral("#aab3c6") : QString(INK_2);
    const QString style = "QToolButton{border:none;background:transparent;color:" + colour +
                          ";font-weight:600;padding:2px 4px;}QToolButton:hover{color:" + QString(BRAND) +
                          ";}";
    const QString pause_text = tavelo::tr(QStringLiteral("btn.pause"));
    const QString resume_text = tavelo::tr(QStringLiteral("btn.resume"));

    _pause = new QToolButton(controls);
    _pause->setAutoRaise(true);
    _pause->setCheckable(true);
    _pause->setText(pause_text);
    _pause->setStyleSheet(style);
    connect(_pause, &QToolButton::toggled, this, [this, pause_text, resume_text](bool checked) {
        _pause->setText(checked ? resume_text : pause_text);
        emit pauseToggled(checked);
    });

    auto* export_button = new QToolButton(controls);
    export_button->setAutoRaise(true);
    export_button->setText(tavelo::tr(QStringLiteral("btn.export")));
    export_button->setStyleSheet(style);
    connect(export_button, &QToolButton::clicked, this, &PlotterBase::exportRequested);

    auto* clear_button = new QToolButton(controls);
    clear_button->setAutoRaise(true);
    clear_button->setText(tavelo::tr(QStringLiteral("btn.clear")));
    clear_button->setStyleSheet(style);
    connect(clear_button, &QToolButton::clicked, this, &PlotterBase::clearRequested);

    live->addWidget(_pause);
    live->addWidget(clear_button);
    saving->addWidget(export_button);
    // Keeps the buttons at the column's left edge when it is wider than they are.
    live->addStretch(1);
    saving->addStretch(1);
    return controls;
}

} // namespace tavelo
