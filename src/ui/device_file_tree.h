#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class QListWidget;
class QMenu;
class QPoint;

namespace tavelo {

class DirEntry;

// The board's root directory as a flat list. It performs no operation itself: clicks become requests,
// and the window hands the new listing back with set_entries.
class DeviceFileTree : public QWidget
{
    Q_OBJECT

public:
    // Data roles of each row; requests use these, never the displayed text.
    static constexpr int NAME_ROLE = Qt::UserRole;
    static constexpr int IS_DIR_ROLE = Qt::UserRole + 1;
    static constexpr int ENTRY_ROLE = Qt::UserRole + 2;

    explicit DeviceFileTree(QWidget* parent = nullptr);

    // Replaces all rows, one per entry in the order given.
    void set_entries(const QList<DirEntry>& entries);

    // The list's context menu for a point in the list's viewport: Refresh always; over a row also Open in
    // editor and Download (files only) and Delete. Its actions emit the requests for the row under that
    // point, whatever is selected. Texts are looked up now, so they follow the current language. The
    // right button pops this menu up at the pointer.
    std::unique_ptr<QMenu> context_menu_at(const QPoint& viewport_pos);

    QListWidget* list() const { return _list; }

    // Row text: folder or file glyph (when the font draws it, see file_glyphs_available), name and, for
    // files, the size in bytes. Without the glyph the row carries the icon set's icon instead.
    static QString row_text(const DirEntry& entry);

signals:
    void refresh_requested();
    void download_requested(const QString& name);
    void delete_requested(const QString& name, bool is_dir);
    void open_requested(const QString& name);

private:
    void _show_context_menu(const QPoint& viewport_pos);

    QListWidget* _list = nullptr;
};

} // namespace tavelo
