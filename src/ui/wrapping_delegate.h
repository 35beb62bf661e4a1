#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace tavelo {

// Entries as tall as their text needs once wrapped to the width the style leaves for it. The view's
// own measure wraps at the full row width and ignores the item padding of the style sheet, so a line
// that almost fits was cut off at its last word instead of wrapping.
class WrappingDelegate : public QStyledItemDelegate
{
public:
    explicit WrappingDelegate(QAbstractItemView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QAbstractItemView* _view;
};

} // namespace tavelo
