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
    setObjectName(name);
    setStyleSheet(stat_card_style(name, dark));
    // The labels are see-through: a background rule inherited from the card's parent (the dock sets
    // one for all its children) would otherwise paint over the card's own.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->setSpacing(1);
    _caption = new QLabel(DASH, this);
    _caption->setStyleSheet(stat_caption_style());
    _value = new QLabel(DASH, this);
    _value->setStyleSheet(stat_value_style(dark));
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
