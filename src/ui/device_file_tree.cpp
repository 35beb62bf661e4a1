#include "ui/device_file_tree.h"

#include "base/i18n.h"
#include "core/files/dir_entry.h"
#include "ui/icons.h"

#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

namespace tavelo {

DeviceFileTree::DeviceFileTree(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _list = new QListWidget(this);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_list);

    connect(_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The list stays flat: a directory is not opened.
        if (!item->data(IS_DIR_ROLE).toBool()) {
            emit open_requested(item->data(NAME_ROLE).toString());
        }
    });
    connect(_list, &QWidget::customContextMenuRequested, this, &DeviceFileTree::_show_context_menu);
    // Rows carry their entry, so a language change re-words them without a new listing.
    on_language_changed(this, [this] {
        for (int row = 0; row < _list->count(); ++row) {
            QListWidgetItem* item = _list->item(row);
            item->setText(row_text(item->data(ENTRY_ROLE).value<DirEntry>()));
        }
    });
}

QString DeviceFileTree::row_text(const DirEntry& entry)
{
    const QString text = file_row_prefix(entry.is_dir()) + entry.name();
    if (entry.is_dir()) {
        return text;
    }
    return text + QStringLiteral("  (") +
           tavelo::tr(QStringLiteral("tree.size"), {{QStringLiteral("size"), entry.size()}}) +
           QLatin1Char(')');
}

void DeviceFileTree::set_entries(const QList<DirEntry>& entries)
{
    _list->clear();
    for (const DirEntry& entry : entries) {
        auto* item = new QListWidgetItem(row_text(entry), _list);
        item->setData(NAME_ROLE, entry.name());
        item->setData(IS_DIR_ROLE, entry.is_dir());
        item->setData(ENTRY_ROLE, QVariant::fromValue(entry));
        item->setIcon(file_row_icon(entry.is_dir()));
    }
}

std::unique_ptr<QMenu> DeviceFileTree::context_menu_at(const QPoint& viewport_pos)
{
    // Without a parent the caller alone owns the menu, even if this list is rebuilt while it is open;
    // the connections end with whichever of the two goes first.
    auto menu = std::make_unique<QMenu>();
    connect(menu->addAction(tavelo::tr(QStringLiteral("tree.refresh"))), &QAction::triggered, this,
            &DeviceFileTree::refresh_requested);

    const QListWidgetItem* item = _list->itemAt(viewport_pos);
    if (item == nullptr) {
        return menu;
    }
    // Copied now: the list may be refilled while the menu is open.
    const QString name = item->data(NAME_ROLE).toString();
    const bool is_dir = item->data(IS_DIR_ROLE).toBool();
    menu->addSeparator();
    if (!is_dir) {
        connect(menu->addAction(tavelo::tr(QStringLiteral("tree.open_in_editor"))), &QAction::triggered, this,
                [this, name] { emit open_requested(name); });
        connect(menu->addAction(tavelo::tr(QStringLiteral("tree.download"))), &QAction::triggered, this,
                [this, name] { emit download_requested(name); });
    }
    connect(menu->addAction(tavelo::tr(QStringLiteral("tree.delete"))), &QAction::triggered, this,
            [this, name, is_dir] { emit delete_requested(name, is_dir); });
    return menu;
}

void DeviceFileTree::_show_context_menu(const QPoint& viewport_pos)
{
    const QPoint global_pos = _list->viewport()->mapToGlobal(viewport_pos);
    const std::unique_ptr<QMenu> menu = context_menu_at(viewport_pos);
    menu->exec(global_pos);
}

} // namespace tavelo
