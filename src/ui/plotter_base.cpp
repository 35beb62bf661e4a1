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

QWidget* PlotterBase::_make_controls(bool dark)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QString colour = dark ? QStringLiteral("#aab3c6") : QString(INK_2);
    const QString style = "QToolButton{border:none;background:transparent;color:" + colour +
                          ";font-weight:600;padding:2px 4px;}QToolButton:hover{color:" + QString(BRAND) +
                          ";}";
    const QString pause_text = tavelo::tr(QStringLiteral("btn.pause"));
    const QString resume_text = tavelo::tr(QStringLiteral("btn.resume"));

    _pause = new QToolButton(row);
    _pause->setAutoRaise(true);
    _pause->setCheckable(true);
    _pause->setText(pause_text);
    _pause->setStyleSheet(style);
    connect(_pause, &QToolButton::toggled, this, [this, pause_text, resume_text](bool checked) {
        _pause->setText(checked ? resume_text : pause_text);
        emit pauseToggled(checked);
    });

    auto* export_button = new QToolButton(row);
    export_button->setAutoRaise(true);
    export_button->setText(tavelo::tr(QStringLiteral("btn.export")));
    export_button->setStyleSheet(style);
    connect(export_button, &QToolButton::clicked, this, &PlotterBase::exportRequested);

    layout->addWidget(_pause);
    layout->addWidget(export_button);
    // Keeps the buttons at the row's left edge when the column is wider than they are.
    layout->addStretch(1);
    return row;
}

} // namespace tavelo
