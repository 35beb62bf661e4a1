/*
 * Sizes an entry by measuring it with wrapping turned off, then wrapping its text to the width the
 * style's text rectangle leaves in a row as wide as the viewport, and adding the wrapped lines'
 * extra height.
 */
#include "ui/wrapping_delegate.h"

#include <QAbstractItemView>

#include <algorithm>

namespace tavelo {

WrappingDelegate::WrappingDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), _view(view) {}

QSize WrappingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QStyle* style = _view->style();
    const int row_width = _view->viewport()->width();
    item.features &= ~QStyleOptionViewItem::WrapText;
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), _view);
    item.rect = QRect(0, 0, row_width, size.height());
    // Taken off both sides of the text rectangle; the max with 1 keeps the wrapping width positive
    // in a very narrow viewport.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &item, _view) + 1;
    const int text_width =
        std::max(1, style->subElementRect(QStyle::SE_ItemViewItemText, &item, _view).width() - 2 * margin);
    const int wrapped =
        item.fontMetrics.boundingRect(QRect(0, 0, text_width, QWIDGETSIZE_MAX), Qt::TextWordWrap, item.text)
            .height();
    // Only the extra lines count: wrapped text 45 pixels tall with one line of 15 adds 30 to the
    // measured height.
    size.setHeight(size.height() + std::max(0, wrapped - item.fontMetrics.height()));
    size.setWidth(std::min(size.width(), row_width));
    return size;
}

} // namespace tavelo
