#pragma once

#include "core/cloud/cloud_item.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tavelo {

// The folder tree that the flat cloud listing describes through parent_id links, as the cloud panel
// shows it. Plain functions over the items, so they are tested without widgets.
class CloudTree
{
public:
    explicit CloudTree(QList<CloudItem> items = {}) : _items(std::move(items)) {}

    const QList<CloudItem>& items() const { return _items; }
    // The folder (not file) with this id, or nullptr.
    const CloudItem* folder(const QString& id) const;
    const CloudItem* item(const QString& id) const;

    // Subfolders by lower-cased name (name_of), then files newest first (datetime text descending); equal
    // keys keep the server's order.
    QList<CloudItem> children(const QString& folder_id) const;
    // Folder names from the root down to `folder_id`, walking up through known folders; an unknown id
    // or a cycle ends the walk.
    QStringList trail(const QString& folder_id) const;
    // The parent of a known folder, else the root (empty).
    QString parent_of(const QString& folder_id) const;
    // Every folder an item may move into: all known folders except the item and, for a folder,
    // everything below it, by lower-cased name. The root is not included.
    QList<CloudItem> move_targets(const QString& item_id) const;

    // The item's name, or the catalogue's word for an item the portal sent without one. GUI thread.
    static QString name_of(const CloudItem& item);
    // "512 Б", "1.5 КБ", ... up to "ТБ" in Russian; "512 B", "1.5 KB", ... in English. GUI thread.
    static QString size_text(qint64 bytes);

private:
    bool is_below(const QString& id, const QString& ancestor) const;

    QList<CloudItem> _items;
};

} // namespace tavelo
