#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace tavelo {

class BoardSession;
class DeviceFileTree;
class StorageBar;
struct BoardListing;
struct Prompts;

// The "Board" page of the side panel: the board's files, its memory bar, and the actions on them
// (refresh, download, delete, open, new folder). It owns the list and the bar as the learner sees
// them; the files themselves change only through the session, which lists them again after every
// change, so the panel simply shows each listing it hears of. Kept across language changes.
class BoardFilesPanel : public QWidget
{
    Q_OBJECT

public:
    // add_menu: the "+" button's menu (the window's deploy, upload and new-folder actions).
    BoardFilesPanel(BoardSession& session, const Prompts& prompts, QMenu* add_menu,
                    QWidget* parent = nullptr);

    DeviceFileTree* file_tree() const { return _tree; }
    StorageBar* storage_bar() const { return _storage; }
    QToolButton* add_button() const { return _add; }

    void refresh();
    void download(const QString& name);
    void remove(const QString& name, bool is_dir);
    void open(const QString& name);
    void make_dir();

signals:
    // A board file was read for the editor.
    void file_opened(const QString& name, const QString& text);
    // Board actions while not connected.
    void needs_connection();

private:
    void _show(const BoardListing& listing);
    void _update_enabled();
    void _retranslate();
    bool _require_connection();

    BoardSession& _session;
    const Prompts& _prompts;
    QLabel* _title = nullptr;
    QToolButton* _add = nullptr;
    QToolButton* _refresh = nullptr;
    DeviceFileTree* _tree = nullptr;
    StorageBar* _storage = nullptr;
};

} // namespace tavelo
