#include "ui/legend.h"

#include "ui/theme.h"

#include <QStringList>

namespace tavelo {

Legend::Legend(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    // The legend sits in a fixed-width column: many series wrap rather than widen it.
    setWordWrap(true);
    setText(QStringLiteral("\u2014"));
}

void Legend::set_items(const std::vector<std::pair<QString, QString>>& items)
{
    if (items.empty()) {
        setText(QStringLiteral("\u2014"));
        return;
    }
    QStringList chips;
    for (const auto& [name, colour] : items) {
        chips.append(
            QStringLiteral("<span style=\"color:%1\"><span style=\"color:%2\">\u25a0</span> %3</span>")
                .arg(QString(INK_2), colour.toHtmlEscaped(), name.toHtmlEscaped()));
    }
    setText(chips.join(QStringLiteral("&nbsp;&nbsp;")));
}

} // namespace tavelo
