// The cloud's files in the editor: opening a cloud file, saving it back, and putting the editor's
// program into the cloud under a new name. The cloud panel does the transfers and asks its questions;
// the window keeps the editor's text and where it came from.
#include "ui/main_window.h"

#include "base/i18n.h"
#include "core/cloud/cloud_item.h"
#include "model/cloud_tree.h"
#include "ui/cloud_files.h"
#include "ui/code_editor.h"

namespace tavelo {

namespace {

EditorOrigin origin_of(const CloudItem& item)
{
    return EditorOrigin::cloud(CloudTree::name_of(item), item.file_id, item.parent_id);
}

} // namespace

void MainWindow::_wire_cloud(CloudFilesPanel* panel)
{
    connect(panel, &CloudFilesPanel::file_opened, this, &MainWindow::_open_cloud_file);
    connect(panel, &CloudFilesPanel::save_requested, this, &MainWindow::_save_program_to_cloud);
}

void MainWindow::_open_cloud_file(const CloudItem& item, const QString& text)
{
    if (_confirm_discard([this, item, text] { _open_cloud_file(item, text); })) {
        _set_editor_text(text, origin_of(item));
    }
}

void MainWindow::_on_cloud_saved(const QString& text, const QString& name,
                                 const std::optional<CloudItem>& saved, const QString& error)
{
    if (saved) {
        _origin = origin_of(*saved);
        // Typed on while the save ran: that part is still unsaved.
        editor->document()->setModified(editor->toPlainText() != text);
        _update_editor_tab();
        _update_title();
    }
    _end_async_save(saved.has_value(),
                    tavelo::tr(QStringLiteral("cloud.save_failed_q"),
                               {{QStringLiteral("name"), name}, {QStringLiteral("error"), error}}));
}

bool MainWindow::_save_to_cloud(const EditorOrigin& origin)
{
    if (_save_in_flight) {
        return true; // one save at a time; the guard waits for the running one
    }
    const QString text = editor->toPlainText();
    const QString name = origin.file_name();
    _begin_async_save();
    if (!_cloud_panel || !_cloud_panel->is_signed_in()) {
        // Nobody to save for: the same offer as for a failed save, answered now.
        _on_cloud_saved(text, name, std::nullopt, tavelo::tr(QStringLiteral("cloud.err_not_signed_in")));
        return !is_modified();
    }
    _cloud_panel->save_back(name, origin.cloud_id, origin.cloud_folder_id, text.toUtf8(),
                            [this, text, name](const CloudFilesPanel::SaveResult& result) {
                                _on_cloud_saved(text, name, result.saved, result.error);
                            });
    return true;
}

void MainWindow::_save_program_to_cloud()
{
    if (_save_in_flight || !_cloud_panel) {
        return;
    }
    const QString text = editor->toPlainText();
    const QString proposed =
        _origin.kind == EditorOrigin::Kind::NONE ? QStringLiteral("main.py") : _origin.file_name();
    const bool started = _cloud_panel->save_program(
        text.toUtf8(), proposed, [this, text, proposed](const CloudFilesPanel::SaveResult& result) {
            _on_cloud_saved(text, proposed, result.saved, result.error);
        });
    if (started) {
        _begin_async_save();
    }
}

} // namespace tavelo
