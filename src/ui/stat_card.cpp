#include "ui/stat_card.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavelo {
namespace {

const QString DASH = QStringLiteral("\u2014");

} // namespace

StatCard::StatCard(bool dark, QWidget* parent) : QFrame(parent)
{
    const QString name = dark ? QStringLiteral("StatCardDark") : QStringLiteral("StatCard");
    const QString background = dark ? QStringLiteral("rgba(255,255,255,0.04)") : QStringLiteral("#f3f6fb");
    const QString border = dark ? QStringLiteral("transparent") : QStringLiteral("rgba(15,23,42,0.09)");
    setObjectName(name);
    setStyleSheet("#" + name + " { background:" + background + "; border:1px solid " + border +
                  "; border-radius:11px; }");

    // The labels are see-through: a background rule inherited from the card's parent (the dock sets
    // one for all its children) would otherwise paint over the card's own.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->setSpacing(1);
    _caption = new QLabel(DASH, this);
    _caption->setStyleSheet(
        QStringLiteral("color:%1; font-size:11px; font-weight:600; background:transparent;").arg(INK_3));
    _value = new QLabel(DASH, this);
    _value->setStyleSheet(QStringLiteral("color:%1; font-size:19px; font-weight:800; background:transparent;")
                              .arg(dark ? QStringLiteral("#e7ebf4") : QString(INK)));
    layout->addWidget(_caption);
    layout->addWidget(_value);
}

void StatCard::set_value(const QString& label, const QString& value)
{
    _caption->setText(label);
    _value->setText(value);
}

QString StatCard::caption() const
{
    return _caption->text();
}

QString StatCard::value() const
{
    return _value->text();
}

} // namespace tavelo
