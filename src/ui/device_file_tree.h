#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>

class QMenu;
class QPoint;
class QTreeWidget;
class QTreeWidgetItem;

namespace tavelo {

class DirEntry;

// The board's files as a tree. Folders are listed when first opened (each opening is one request);
// a new listing of the root keeps what is open and selected. It performs no operation itself: clicks
// and drops become requests carrying absolute board paths ("/lib/util.py"), and the panel hands the
// listings back.
class DeviceFileTree : public QWidget
{
    Q_OBJECT

public:
    // Data roles of each row (column 0); requests use these, never the displayed text.
    static constexpr int NAME_ROLE = Qt::UserRole;
    static constexpr int IS_DIR_ROLE = Qt::UserRole + 1;
    static constexpr int ENTRY_ROLE = Qt::UserRole + 2;
    static constexpr int PATH_ROLE = Qt::UserRole + 3;
    // A folder whose entries have been shown since it was last opened.
    static constexpr int LOADED_ROLE = Qt::UserRole + 4;

    explicit DeviceFileTree(QWidget* parent = nullptr);

    // Replaces the root's rows, one per entry in the order given; open folders are closed.
    void set_entries(const QList<DirEntry>& entries);
    // Replaces the root's rows and the open folders' rows given in folders (absolute path ->
    // entries); a folder open before and listed again stays open, the selection stays where it was.
    void set_listing(const QList<DirEntry>& entries, const QHash<QString, QList<DirEntry>>& folders);
    // Fills a folder that was opened.
    void set_folder_entries(const QString& path, const QList<DirEntry>& entries);
    // A folder could not be listed: it closes again.
    void close_folder(const QString& path);
    // No board: a single row saying so.
    void show_no_board();

    // Absolute paths of the open folders, parents before children.
    QStringList open_folders() const;
    // The folder actions go into: the selected folder, the folder of the selected file, or "/".
    QString selected_folder() const;
    // The row of a board path, or null.
    QTreeWidgetItem* item_for(const QString& path) const;

    // The context menu for a point in the view's viewport: Refresh always; over a file also Open in
    // editor, Download, Rename and Delete; over a folder Upload files here, New folder, Download,
    // Rename and Delete. Its actions act on the row under that point, whatever is selected. Texts are
    // looked up now, so they follow the current language.
    std::unique_ptr<QMenu> context_menu_at(const QPoint& viewport_pos);

    QTreeWidget* view() const { return _view; }

    // Row text: folder or file glyph (when the font draws it), name and, for files, the size in bytes.
    static QString row_text(const DirEntry& entry);

signals:
    void refresh_requested();
    void download_requested(const QString& path);
    void download_folder_requested(const QString& path);
    void delete_requested(const QString& path, bool is_dir);
    void open_requested(const QString& path);
    void rename_requested(const QString& path);
    void upload_requested(const QString& folder);
    void mkdir_requested(const QString& folder);
    // Local files dropped from the file manager onto a folder (or the root).
    void files_dropped(const QString& folder, const QStringList& local_paths);
    // A folder was opened for the first time since it was last closed: list it.
    void folder_opened(const QString& path);
    // The set of open folders changed.
    void open_folders_changed();

private:
    void _show_context_menu(const QPoint& viewport_pos);
    void _fill(QTreeWidgetItem* parent, const QString& folder, const QList<DirEntry>& entries);
    QTreeWidgetItem* _make_row(const QString& folder, const DirEntry& entry);
    static void _reset_folder(QTreeWidgetItem* folder);
    void _on_expanded(QTreeWidgetItem* item);
    void _on_collapsed(QTreeWidgetItem* item);
    void _retranslate(QTreeWidgetItem* item);

    QTreeWidget* _view = nullptr;
    // Set while rows are rebuilt, so the view's own expand and collapse signals ask for nothing.
    bool _rebuilding = false;
};

} // namespace tavelo
