/*
 * A side panel that shows the connected board's files in a tree with a storage bar, and turns
 * requests from the tree and the add menu into BoardSession operations. Each user action checks
 * the connection first; when there is none it emits needs_connection and stops. Names the user
 * types or drops are checked with is_plain_name, and each rejected one is reported through
 * bad_name. Listings arrive through the session's signals, while file counts and file texts arrive
 * through futures continued on this panel. The session's connect and disconnect signals re-enable
 * the controls or reset them.
 */
#include "ui/board_files_panel.h"

#include "base/i18n.h"
#include "core/board/board_session.h"
#include "core/files/board_path.h"
#include "ui/device_file_tree.h"
#include "ui/icons.h"
#include "ui/prompts.h"
#include "ui/storage_bar.h"
#include "ui/theme.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tavelo {

BoardFilesPanel::BoardFilesPanel(BoardSession& session, const Prompts& prompts, QMenu* add_menu,
                                 QWidget* parent)
    : QWidget(parent), _session(session), _prompts(prompts)
{
    setObjectName(QStringLiteral("FilesPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* head = new QHBoxLayout();
    head->setContentsMargins(14, 13, 10, 8);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("FilesTitle"));
    head->addWidget(_title);
    head->addStretch(1);
    _add = new QToolButton(this);
    _add->setIcon(icon(QStringLiteral("plus"), QLatin1String(INK_3), 16));
    _add->setStyleSheet(flat_tool_button_style());
    _upload_files = new QAction(this);
    // The upload action reads the selected folder when it fires, not when the menu is built.
    connect(_upload_files, &QAction::triggered, this, [this] { upload_from_disk(target_folder()); });
    add_menu->addAction(_upload_files);
    // The caller's menu becomes a child of the add button and keeps its window flags, so it still
    // opens as a pop-up and is deleted with the button.
    add_menu->setParent(_add, add_menu->windowFlags());
    _add->setMenu(add_menu);
    // InstantPopup opens the menu on any click, because the button has no action of its own.
    _add->setPopupMode(QToolButton::InstantPopup);
    head->addWidget(_add);
    _refresh = new QToolButton(this);
    _refresh->setIcon(icon(QStringLiteral("refresh"), QLatin1String(INK_3), 15));
    _refresh->setStyleSheet(flat_tool_button_style());
    connect(_refresh, &QToolButton::clicked, this, &BoardFilesPanel::refresh);
    head->addWidget(_refresh);
    layout->addLayout(head);

    _tree = new DeviceFileTree(this);
    layout->addWidget(_tree, 1);
    _storage = new StorageBar(this);
    layout->addWidget(_storage);

    connect(_tree, &DeviceFileTree::refresh_requested, this, &BoardFilesPanel::refresh);
    connect(_tree, &DeviceFileTree::download_requested, this, &BoardFilesPanel::download);
    connect(_tree, &DeviceFileTree::download_folder_requested, this, &BoardFilesPanel::download_folder);
    connect(_tree, &DeviceFileTree::delete_requested, this, &BoardFilesPanel::remove);
    connect(_tree, &DeviceFileTree::open_requested, this, &BoardFilesPanel::open);
    connect(_tree, &DeviceFileTree::rename_requested, this, &BoardFilesPanel::rename);
    connect(_tree, &DeviceFileTree::upload_requested, this, &BoardFilesPanel::upload_from_disk);
    connect(_tree, &DeviceFileTree::mkdir_requested, this, &BoardFilesPanel::make_dir_in);
    connect(_tree, &DeviceFileTree::files_dropped, this, &BoardFilesPanel::upload_paths);
    // The session is handed the whole set of expanded folders each time it changes.
    connect(_tree, &DeviceFileTree::open_folders_changed, this,
            [this] { _session.set_open_folders(_tree->open_folders()); });
    connect(_tree, &DeviceFileTree::folder_opened, this, [this](const QString& path) {
        // A folder that cannot be listed (gone meanwhile) closes again; the failure is said once.
        _session.list_folder(path).onFailed(this, [this, path] {
            _tree->close_folder(path);
            // The empty list only satisfies the future's value type. The tree has already closed
            // the folder.
            return QList<DirEntry>();
        });
    });

    connect(&session, &BoardSession::files_listed, this, &BoardFilesPanel::_show);
    // Folder contents go straight to the tree without passing through the panel.
    connect(&session, &BoardSession::folder_listed, _tree, &DeviceFileTree::set_folder_entries);
    connect(&session, &BoardSession::connected, this, &BoardFilesPanel::_update_enabled);
    connect(&session, &BoardSession::disconnected, this, [this] {
        // The old list and figures belong to a board that is no longer there.
        _tree->show_no_board();
        _storage->clear();
        _update_enabled();
    });
    // Starts in the no-board view. The controls then follow whatever connection state the session
    // reports right now.
    _tree->show_no_board();
    _update_enabled();
    _retranslate();
    // Texts are set now and again after every language change.
    on_language_changed(this, [this] { _retranslate(); });
}

void BoardFilesPanel::_retranslate()
{
    _title->setText(tavelo::tr(QStringLiteral("panel.device_files")));
    _add->setToolTip(tavelo::tr(QStringLiteral("panel.file_actions")));
    _refresh->setToolTip(tavelo::tr(QStringLiteral("tree.refresh")));
    _upload_files->setText(tavelo::tr(QStringLiteral("action.upload_files")));
}

// Adding, uploading and dropping files are allowed only while connected. Refresh stays enabled and
// simply does nothing without a board.
void BoardFilesPanel::_update_enabled()
{
    _add->setEnabled(_session.is_connected());
    _upload_files->setEnabled(_session.is_connected());
    _tree->view()->setAcceptDrops(_session.is_connected());
}

void BoardFilesPanel::_show(const BoardListing& listing)
{
    _tree->set_listing(listing.entries, listing.folders);
    // Without a usage figure the bar keeps what it showed.
    if (listing.usage) {
        _storage->set_usage(listing.usage->first, listing.usage->second);
    }
}

// A false result means the caller returns before showing any dialog.
bool BoardFilesPanel::_require_connection()
{
    if (!_session.is_connected()) {
        emit needs_connection();
        return false;
    }
    return true;
}

QString BoardFilesPanel::target_folder() const
{
    return _tree->selected_folder();
}

// Returns empty for a cancelled dialog, blank input, or a name that fails is_plain_name, and only
// the last of these emits bad_name. Callers treat empty as "do nothing". Typed text is trimmed
// first, so "  lib  " becomes "lib".
QString BoardFilesPanel::_ask_name(const char* title_key, const char* label_key, const QString& proposed)
{
    const std::optional<QString> typed = _prompts.text(tavelo::tr(QString::fromLatin1(title_key)),
                                                       tavelo::tr(QString::fromLatin1(label_key)), proposed);
    const QString name = typed ? typed->trimmed() : QString();
    if (name.isEmpty()) {
        return {};
    }
    if (!is_plain_name(name)) {
        emit bad_name(name);
        return {};
    }
    return name;
}

void BoardFilesPanel::refresh()
{
    // Not connected: nothing to list, and nothing to say about it.
    if (_session.is_connected()) {
        _session.list_files();
    }
}

void BoardFilesPanel::download(const QString& path)
{
    if (!_require_connection()) {
        return;
    }
    const QString local =
        _prompts.save_path(tavelo::tr(QStringLiteral("dlg.save_as")), board_base_name(path), QString());
    // An empty path means the save dialog was cancelled.
    if (local.isEmpty()) {
        return;
    }
    // Stays -1 when the tree has no row for the path; otherwise the size comes from the row's
    // stored DirEntry.
    qint64 size = -1;
    if (const QTreeWidgetItem* row = _tree->item_for(path)) {
        size = row->data(0, DeviceFileTree::ENTRY_ROLE).value<DirEntry>().size();
    }
    _session.download(path, local, size);
}

void BoardFilesPanel::download_folder(const QString& path)
{
    if (!_require_connection()) {
        return;
    }
    const QString local_dir = _prompts.directory(tavelo::tr(QStringLiteral("dlg.download_to")));
    if (!local_dir.isEmpty()) {
        _session.download_folder(path, local_dir);
    }
}

void BoardFilesPanel::remove(const QString& path, bool is_dir)
{
    if (!_require_connection()) {
        return;
    }
    if (!is_dir) {
        // A file needs no count, so zero selects the plain question.
        _confirm_remove(path, false, 0);
        return;
    }
    // The question names how much goes with the folder, so the board is asked first.
    _session.count_files(path).then(this, [this, path](int files) { _confirm_remove(path, true, files); });
}

// Only files > 0 selects the question that states the count, so an empty folder gets the same
// wording as a file. The removal is sent only on a yes.
void BoardFilesPanel::_confirm_remove(const QString& path, bool is_dir, int files)
{
    const QString name = board_base_name(path);
    const QString question =
        files > 0 ? tavelo::tr(QStringLiteral("msg.delete_folder_q"),
                               {{QStringLiteral("name"), name}, {QStringLiteral("count"), files}})
                  : tavelo::tr(QStringLiteral("msg.delete_q"), {{QStringLiteral("name"), name}});
    if (_prompts.yes_no(tavelo::tr(QStringLiteral("msg.delete_title")), question)) {
        _session.remove(path, is_dir);
    }
}

void BoardFilesPanel::open(const QString& path)
{
    if (!_require_connection()) {
        return;
    }
    // The same absolute path is used for the read and for file_opened. The signal is emitted only
    // if the read's future delivers text.
    const QString absolute = board_absolute(path);
    _session.read_text(absolute).then(
        this, [this, absolute](const QString& text) { emit file_opened(absolute, text); });
}

void BoardFilesPanel::rename(const QString& path)
{
    if (!_require_connection()) {
        return;
    }
    const QString name = _ask_name("dlg.rename_title", "dlg.rename_name", board_base_name(path));
    // An empty or unchanged name skips the rename. The new path joins the old parent folder with
    // the new name, so the rename never moves the file to another folder.
    if (!name.isEmpty() && name != board_base_name(path)) {
        _session.rename(path, board_join(board_parent(path), name));
    }
}

void BoardFilesPanel::make_dir()
{
    // Uses the selected folder, just as the upload menu action does.
    make_dir_in(target_folder());
}

void BoardFilesPanel::make_dir_in(const QString& folder)
{
    if (!_require_connection()) {
        return;
    }
    const QString name = _ask_name("dlg.mkdir_title", "dlg.mkdir_name", QString());
    if (!name.isEmpty()) {
        _session.make_dir(board_join(folder, name));
    }
}

void BoardFilesPanel::upload_from_disk(const QString& folder)
{
    if (!_require_connection()) {
        return;
    }
    const QStringList paths = _prompts.open_paths(tavelo::tr(QStringLiteral("dlg.upload_files")),
                                                  tavelo::tr(QStringLiteral("dlg.py_filter")));
    // A cancelled dialog gives an empty list, which upload_paths drops.
    upload_paths(folder, paths);
}

void BoardFilesPanel::upload_paths(const QString& folder, const QStringList& local_paths)
{
    // Serves both the file dialog and drops on the tree. An empty list returns before the
    // connection check, so it never triggers needs_connection.
    if (local_paths.isEmpty() || !_require_connection()) {
        return;
    }
    QList<UploadItem> items;
    for (const QString& local : local_paths) {
        const QFileInfo info(local);
        // Folders and missing paths are skipped silently. Only names that fail is_plain_name are
        // reported, with one bad_name per file.
        if (!info.isFile()) {
            continue;
        }
        if (!is_plain_name(info.fileName())) {
            emit bad_name(info.fileName());
            continue;
        }
        // Pairs the local absolute path with a board path in the target folder that has the same
        // file name.
        items.append({info.absoluteFilePath(), board_join(folder, info.fileName())});
    }
    // The whole batch goes to the session in one call, and no call is made if every path was
    // skipped.
    if (!items.isEmpty()) {
        _session.upload_files(items);
    }
}

} // namespace tavelo
