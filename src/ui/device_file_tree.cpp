/*
 * Shows the board's files in a QTreeWidget and turns clicks, drops and context-menu choices into
 * signals that carry board paths. Each row keeps its entry, absolute path, folder flag and listed
 * flag in data roles. Folders start with a single placeholder child. Expanding an unlisted folder
 * asks for its listing, and collapsing a folder throws its rows away, so the next opening lists it
 * afresh. Listings come back through set_entries, set_listing or set_folder_entries, which rebuild
 * rows with _rebuilding set so the view's own expand and collapse signals request nothing. Rows
 * are found by walking a path's parts down from the root.
 */
#include "ui/device_file_tree.h"

#include "base/i18n.h"
#include "core/files/board_path.h"
#include "core/files/dir_entry.h"
#include "ui/icons.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tavelo {

namespace {

// Local files (not folders) among what is dragged in.
QStringList dropped_files(const QMimeData* mime)
{
    QStringList paths;
    // A null mime data, or one without URLs, gives an empty list, which every caller treats as
    // "refuse the drag".
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        // A URL is kept only if it is local and names an existing regular file, so dropped folders
        // and remote links are left out.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

// The view takes files dropped from the file manager and hands them over with the folder they were
// dropped on; it moves nothing of its own.
class DropTree : public QTreeWidget
{
public:
    using OnDrop = std::function<void(QTreeWidgetItem* target, const QStringList& local_paths)>;

    DropTree(OnDrop on_drop, QWidget* parent) : QTreeWidget(parent), _on_drop(std::move(on_drop))
    {
        // Both the view and its viewport accept drops. DropOnly lets things be dropped on the rows
        // while the rows themselves are never dragged away.
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    // Enter and move both accept only drags that carry local files, so the drop cursor appears
    // only for those.
    void dragEnterEvent(QDragEnterEvent* event) override { _accept_files(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { _accept_files(event); }
    void dropEvent(QDropEvent* event) override
    {
        const QStringList paths = dropped_files(event->mimeData());
        if (paths.isEmpty()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // The item under the drop point may be null, over empty space below the rows; the handler
        // set in the constructor turns that into the root.
        _on_drop(itemAt(event->position().toPoint()), paths);
    }

private:
    void _accept_files(QDropEvent* event)
    {
        if (dropped_files(event->mimeData()).isEmpty()) {
            event->ignore();
        } else {
            event->acceptProposedAction();
        }
    }

    OnDrop _on_drop;
};

QString path_of(const QTreeWidgetItem* item)
{
    // These helpers read the roles set in _make_row; a row is never identified by its displayed
    // text.
    return item->data(0, DeviceFileTree::PATH_ROLE).toString();
}

bool is_folder(const QTreeWidgetItem* item)
{
    return item->data(0, DeviceFileTree::IS_DIR_ROLE).toBool();
}

// A row that has no path: the placeholder of an unlisted folder, or the no-board row.
bool is_placeholder(const QTreeWidgetItem* item)
{
    // Placeholder rows and the no-board row are created without PATH_ROLE, and an empty path is
    // what tells them apart from real rows.
    return path_of(item).isEmpty();
}

} // namespace

DeviceFileTree::DeviceFileTree(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A drop on a folder targets that folder, and a drop on a file targets the file's parent as
    // given by board_parent. A drop on empty space or on a placeholder targets "/".
    _view = new DropTree(
        [this](QTreeWidgetItem* target, const QStringList& paths) {
            QString folder = QStringLiteral("/");
            if (target != nullptr && !is_placeholder(target)) {
                folder = is_folder(target) ? path_of(target) : board_parent(path_of(target));
            }
            emit files_dropped(folder, paths);
        },
        this);
    _view->setHeaderHidden(true);
    _view->setColumnCount(1);
    _view->setSelectionMode(QAbstractItemView::SingleSelection);
    _view->setContextMenuPolicy(Qt::CustomContextMenu);
    _view->setIndentation(14);
    // Folders open with the arrow or Enter; a double click opens a file in the editor.
    _view->setExpandsOnDoubleClick(true);
    layout->addWidget(_view);

    connect(_view, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Placeholders and folders never reach open_requested; a double click on a folder only
        // expands it.
        if (!is_placeholder(item) && !is_folder(item)) {
            emit open_requested(path_of(item));
        }
    });
    connect(_view, &QTreeWidget::itemExpanded, this, &DeviceFileTree::_on_expanded);
    connect(_view, &QTreeWidget::itemCollapsed, this, &DeviceFileTree::_on_collapsed);
    connect(_view, &QWidget::customContextMenuRequested, this, &DeviceFileTree::_show_context_menu);
    // Rows carry their entry, so a language change re-words them without a new listing.
    on_language_changed(this, [this] {
        for (int row = 0; row < _view->topLevelItemCount(); ++row) {
            _retranslate(_view->topLevelItem(row));
        }
    });
}

void DeviceFileTree::_retranslate(QTreeWidgetItem* item)
{
    // The walk recurses through all children. A row with a path is re-worded from its stored
    // DirEntry. A pathless child is a folder's loading placeholder, and a pathless top-level row
    // is the no-board row.
    if (!is_placeholder(item)) {
        item->setText(0, row_text(item->data(0, ENTRY_ROLE).value<DirEntry>()));
    } else if (item->parent() != nullptr) {
        item->setText(0, tavelo::tr(QStringLiteral("tree.loading")));
    } else {
        item->setText(0, tavelo::tr(QStringLiteral("tree.no_board")));
    }
    for (int row = 0; row < item->childCount(); ++row) {
        _retranslate(item->child(row));
    }
}

QString DeviceFileTree::row_text(const DirEntry& entry)
{
    // For example, a 120-byte file main.py reads glyph, then "main.py  (", then the translated
    // size text for 120, then ")". A folder gets only its glyph and name.
    const QString text = file_row_prefix(entry.is_dir()) + entry.name();
    if (entry.is_dir()) {
        return text;
    }
    return text + QStringLiteral("  (") +
           tavelo::tr(QStringLiteral("tree.size"), {{QStringLiteral("size"), entry.size()}}) +
           QLatin1Char(')');
}

QTreeWidgetItem* DeviceFileTree::_make_row(const QString& folder, const DirEntry& entry)
{
    // The item has no parent yet; _fill puts it either at the top level or under a folder.
    auto* item = new QTreeWidgetItem();
    item->setText(0, row_text(entry));
    item->setData(0, NAME_ROLE, entry.name());
    item->setData(0, IS_DIR_ROLE, entry.is_dir());
    item->setData(0, ENTRY_ROLE, QVariant::fromValue(entry));
    // Joining the folder with the name gives every row its absolute board path, which is what
    // item_for matches on.
    item->setData(0, PATH_ROLE, board_join(folder, entry.name()));
    item->setIcon(0, file_row_icon(entry.is_dir()));
    if (entry.is_dir()) {
        // A new folder row starts unlisted, holding its placeholder.
        _reset_folder(item);
    }
    return item;
}

void DeviceFileTree::_reset_folder(QTreeWidgetItem* folder)
{
    // Until it is listed, a folder holds one placeholder row, so that it shows it can be opened.
    qDeleteAll(folder->takeChildren());
    // Deleting the taken children frees any listed rows below. The placeholder gets no flags, so
    // it cannot be selected or activated.
    auto* placeholder = new QTreeWidgetItem(folder);
    placeholder->setText(0, tavelo::tr(QStringLiteral("tree.loading")));
    placeholder->setFlags(Qt::NoItemFlags);
    // With LOADED_ROLE false, the next user expansion emits folder_opened.
    folder->setData(0, LOADED_ROLE, false);
}

void DeviceFileTree::_fill(QTreeWidgetItem* parent, const QString& folder, const QList<DirEntry>& entries)
{
    QList<QTreeWidgetItem*> rows;
    rows.reserve(entries.size());
    for (const DirEntry& entry : entries) {
        rows.append(_make_row(folder, entry));
    }
    if (parent == nullptr) {
        // For the root, the whole view is cleared, which destroys every open folder row and the
        // current item; set_listing restores what it can afterwards.
        _view->clear();
        _view->addTopLevelItems(rows);
    } else {
        // For a folder, the placeholder or the older rows are replaced and the folder is marked
        // listed, so expanding it asks for nothing more.
        qDeleteAll(parent->takeChildren());
        parent->addChildren(rows);
        parent->setData(0, LOADED_ROLE, true);
    }
}

void DeviceFileTree::set_entries(const QList<DirEntry>& entries)
{
    // The folder map is empty, so only the root is refilled and every folder ends up closed and
    // unlisted.
    set_listing(entries, {});
}

void DeviceFileTree::set_listing(const QList<DirEntry>& entries,
                                 const QHash<QString, QList<DirEntry>>& folders)
{
    QTreeWidgetItem* current = _view->currentItem();
    // The selection is remembered by path, because the clear in _fill destroys the selected item.
    const QString selected = current != nullptr ? path_of(current) : QString();
    // While this flag is set, every expansion caused by the rebuild is ignored by _on_expanded.
    _rebuilding = true;
    _fill(nullptr, QStringLiteral("/"), entries);
    // Parents before children, so each folder's row exists by the time it is filled.
    QStringList paths = folders.keys();
    // Sorting by slash count puts parents first. For example, /lib (one slash) comes before
    // /lib/sub (two), so the /lib/sub row exists by the time it is looked up. A path whose row is
    // gone, or is now a file, is skipped.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.count(u'/') < b.count(u'/'); });
    for (const QString& path : std::as_const(paths)) {
        if (QTreeWidgetItem* folder = item_for(path); folder != nullptr && is_folder(folder)) {
            _fill(folder, path, folders.value(path));
            folder->setExpanded(true);
        }
    }
    // If the selected path no longer exists, item_for returns null and nothing is selected.
    if (QTreeWidgetItem* again = item_for(selected)) {
        _view->setCurrentItem(again);
    }
    _rebuilding = false;
    // One notification follows the whole rebuild instead of one per folder expanded above.
    emit open_folders_changed();
}

void DeviceFileTree::set_folder_entries(const QString& path, const QList<DirEntry>& entries)
{
    QTreeWidgetItem* folder = item_for(path);
    // A listing for a folder that is gone, or is no longer a folder, is dropped.
    if (folder == nullptr || !is_folder(folder)) {
        return;
    }
    _rebuilding = true;
    _fill(folder, path, entries);
    folder->setExpanded(true);
    // The expansion above emitted nothing, because the flag was still set when it happened.
    _rebuilding = false;
}

void DeviceFileTree::close_folder(const QString& path)
{
    if (QTreeWidgetItem* folder = item_for(path); folder != nullptr && is_folder(folder)) {
        // Outside a rebuild, collapsing runs _on_collapsed, which resets the folder to its
        // placeholder and emits open_folders_changed.
        folder->setExpanded(false);
    }
}

void DeviceFileTree::show_no_board()
{
    _rebuilding = true;
    _view->clear();
    // The row has no path, so it counts as a placeholder everywhere, and it has no flags, so it
    // cannot be selected.
    auto* row = new QTreeWidgetItem(_view);
    row->setText(0, tavelo::tr(QStringLiteral("tree.no_board")));
    row->setFlags(Qt::NoItemFlags);
    _rebuilding = false;
    emit open_folders_changed();
}

void DeviceFileTree::_on_expanded(QTreeWidgetItem* item)
{
    // Expansions made during a rebuild come from this code itself and ask for nothing.
    if (_rebuilding || is_placeholder(item)) {
        return;
    }
    // Only an unlisted folder asks for a listing; expanding a folder that is already listed only
    // reports the change.
    if (!item->data(0, LOADED_ROLE).toBool()) {
        emit folder_opened(path_of(item));
    }
    emit open_folders_changed();
}

void DeviceFileTree::_on_collapsed(QTreeWidgetItem* item)
{
    if (_rebuilding || is_placeholder(item)) {
        return;
    }
    // Opened again later, it is listed again: what it holds may have changed meanwhile.
    _reset_folder(item);
    emit open_folders_changed();
}

QStringList DeviceFileTree::open_folders() const
{
    QStringList paths;
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
        // A closed folder ends the descent, so folders inside it are left out even if their own
        // rows are still expanded. Paths come out parents first.
        if (is_placeholder(item) || !is_folder(item) || !item->isExpanded()) {
            return;
        }
        paths.append(path_of(item));
        for (int row = 0; row < item->childCount(); ++row) {
            visit(item->child(row));
        }
    };
    for (int row = 0; row < _view->topLevelItemCount(); ++row) {
        visit(_view->topLevelItem(row));
    }
    return paths;
}

QString DeviceFileTree::selected_folder() const
{
    const QTreeWidgetItem* current = _view->currentItem();
    // With no selection, or a placeholder selected, the answer is the root.
    if (current == nullptr || is_placeholder(current)) {
        return QStringLiteral("/");
    }
    return is_folder(current) ? path_of(current) : board_parent(path_of(current));
}

QTreeWidgetItem* DeviceFileTree::item_for(const QString& path) const
{
    // An empty path never matches a row; set_listing relies on this when nothing was selected.
    if (path.isEmpty()) {
        return nullptr;
    }
    // Walks down the path's parts; a folder that is not listed ends the walk.
    const QStringList parts = board_absolute(path).split(u'/', Qt::SkipEmptyParts);
    QTreeWidgetItem* found = nullptr;
    QString walked = QStringLiteral("/");
    for (const QString& part : parts) {
        walked = board_join(walked, part);
        // found is null only at the top level, where the top-level rows are searched instead of a
        // row's children.
        const int count = found ? found->childCount() : _view->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int row = 0; row < count && next == nullptr; ++row) {
            QTreeWidgetItem* candidate = found ? found->child(row) : _view->topLevelItem(row);
            if (path_of(candidate) == walked) {
                next = candidate;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        found = next;
    }
    return found;
}

std::unique_ptr<QMenu> DeviceFileTree::context_menu_at(const QPoint& viewport_pos)
{
    // Without a parent the caller alone owns the menu, even if this tree is rebuilt while it is open;
    // the connections end with whichever of the two goes first.
    auto menu = std::make_unique<QMenu>();
    // add creates one action per catalogue key and connects its trigger to the given callable,
    // with this tree as the context object.
    const auto add = [this, &menu](const char* key, auto slot) {
        connect(menu->addAction(tavelo::tr(QString::fromLatin1(key))), &QAction::triggered, this, slot);
    };
    add("tree.refresh", [this] { emit refresh_requested(); });

    const QTreeWidgetItem* item = _view->itemAt(viewport_pos);
    // Over empty space or a placeholder, the menu holds only Refresh.
    if (item == nullptr || is_placeholder(item)) {
        return menu;
    }
    // Copied now: the tree may be refilled while the menu is open.
    const QString path = path_of(item);
    const bool folder = is_folder(item);
    menu->addSeparator();
    if (folder) {
        add("tree.upload_here", [this, path] { emit upload_requested(path); });
        add("tree.new_folder", [this, path] { emit mkdir_requested(path); });
        add("tree.download", [this, path] { emit download_folder_requested(path); });
    } else {
        add("tree.open_in_editor", [this, path] { emit open_requested(path); });
        add("tree.download", [this, path] { emit download_requested(path); });
    }
    add("tree.rename", [this, path] { emit rename_requested(path); });
    // Delete passes along whether the row was a folder, as read when the menu was built.
    add("tree.delete", [this, path, folder] { emit delete_requested(path, folder); });
    return menu;
}

void DeviceFileTree::_show_context_menu(const QPoint& viewport_pos)
{
    // The point is mapped to global coordinates from the viewport, the same frame context_menu_at
    // uses to find the row.
    const QPoint global_pos = _view->viewport()->mapToGlobal(viewport_pos);
    const std::unique_ptr<QMenu> menu = context_menu_at(viewport_pos);
    // exec blocks until the menu closes, and the unique_ptr deletes the menu when this method
    // returns.
    menu->exec(global_pos);
}

} // namespace tavelo
