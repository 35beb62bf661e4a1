#pragma once

#include <QProxyStyle>

namespace tavelo {

// The application's widget style: Fusion with two corrections that the theme's style sheets cannot
// make on their own.
// - Dialog button boxes carry no icons: Fusion's clip-art tick and cross match neither theme.
// - Every combo box's drop-down list paints its rows with a styled item delegate. Fusion's own pop-up
//   delegate draws menu-like rows that ignore the sheets' `QComboBox QAbstractItemView::item` rules
//   (tint, padding, rounded rows); a styled delegate draws them through the sheet.
class AppStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Over `base` (owned), or the "Fusion" style when none is given.
    explicit AppStyle(QStyle* base = nullptr);

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returned = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace tavelo
