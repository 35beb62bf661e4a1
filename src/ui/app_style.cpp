#include "ui/app_style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyleFactory>
#include <QStyledItemDelegate>

namespace tavelo {

AppStyle::AppStyle(QStyle* base)
    : QProxyStyle(base != nullptr ? base : QStyleFactory::create(QStringLiteral("Fusion")))
{}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returned) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    auto* combo = qobject_cast<QComboBox*>(widget);
    // A delegate of the styled kind (ours from an earlier polish, or a caller's own) stays; the combo
    // box only ever replaces delegates of its own kinds, so this one survives later style changes.
    if (combo != nullptr && qobject_cast<QStyledItemDelegate*>(combo->itemDelegate()) == nullptr) {
        combo->setItemDelegate(new QStyledItemDelegate(combo));
    }
}

} // namespace tavelo
