/*
 * Implements the cloud panel: a toolbar, a path line and a list that show one folder of the cached
 * item listing, plus the actions on those items. render rebuilds the path, the enabled state and
 * the list from _items, _folder and the client's token alone, so every change of those ends in
 * render or reload. Each action first collects its input on the panel through the replaceable
 * prompts. It then passes one network call to run_op, which marks the panel busy, runs the call as
 * a task with an abortable copy of the client, and clears busy before running its completion
 * (mostly reload) or emitting error. A change of account cancels that work, builds a new client,
 * empties the listing and lists again.
 */
#include "ui/cloud_files.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/cloud/cloud_error.h"
#include "core/cloud/cloud_urls.h"
#include "core/platform/local_file_name.h"
#include "core/settings/app_settings.h"
#include "model/cloud_tree.h"
#include "ui/dialogs/auth_dialog.h"
#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/wrapping_delegate.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavelo {

namespace {

// Prefixes that render puts before each entry's name so folders and files can be told apart in the
// plain list.
const QString FOLDER_MARK = QStringLiteral("📁 ");
const QString FILE_MARK = QStringLiteral("📄 ");
const QString CRUMB_SEPARATOR = QStringLiteral(" / ");
const QString FLAT_BUTTON_STYLE = QStringLiteral("QToolButton{border:none;background:transparent;}");
// tool_button stores each button's untranslated tooltip key under this property, so
// update_tooltips can translate it again after a change of language or of sign-in.
constexpr const char* TIP_KEY_PROPERTY = "tip_key";

// Translates a key, filling in the named values.
QString text_of(const char* key, const QVariantMap& values = {})
{
    return tavelo::tr(QLatin1String(key), values);
}

// The default prompts are modal Qt dialogs. Each lambda captures the panel as parent, so they
// belong to that panel; set_prompts replaces the whole set.
CloudFilesPanel::Prompts dialog_prompts(QWidget* parent)
{
    CloudFilesPanel::Prompts prompts;
    prompts.text = [parent](const QString& title, const QString& label,
                            const QString& text) -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        // A cancelled dialog gives nullopt. An accepted empty text comes back as an empty string,
        // which every caller trims and then treats like a cancel.
        return ok ? std::optional(answer) : std::nullopt;
    };
    prompts.choice = [parent](const QString& title, const QString& label,
                              const QStringList& entries) -> std::optional<int> {
        // The index, not the text, names the choice: two folders may share a name.
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(label);
        dialog.setComboBoxItems(entries);
        dialog.setComboBoxEditable(false);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        // QInputDialog reports the chosen text, not its index, so the index is read from the
        // dialog's own combo box; no combo found counts as a cancel.
        const auto* combo = dialog.findChild<QComboBox*>();
        return combo ? std::optional(combo->currentIndex()) : std::nullopt;
    };
    prompts.open_files = [parent](const QString& title) {
        return QFileDialog::getOpenFileNames(parent, title);
    };
    prompts.save_file = [parent](const QString& title, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, title, proposed);
    };
    prompts.confirm = [parent](const QString& title, const QString& question) {
        return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    return prompts;
}

} // namespace

// A failure of a cloud call as the user reads it.
QString CloudFilesPanel::failure_text(const std::exception_ptr& failure)
{
    // The stored exception is rethrown only to learn its type: any std::exception is worded by
    // error_text, and anything else gets the generic message.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error_text(error);
    } catch (...) {
        return text_of("cloud.unknown_error");
    }
}

// The client is built from the account's token in the initializer list, so is_signed_in already
// answers correctly when build makes the widgets and render first fills them.
CloudFilesPanel::CloudFilesPanel(AppSettings* settings, CloudAccount* account, QWidget* parent)
    : QWidget(parent), _settings(settings), _account(account), _client(make_client(account->token())),
      _prompts(dialog_prompts(this))
{
    build();
    render();
    connect(_account, &CloudAccount::changed, this, &CloudFilesPanel::on_account_changed);
    // Registers retranslate to run on each later language change.
    on_language_changed(this, [this] { retranslate(); });
    if (is_signed_in()) {
        reload(); // a saved token is trusted until the listing says otherwise
    }
}

CloudFilesPanel::~CloudFilesPanel()
{
    // Stops the background work before the members its handlers use are destroyed.
    shutdown();
}

void CloudFilesPanel::set_prompts(Prompts prompts)
{
    _prompts = std::move(prompts);
}

TaveloCloudClient CloudFilesPanel::make_client(const QString& token) const
{
    return TaveloCloudClient(cloud_api_url(), cloud_cdn_url(), token);
}

bool CloudFilesPanel::is_signed_in() const
{
    // Signed in means only that the current client holds a non-empty token; nothing checks the
    // token until a call such as reload uses it.
    return !_client.token().isEmpty();
}

QToolButton* CloudFilesPanel::tool_button(const QString& icon_name, int size_px, const char* tip_key)
{
    auto* button = new QToolButton(this);
    // The style's own disabled look barely differs from the grey of the icon: a disabled button is
    // drawn faint, so it does not look like one that can be pressed.
    const QPixmap normal = pixmap(icon_name, INK_3, size_px);
    // The faint copy keeps the size and device pixel ratio of the normal pixmap, so on a
    // high-density screen both draw at the same size.
    QPixmap faint(normal.size());
    faint.setDevicePixelRatio(normal.devicePixelRatio());
    faint.fill(Qt::transparent);
    {
        QPainter painter(&faint);
        painter.setOpacity(DISABLED_ICON_OPACITY);
        painter.drawPixmap(0, 0, normal);
    }
    // The normal pixmap serves every mode except Disabled, which gets the faint one.
    QIcon both(normal);
    both.addPixmap(faint, QIcon::Disabled);
    button->setIcon(both);
    button->setIconSize(QSize(size_px, size_px));
    button->setAutoRaise(true);
    button->setStyleSheet(FLAT_BUTTON_STYLE);
    button->setProperty(TIP_KEY_PROPERTY, QLatin1String(tip_key));
    return button;
}

void CloudFilesPanel::update_tooltips()
{
    // A button that waits for a sign-in says so, rather than looking broken.
    const QString reason = is_signed_in() ? QString() : QLatin1Char('\n') + text_of("cloud.needs_sign_in");
    for (QToolButton* button : {_up, _new_folder, _upload, _save, _refresh}) {
        button->setToolTip(tavelo::tr(button->property(TIP_KEY_PROPERTY).toString()) + reason);
    }
}

void CloudFilesPanel::retranslate()
{
    // Only the texts are made again: the selection and scroll position of a list whose entries are
    // the same are kept.
    const int row = _list->currentRow();
    const int scroll = _list->verticalScrollBar()->value();
    render();
    _list->setCurrentRow(row);
    _list->verticalScrollBar()->setValue(scroll);
}

void CloudFilesPanel::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(12, 0, 10, 6);
    nav->setSpacing(8);
    _up = tool_button(QStringLiteral("folderOpen"), 15, "cloud.up");
    _up->setObjectName(QStringLiteral("CloudUp"));
    _crumbs = new QLabel(this);
    _crumbs->setObjectName(QStringLiteral("CloudCrumbs"));
    // The path line takes the width it is given and shortens itself to it (update_crumbs).
    _crumbs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _crumbs->setMinimumWidth(0);
    // The filter passes the label's resizes to update_crumbs (eventFilter).
    _crumbs->installEventFilter(this);
    _new_folder = tool_button(QStringLiteral("folderPlus"), 16, "cloud.new_folder");
    _new_folder->setObjectName(QStringLiteral("CloudNewFolder"));
    _upload = tool_button(QStringLiteral("save"), 16, "cloud.upload");
    _upload->setObjectName(QStringLiteral("CloudUpload"));
    _save = tool_button(QStringLiteral("cloud"), 16, "cloud.save_program");
    _save->setObjectName(QStringLiteral("CloudSaveProgram"));
    _refresh = tool_button(QStringLiteral("refresh"), 16, "cloud.refresh");
    _refresh->setObjectName(QStringLiteral("CloudRefresh"));
    // The path has a line of its own: beside five buttons in the side panel's width it had room for a
    // few letters only.
    nav->addWidget(_up);
    nav->addStretch(1);
    nav->addWidget(_new_folder);
    nav->addWidget(_upload);
    nav->addWidget(_save);
    nav->addWidget(_refresh);
    layout->addLayout(nav);
    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(12, 0, 10, 6);
    path_row->addWidget(_crumbs, 1);
    layout->addLayout(path_row);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("CloudList"));
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // With a custom policy the list emits customContextMenuRequested, which the lambda below turns
    // into a popup.
    _list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Long entries (the hints of a signed-out or empty panel, long names) wrap inside the side panel's
    // width instead of hiding behind a horizontal scroll bar.
    _list->setWordWrap(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setResizeMode(QListView::Adjust);
    _list->setTextElideMode(Qt::ElideNone);
    // The delegate is parented to the list and goes away with it.
    _list->setItemDelegate(new WrappingDelegate(_list));
    layout->addWidget(_list, 1);

    connect(_up, &QToolButton::clicked, this, &CloudFilesPanel::go_up);
    connect(_new_folder, &QToolButton::clicked, this, &CloudFilesPanel::new_folder);
    connect(_upload, &QToolButton::clicked, this, &CloudFilesPanel::upload_files);
    connect(_save, &QToolButton::clicked, this, &CloudFilesPanel::save_requested);
    connect(_refresh, &QToolButton::clicked, this, &CloudFilesPanel::reload);
    // Double-click or Enter.
    connect(_list, &QListWidget::itemActivated, this, &CloudFilesPanel::on_activated);
    // The menu is built fresh for each request. exec blocks until the menu closes, so a chosen
    // action runs before the unique_ptr deletes the menu at the end of the lambda.
    connect(_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const std::unique_ptr<QMenu> menu = make_context_menu(pos);
        menu->exec(_list->viewport()->mapToGlobal(pos));
    });
}

void CloudFilesPanel::render()
{
    // The tree is rebuilt from the flat _items on each render. trail gives the folder names from
    // the top down to _folder. For example, folder B inside folder A gives the path [root label,
    // A, B].
    const CloudTree tree(_items);
    _crumb_names = QStringList{text_of("cloud.root")} + tree.trail(_folder);
    // The path line and the enabled state are refreshed before the sign-in check, so they are also
    // right when the list holds only a hint.
    update_crumbs();
    update_enabled();
    _list->clear();
    if (!is_signed_in()) {
        // Hint entries carry no ID_ROLE data, so on_activated and make_context_menu treat them as
        // empty space.
        _list->addItem(text_of("cloud.not_logged_in"));
        return;
    }
    const QList<CloudItem> children = tree.children(_folder);
    if (children.isEmpty()) {
        _list->addItem(text_of("cloud.empty"));
        return;
    }
    for (const CloudItem& child : children) {
        const QString name = CloudTree::name_of(child);
        // A folder shows only its name. A file also shows its size in brackets, separated by two
        // spaces.
        const QString text = child.is_folder ? FOLDER_MARK + name
                                             : FILE_MARK + name + QStringLiteral("  (") +
                                                   CloudTree::size_text(child.filesize) + QLatin1Char(')');
        auto* entry = new QListWidgetItem(text, _list);
        // Actions read the id and the folder flag from these roles; the text is only for display.
        entry->setData(ID_ROLE, child.file_id);
        entry->setData(FOLDER_ROLE, child.is_folder);
    }
}

void CloudFilesPanel::update_crumbs()
{
    // Each name longer than MAX_CRUMB_CHARS keeps its first 23 characters plus an ellipsis, so it
    // shows 24 characters in all. For example, a 30-character name becomes 23 characters followed
    // by "…".
    QStringList shown;
    bool shortened = false;
    for (const QString& name : _crumb_names) {
        if (name.size() > MAX_CRUMB_CHARS) {
            shown.append(name.left(MAX_CRUMB_CHARS - 1) + QStringLiteral("…"));
            shortened = true;
        } else {
            shown.append(name);
        }
    }
    const QString full = _crumb_names.join(CRUMB_SEPARATOR);
    // The current folder matters most: what does not fit goes from the left.
    const QString line = _crumbs->fontMetrics().elidedText(shown.join(CRUMB_SEPARATOR), Qt::ElideLeft,
                                                           std::max(_crumbs->width(), 1));
    // The tooltip carries the full, unshortened path when either step shortened it, and is cleared
    // otherwise.
    shortened = shortened || line != shown.join(CRUMB_SEPARATOR);
    _crumbs->setText(line);
    _crumbs->setToolTip(shortened ? full : QString());
}

bool CloudFilesPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the path label matter here. The event is still handed on, and the filter
    // returns the base class's answer.
    if (watched == _crumbs && event->type() == QEvent::Resize) {
        update_crumbs();
    }
    return QWidget::eventFilter(watched, event);
}

void CloudFilesPanel::update_enabled()
{
    // The buttons need a sign-in and an idle panel. The list is disabled only while busy, so a
    // signed-out hint still reads normally.
    const bool actions = is_signed_in() && !_busy;
    for (QToolButton* button : {_up, _new_folder, _upload, _save, _refresh}) {
        button->setEnabled(actions);
    }
    _list->setEnabled(!_busy);
    update_tooltips();
}

// Runs one network call. Busy is set before the task starts and cleared in both outcome handlers
// before either the completion runs or error is emitted. The client is captured by value, so the
// call uses the client it was given even if _client is replaced meanwhile, as sign_in relies on.
void CloudFilesPanel::run_op(const char* status_key, const TaveloCloudClient& client, Call call,
                             Completion completion)
{
    emit status_message(text_of(status_key));
    _busy = true;
    update_enabled();
    _tasks.run([client, call = std::move(call)](
                   const CancelToken& cancel) { return call(client.with_abort_check(cancel.abort_check())); },
               [this, completion = std::move(completion)](const QVariant& result) {
                   _busy = false;
                   update_enabled();
                   if (completion) {
                       completion(result);
                   }
               },
               [this](std::exception_ptr failure) {
                   _busy = false;
                   update_enabled();
                   emit error(failure_text(failure));
               });
}

void CloudFilesPanel::shutdown()
{
    // The save tasks and the other tasks are closed with the same wait. Busy is cleared afterwards
    // because their handlers no longer run.
    _save_tasks.close(SHUTDOWN_WAIT_MS);
    _tasks.close(SHUTDOWN_WAIT_MS);
    _busy = false;
}

void CloudFilesPanel::sign_in()
{
    // Nothing comes back when the user cancels. The token is not installed anywhere until the
    // profile call below succeeds.
    const std::optional<SsoResult> result =
        TaveloSsoDialog::get_token(this, _settings->portal_url(), _account);
    if (!result) {
        return;
    }
    // A separate client tests the new token with get_me. If it fails, run_op only emits error and
    // the account stays as it was.
    const TaveloCloudClient login_client = make_client(result->token);
    const QString token = result->token;
    const QString callback_user_id = result->user_id;
    run_op(
        "cloud.signing_in", login_client,
        [](const TaveloCloudClient& client) { return QVariant::fromValue(client.get_me()); },
        [this, token, callback_user_id](const QVariant& profile) {
            on_login(profile.value<CloudProfile>(), token, callback_user_id);
        });
}

void CloudFilesPanel::on_login(const CloudProfile& profile, const QString& token,
                               const QString& callback_user_id)
{
    emit status_message(text_of("cloud.signed_in"));
    // The account's change brings the new client and the listing (on_account_changed).
    _account->sign_in(token, profile, callback_user_id);
}

void CloudFilesPanel::sign_out()
{
    // The account's changed signal reaches on_account_changed, which empties the listing and shows
    // the signed-out hint.
    _account->sign_out();
    emit status_message(text_of("cloud.signed_out"));
}

void CloudFilesPanel::on_account_changed()
{
    const QString token = _account->token();
    // A change that keeps the same token keeps the listing, the folder and the running work.
    if (token == _client.token()) {
        return;
    }
    // What ran for the previous account is of no use now: its transfers stop and its results are
    // dropped.
    _tasks.cancel_all();
    // Busy is cleared here because the cancelled tasks' handlers will not run to clear it.
    _busy = false;
    _client = make_client(token);
    _items.clear();
    _folder.clear();
    render();
    if (is_signed_in()) {
        reload();
    }
}

void CloudFilesPanel::set_items(QList<CloudItem> items)
{
    _items = std::move(items);
    // If the folder being shown is gone from the new listing, the panel falls back to the top
    // level, which is the empty folder id.
    if (!_folder.isEmpty() && !CloudTree(_items).folder(_folder)) {
        _folder.clear();
    }
    render();
}

void CloudFilesPanel::reload()
{
    // When signed out, no call is made; render shows the sign-in hint.
    if (!is_signed_in()) {
        render();
        return;
    }
    run_op(
        "cloud.loading", _client,
        [](const TaveloCloudClient& client) { return QVariant::fromValue(client.list_items()); },
        [this](const QVariant& items) { set_items(items.value<QList<CloudItem>>()); });
}

void CloudFilesPanel::go_up()
{
    // Worked out from the cached items, with no network call.
    _folder = CloudTree(_items).parent_of(_folder);
    render();
}

void CloudFilesPanel::new_folder()
{
    if (!is_signed_in()) {
        return;
    }
    const std::optional<QString> answer =
        _prompts.text(text_of("cloud.new_folder"), text_of("cloud.folder_name"), QString());
    // A cancel and a blank name both end up empty here, and nothing is created.
    const QString name = answer.value_or(QString()).trimmed();
    if (name.isEmpty()) {
        return;
    }
    // The folder is copied now for the worker, so the call targets the folder that was shown when
    // the user asked.
    const QString parent = _folder;
    run_op(
        "cloud.creating", _client,
        [name, parent](const TaveloCloudClient& client) {
            return QVariant(client.create_folder(name, parent));
        },
        [this](const QVariant&) { reload(); });
}

void CloudFilesPanel::upload_files()
{
    if (!is_signed_in()) {
        return;
    }
    const QStringList files = _prompts.open_files(text_of("cloud.upload"));
    if (files.isEmpty()) {
        return;
    }
    const QString parent = _folder;
    run_op(
        "cloud.uploading", _client,
        [files, parent](const TaveloCloudClient& client) {
            // One by one: the first failure stops the rest, and the files before it stay uploaded.
            for (const QString& file : files) {
                client.upload(file, parent);
            }
            return QVariant();
        },
        [this](const QVariant&) { reload(); });
}

void CloudFilesPanel::open_item(const QString& id)
{
    const CloudItem* item = CloudTree(_items).item(id);
    if (!item) {
        return;
    }
    // A file opens into the editor. A folder becomes the folder shown, with no network call.
    if (!item->is_folder) {
        open_file(id);
        return;
    }
    _folder = id;
    render();
}

void CloudFilesPanel::download_item(const QString& id)
{
    const CloudItem* item = CloudTree(_items).item(id);
    if (!item || item->is_folder) {
        return;
    }
    // The cloud's name is anybody's text ("../../x.py", "/tmp/x.py", "CON"): the dialog starts from the
    // plain local file name it makes.
    const QString path =
        _prompts.save_file(text_of("cloud.download"), local_file_name(CloudTree::name_of(*item)));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    run_op(
        "cloud.downloading", _client,
        [id, path](const TaveloCloudClient& client) {
            client.download(id, path);
            return QVariant();
        },
        [this, path](const QVariant&) {
            emit status_message(text_of("cloud.downloaded", {{"path", path}}));
        });
}

void CloudFilesPanel::rename_item(const QString& id)
{
    const CloudItem* item = CloudTree(_items).item(id);
    if (!item) {
        return;
    }
    const QString current = CloudTree::name_of(*item);
    const std::optional<QString> answer =
        _prompts.text(text_of("cloud.rename"), text_of("cloud.new_name"), current);
    const QString name = answer.value_or(QString()).trimmed();
    // An unchanged name (after trimming) makes no call.
    if (name.isEmpty() || name == current) {
        return;
    }
    run_op(
        "cloud.saving", _client,
        [id, name](const TaveloCloudClient& client) {
            client.rename(id, name);
            return QVariant();
        },
        [this](const QVariant&) { reload(); });
}

void CloudFilesPanel::move_item(const QString& id)
{
    const CloudTree tree(_items);
    const CloudItem* item = tree.item(id);
    if (!item) {
        return;
    }
    // Entry 0 is the top level, and entry i stands for targets[i - 1]. For example, choosing entry
    // 2 moves the item into targets[1].
    const QList<CloudItem> targets = tree.move_targets(id);
    QStringList entries{text_of("cloud.root")};
    for (const CloudItem& target : targets) {
        entries.append(CloudTree::name_of(target));
    }
    const std::optional<int> chosen =
        _prompts.choice(text_of("cloud.move"), text_of("cloud.move_to"), entries);
    // The index is checked against the entries, so a replaced prompt that answers out of range
    // does nothing.
    if (!chosen || *chosen < 0 || *chosen >= entries.size()) {
        return;
    }
    const QString target = *chosen == 0 ? QString() : targets[*chosen - 1].file_id;
    // Moving into the folder the item already has as parent_id makes no call.
    if (target == item->parent_id) {
        return; // already there
    }
    run_op(
        "cloud.moving", _client,
        [id, target](const TaveloCloudClient& client) {
            client.move(id, target);
            return QVariant();
        },
        [this](const QVariant&) { reload(); });
}

void CloudFilesPanel::delete_item(const QString& id)
{
    const CloudItem* item = CloudTree(_items).item(id);
    if (!item) {
        return;
    }
    // Folders and files are asked about with different questions, both naming the item.
    const QString question = text_of(item->is_folder ? "cloud.delete_folder_q" : "cloud.delete_file_q",
                                     {{"name", CloudTree::name_of(*item)}});
    if (!_prompts.confirm(text_of("cloud.delete"), question)) {
        return;
    }
    run_op(
        "cloud.deleting", _client,
        [id](const TaveloCloudClient& client) {
            client.delete_item(id);
            return QVariant();
        },
        [this](const QVariant&) { reload(); });
}

void CloudFilesPanel::on_activated(QListWidgetItem* entry)
{
    // A null entry, or a hint without an id, is ignored.
    const QVariant id = entry ? entry->data(ID_ROLE) : QVariant();
    if (id.isValid()) {
        open_item(id.toString());
    }
}

std::unique_ptr<QMenu> CloudFilesPanel::make_context_menu(const QPoint& pos)
{
    auto menu = std::make_unique<QMenu>(this);
    // Refresh is always offered, and saving only when signed in. Empty space and hint entries get
    // only these actions.
    menu->addAction(text_of("cloud.refresh"), this, &CloudFilesPanel::reload);
    if (is_signed_in()) {
        menu->addAction(text_of("cloud.save_program"), this, &CloudFilesPanel::save_requested);
    }
    QListWidgetItem* entry = _list->itemAt(pos);
    const QVariant id_value = entry ? entry->data(ID_ROLE) : QVariant();
    if (!id_value.isValid()) {
        return menu;
    }
    const QString id = id_value.toString();
    // The flag stored by render decides which actions follow.
    const bool folder = entry->data(FOLDER_ROLE).toBool();
    menu->addSeparator();
    if (folder) {
        // A folder's open navigates into it. A file gets open and download instead.
        menu->addAction(text_of("cloud.open"), this, [this, id] { open_item(id); });
    } else {
        menu->addAction(text_of("cloud.open"), this, [this, id] { open_file(id); });
        menu->addAction(text_of("cloud.download"), this, [this, id] { download_item(id); });
    }
    menu->addAction(text_of("cloud.rename"), this, [this, id] { rename_item(id); });
    menu->addAction(text_of("cloud.move"), this, [this, id] { move_item(id); });
    menu->addAction(text_of("cloud.delete"), this, [this, id] { delete_item(id); });
    return menu;
}

} // namespace tavelo
