/*
 * Answers tree questions over the flat item list by linear scans: item and folder look up one id,
 * while trail, parent_of and is_below climb parent_id links through folder() one step at a time.
 * Each climb keeps a set of visited ids, so a cycle of parent links ends the walk instead of
 * looping. children and move_targets filter the list and sort with stable sorts, so items with
 * equal keys stay in list order.
 */
#include "model/cloud_tree.h"

#include "base/i18n.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace tavelo {

namespace {

// Compares lower-cased name_of results, so an item without a filename sorts under the catalogue's
// word for it.
bool by_lower_name(const CloudItem& a, const CloudItem& b)
{
    return CloudTree::name_of(a).toLower() < CloudTree::name_of(b).toLower();
}

} // namespace

const CloudItem* CloudTree::item(const QString& id) const
{
    for (const CloudItem& item : _items) {
        if (item.file_id == id) {
            return &item;
        }
    }
    return nullptr;
}

const CloudItem* CloudTree::folder(const QString& id) const
{
    // An empty id stands for the root, so no item is returned for it even if one has an empty
    // file_id.
    if (id.isEmpty()) {
        return nullptr;
    }
    for (const CloudItem& item : _items) {
        if (item.is_folder && item.file_id == id) {
            return &item;
        }
    }
    return nullptr;
}

QList<CloudItem> CloudTree::children(const QString& folder_id) const
{
    QList<CloudItem> folders;
    QList<CloudItem> files;
    for (const CloudItem& item : _items) {
        // With an empty folder_id this collects the root's items, those whose parent_id is empty.
        if (item.parent_id == folder_id) {
            (item.is_folder ? folders : files).append(item);
        }
    }
    std::stable_sort(folders.begin(), folders.end(), by_lower_name);
    std::stable_sort(files.begin(), files.end(),
                     [](const CloudItem& a, const CloudItem& b) { return a.datetime > b.datetime; });
    return folders + files;
}

QStringList CloudTree::trail(const QString& folder_id) const
{
    QStringList names;
    QSet<QString> visited;
    // For folders A (parent B) and B (parent A), trail("A") prepends A, then B, then finds A
    // visited and stops, giving [B, A].
    for (const CloudItem* current = folder(folder_id); current && !visited.contains(current->file_id);
         current = folder(current->parent_id)) {
        visited.insert(current->file_id);
        names.prepend(name_of(*current));
    }
    return names;
}

QString CloudTree::parent_of(const QString& folder_id) const
{
    const CloudItem* current = folder(folder_id);
    return current ? current->parent_id : QString();
}

bool CloudTree::is_below(const QString& id, const QString& ancestor) const
{
    QSet<QString> visited;
    // The walk starts at id itself, so a folder counts as below itself.
    for (const CloudItem* current = folder(id); current && !visited.contains(current->file_id);
         current = folder(current->parent_id)) {
        if (current->file_id == ancestor) {
            return true;
        }
        visited.insert(current->file_id);
    }
    return false;
}

QList<CloudItem> CloudTree::move_targets(const QString& item_id) const
{
    const CloudItem* moving = item(item_id);
    // An unknown item_id gives nullptr and is handled like a file: every folder is offered.
    const bool moving_folder = moving && moving->is_folder;
    QList<CloudItem> targets;
    for (const CloudItem& candidate : _items) {
        if (!candidate.is_folder || candidate.file_id == item_id) {
            continue;
        }
        // Drops folders inside the moving folder's subtree, which would put the folder under
        // itself.
        if (moving_folder && is_below(candidate.file_id, item_id)) {
            continue;
        }
        targets.append(candidate);
    }
    std::stable_sort(targets.begin(), targets.end(), by_lower_name);
    return targets;
}

QString CloudTree::name_of(const CloudItem& item)
{
    return item.filename.isEmpty() ? tr(QStringLiteral("cloud.untitled")) : item.filename;
}

QString CloudTree::size_text(qint64 bytes)
{
    // One key per unit, so that both the number's form and the unit follow the language.
    static const std::array<QString, 5> units{
        QStringLiteral("cloud.size_b"), QStringLiteral("cloud.size_kb"), QStringLiteral("cloud.size_mb"),
        QStringLiteral("cloud.size_gb"), QStringLiteral("cloud.size_tb")};
    // Below 1024 the count goes in as the integer itself, with no decimal place: 512 gives the
    // cloud.size_b text with size 512.
    if (bytes < 1024) {
        return tr(units[0], {{QStringLiteral("size"), bytes}});
    }
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides until the value is below 1024 or the last unit is reached: 1536 becomes 1.5 with
    // cloud.size_kb, and values past the terabyte range stay in terabytes with a larger number.
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    return tr(units[unit], {{QStringLiteral("size"), QString::number(value, 'f', 1)}});
}

} // namespace tavelo
