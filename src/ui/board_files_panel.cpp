#include "ui/board_files_panel.h"

#include "base/i18n.h"
#include "core/board/board_session.h"
#include "ui/device_file_tree.h"
#include "ui/icons.h"
#include "ui/prompts.h"
#include "ui/storage_bar.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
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
    add_menu->setParent(_add, add_menu->windowFlags());
    _add->setMenu(add_menu);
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
    connect(_tree, &DeviceFileTree::delete_requested, this, &BoardFilesPanel::remove);
    connect(_tree, &DeviceFileTree::open_requested, this, &BoardFilesPanel::open);

    connect(&session, &BoardSession::files_listed, this, &BoardFilesPanel::_show);
    connect(&session, &BoardSession::connected, this, &BoardFilesPanel::_update_enabled);
    connect(&session, &BoardSession::disconnected, this, &BoardFilesPanel::_update_enabled);
    _update_enabled();
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
}

void BoardFilesPanel::_retranslate()
{
    _title->setText(tavelo::tr(QStringLiteral("panel.device_files")));
    _add->setToolTip(tavelo::tr(QStringLiteral("panel.file_actions")));
    _refresh->setToolTip(tavelo::tr(QStringLiteral("tree.refresh")));
}

void BoardFilesPanel::_update_enabled()
{
    _add->setEnabled(_session.is_connected());
}

void BoardFilesPanel::_show(const BoardListing& listing)
{
    _tree->set_entries(listing.entries);
    // Without a usage figure the bar keeps what it showed.
    if (listing.usage) {
        _storage->set_usage(listing.usage->first, listing.usage->second);
    }
}

bool BoardFilesPanel::_require_connection()
{
    if (!_session.is_connected()) {
        emit needs_connection();
        return false;
    }
    return true;
}

void BoardFilesPanel::refresh()
{
    // Not connected: nothing to list, and nothing to say about it.
    if (_session.is_connected()) {
        _session.list_files();
    }
}

void BoardFilesPanel::download(const QString& name)
{
    if (!_require_connection()) {
        return;
    }
    const QString path =
        _prompts.save_path(tavelo::tr(QStringLiteral("dlg.save_as")), QFileInfo(name).fileName(), QString());
    if (!path.isEmpty()) {
        _session.download(name, path);
    }
}

void BoardFilesPanel::remove(const QString& name, bool is_dir)
{
    if (!_require_connection()) {
        return;
    }
    if (_prompts.yes_no(tavelo::tr(QStringLiteral("msg.delete_title")),
                        tavelo::tr(QStringLiteral("msg.delete_q"), {{QStringLiteral("name"), name}}))) {
        _session.remove(name, is_dir);
    }
}

void BoardFilesPanel::open(const QString& name)
{
    if (!_require_connection()) {
        return;
    }
    _session.read_text(name).then(this, [this, name](const QString& text) { emit file_opened(name, text); });
}

void BoardFilesPanel::make_dir()
{
    if (!_require_connection()) {
        return;
    }
    const std::optional<QString> name =
        _prompts.text(tavelo::tr(QStringLiteral("dlg.mkdir_title")),
                      tavelo::tr(QStringLiteral("dlg.mkdir_name")), QString());
    if (name && !name->trimmed().isEmpty()) {
        _session.make_dir(name->trimmed());
    }
}

} // namespace tavelo
