#pragma once

#include <QStringList>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace tavelo {

class BoardSession;
class DeviceFileTree;
class StorageBar;
struct BoardListing;
struct Prompts;

// The "Board" page of the side panel: the board's files as a tree, its memory bar, and the actions on
// them (refresh, open, download, upload from disk, delete, rename, new folder), each inside the folder
// it is asked for. The files change only through the session, which lists them again after every
// change, so the panel shows each listing it hears of. Without a board it says so. Kept across
// language changes.
class BoardFilesPanel : public QWidget
{
    Q_OBJECT

public:
    // add_menu: the "+" button's menu (the window's deploy, upload and new-folder actions); the panel
    // adds its own upload-from-disk action to it.
    BoardFilesPanel(BoardSession& session, const Prompts& prompts, QMenu* add_menu,
                    QWidget* parent = nullptr);

    DeviceFileTree* file_tree() const { return _tree; }
    StorageBar* storage_bar() const { return _storage; }
    QToolButton* add_button() const { return _add; }
    QAction* upload_files_action() const { return _upload_files; }

    // The folder new files and folders go into: the selected one (or the selected file's), else "/".
    QString target_folder() const;

    void refresh();
    void download(const QString& path);
    void download_folder(const QString& path);
    void remove(const QString& path, bool is_dir);
    void open(const QString& path);
    void rename(const QString& path);
    // New folder in the selected folder, or in folder.
    void make_dir();
    void make_dir_in(const QString& folder);
    // Asks for local files and uploads them into folder.
    void upload_from_disk(const QString& folder);
    // Uploads local files (dropped from the file manager) into folder, without asking.
    void upload_paths(const QString& folder, const QStringList& local_paths);

signals:
    // A board file was read for the editor; path is absolute.
    void file_opened(const QString& path, const QString& text);
    // Board actions while not connected.
    void needs_connection();
    // A name the learner typed that would not stay where it was meant to go.
    void bad_name(const QString& name);

private:
    void _show(const BoardListing& listing);
    void _update_enabled();
    void _retranslate();
    bool _require_connection();
    // The name typed into title/label, checked; empty when cancelled or refused.
    QString _ask_name(const char* title_key, const char* label_key, const QString& proposed);
    void _confirm_remove(const QString& path, bool is_dir, int files);

    BoardSession& _session;
    const Prompts& _prompts;
    QLabel* _title = nullptr;
    QToolButton* _add = nullptr;
    QToolButton* _refresh = nullptr;
    QAction* _upload_files = nullptr;
    DeviceFileTree* _tree = nullptr;
    StorageBar* _storage = nullptr;
};

} // namespace tavelo
