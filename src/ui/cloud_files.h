#pragma once

#include "core/cloud/cloud_item.h"
#include "core/cloud/tavelo_cloud_client.h"
#include "core/platform/task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QEvent;
class QToolButton;

namespace tavelo {

class AppSettings;
class CloudAccount;

// The user's personal cloud on the portal, one folder at a time: sign-in and sign-out (the window's
// profile button uses these too), listing, navigation, new folder, upload, download, rename, move and
// delete. Every network call runs as a background task; the GUI thread alone touches the items,
// the widgets and the settings. The panel observes the account: whatever signs it in or out (this
// panel, or a saved sign-in that the credential store hands over late) reaches the panel in place,
// with a new client and a fresh listing.
class CloudFilesPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ID_ROLE = Qt::UserRole;         // 256: the item's file_id
    static constexpr int FOLDER_ROLE = Qt::UserRole + 1; // 257: its is_folder flag
    static constexpr int SHUTDOWN_WAIT_MS = 2000;
    // The largest file opened into the editor; a larger one is offered for download instead.
    static constexpr qint64 MAX_EDITOR_BYTES = 1024 * 1024;
    // Folder names longer than this are shortened in the path line (the tooltip has them whole).
    static constexpr int MAX_CRUMB_CHARS = 24;
    // How faint a disabled button's icon is drawn.
    static constexpr double DISABLED_ICON_OPACITY = 0.35;

    // What became of a save: the file as the cloud now holds it, or the failure's text.
    struct SaveResult
    {
        std::optional<CloudItem> saved;
        QString error;
    };
    using SaveDone = std::function<void(const SaveResult& result)>;

    // The questions the panel asks the user. The defaults are the standard Qt dialogs; a test replaces
    // them to answer without a modal loop.
    struct Prompts
    {
        // A line of text (prefilled); nothing when cancelled.
        std::function<std::optional<QString>(const QString& title, const QString& label, const QString& text)>
            text;
        // One entry of a fixed list (the first preselected); its index, nothing when cancelled.
        std::function<std::optional<int>(const QString& title, const QString& label,
                                         const QStringList& entries)>
            choice;
        // Several existing files; empty when cancelled.
        std::function<QStringList(const QString& title)> open_files;
        // A path to save to, proposing a name; empty when cancelled.
        std::function<QString(const QString& title, const QString& proposed)> save_file;
        // Yes or no.
        std::function<bool(const QString& title, const QString& question)> confirm;
    };

    // The settings give the portal address; the account outlives the panel.
    CloudFilesPanel(AppSettings* settings, CloudAccount* account, QWidget* parent = nullptr);
    ~CloudFilesPanel() override;

    void set_prompts(Prompts prompts);

    // Re-reads every text in the current language; the list, the folder and running operations stay.
    // Runs on every language change by itself.
    void retranslate();

    // The browser sign-in dialog, then the profile call that proves the token.
    void sign_in();
    void sign_out();
    // Cancels the running operation (its transfer is aborted) and waits up to SHUTDOWN_WAIT_MS for it
    // to end; whatever it reports later is dropped. Called before the panel goes away.
    void shutdown();

    bool is_signed_in() const;
    bool is_busy() const { return _busy; }
    QString current_folder() const { return _folder; }
    const QList<CloudItem>& items() const { return _items; }

    // The actions behind the buttons, the list and its context menu.
    void reload();
    void go_up();
    void new_folder();
    void upload_files();
    void open_item(const QString& id);
    void download_item(const QString& id);
    void rename_item(const QString& id);
    void move_item(const QString& id);
    void delete_item(const QString& id);
    // Loads a file into memory and hands it over as `file_opened`; one that is too large or not UTF-8
    // text is offered for download instead.
    void open_file(const QString& id);
    // Puts `bytes` into the current folder under a name the user chooses (asking before it replaces a
    // file of that name). False when the user cancelled or nobody is signed in; otherwise `done` is
    // called once, later, on the GUI thread.
    bool save_program(const QByteArray& bytes, const QString& proposed_name, SaveDone done);
    // Writes `bytes` back as the file `name` in `folder_id`, replacing the file `file_id` (the cloud
    // gives new content a new id). `done` is called once, later, on the GUI thread; also when the
    // account changes meanwhile (the save goes on for the account that started it).
    void save_back(const QString& name, const QString& file_id, const QString& folder_id,
                   const QByteArray& bytes, SaveDone done);
    // The context menu for a point of the list (viewport coordinates), as the popup shows it.
    std::unique_ptr<QMenu> make_context_menu(const QPoint& pos);

signals:
    void status_message(const QString& text);
    void error(const QString& text);
    // A text file of the cloud, read whole, for the editor.
    void file_opened(const tavelo::CloudItem& item, const QString& text);
    // The user asked to put the editor's program into the current folder.
    void save_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Completion = std::function<void(const QVariant&)>;

    // A failure of a cloud call as the user reads it.
    static QString failure_text(const std::exception_ptr& failure);
    void build();
    void render();
    void update_enabled();
    // The call gets `client` with the task's abort check, so cancelling ends its transfer.
    using Call = std::function<QVariant(const TaveloCloudClient& client)>;
    void run_op(const char* status_key, const TaveloCloudClient& client, Call call,
                Completion completion = {});
    void on_activated(QListWidgetItem* entry);
    void on_opened(const CloudItem& item, const std::optional<QByteArray>& bytes);
    // Says why a file is not opened into the editor and offers to download it.
    void offer_download(const CloudItem& item, const QString& question);
    // Uploads `bytes` as `name` into `folder`, then removes the files `replaced` (except the new one).
    void run_save(const QString& name, const QString& folder, const QByteArray& bytes,
                  const QStringList& replaced, SaveDone done);
    void update_crumbs();
    void update_tooltips();
    void on_login(const CloudProfile& profile, const QString& token, const QString& callback_user_id);
    void on_account_changed();
    void set_items(QList<CloudItem> items);
    TaveloCloudClient make_client(const QString& token) const;
    QToolButton* tool_button(const QString& icon_name, int size_px, const char* tip_key);

    AppSettings* _settings = nullptr;
    CloudAccount* _account = nullptr;
    TaveloCloudClient _client;
    QList<CloudItem> _items;
    QString _folder;
    TaskGroup _tasks;
    // Saves are the learner's work: a change of account does not drop them, only shutdown does.
    TaskGroup _save_tasks;
    // The whole path line; the label shows it shortened to its width.
    QStringList _crumb_names;
    bool _busy = false;
    Prompts _prompts;

    QToolButton* _up = nullptr;
    QToolButton* _new_folder = nullptr;
    QToolButton* _upload = nullptr;
    QToolButton* _refresh = nullptr;
    QToolButton* _save = nullptr;
    QLabel* _crumbs = nullptr;
    QListWidget* _list = nullptr;
};

} // namespace tavelo
