#pragma once

#include "core/cloud/cloud_item.h"
#include "core/cloud/tavelo_cloud_client.h"
#include "core/platform/task.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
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
    // The context menu for a point of the list (viewport coordinates), as the popup shows it.
    std::unique_ptr<QMenu> make_context_menu(const QPoint& pos);

signals:
    void status_message(const QString& text);
    void error(const QString& text);

private:
    using Completion = std::function<void(const QVariant&)>;

    void build();
    void render();
    void update_enabled();
    // The call gets `client` with the task's abort check, so cancelling ends its transfer.
    using Call = std::function<QVariant(const TaveloCloudClient& client)>;
    void run_op(const char* status_key, const TaveloCloudClient& client, Call call,
                Completion completion = {});
    void on_double_click(QListWidgetItem* entry);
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
    bool _busy = false;
    Prompts _prompts;

    QToolButton* _up = nullptr;
    QToolButton* _new_folder = nullptr;
    QToolButton* _upload = nullptr;
    QToolButton* _refresh = nullptr;
    QLabel* _crumbs = nullptr;
    QListWidget* _list = nullptr;
};

} // namespace tavelo
