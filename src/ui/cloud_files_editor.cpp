// The cloud panel's side of the editor: a cloud file read whole for the editor, and the editor's
// program written into the cloud (under a new name, or back over the file it came from).
#include "ui/cloud_files.h"

#include "base/i18n.h"
#include "base/message.h"
#include "model/cloud_tree.h"

#include <QStringDecoder>

namespace tavelo {

namespace {

// Same translation helper as the panel's main file, local to this file.
QString text_of(const char* key, const QVariantMap& values = {})
{
    return tavelo::tr(QLatin1String(key), values);
}

} // namespace

// Only a file found in the cached listing is opened; an unknown id or a folder is ignored.
void CloudFilesPanel::open_file(const QString& id)
{
    const CloudItem* found = CloudTree(_items).item(id);
    if (!found || found->is_folder) {
        return;
    }
    const CloudItem item = *found;
    // The listed size alone decides this. For example, a file of 2,000,000 bytes is larger than
    // 1,048,576 and goes straight to the download offer without fetching anything.
    if (item.filesize > MAX_EDITOR_BYTES) {
        on_opened(item, std::nullopt); // its size is known already: nothing to fetch
        return;
    }
    run_op(
        "cloud.opening", _client,
        [id](const TaveloCloudClient& client) {
            // When the call returns no bytes, the QVariant is invalid, and on_opened treats that
            // the same as a file too large for the editor.
            const std::optional<QByteArray> bytes = client.download_bytes(id, MAX_EDITOR_BYTES);
            return bytes ? QVariant(*bytes) : QVariant();
        },
        [this, item](const QVariant& bytes) {
            on_opened(item, bytes.isValid() ? std::optional(bytes.toByteArray()) : std::nullopt);
        });
}

void CloudFilesPanel::on_opened(const CloudItem& item, const std::optional<QByteArray>& bytes)
{
    const QString name = CloudTree::name_of(item);
    if (!bytes) {
        offer_download(item,
                       text_of("cloud.too_large_q", {{"name", name},
                                                     {"size", CloudTree::size_text(item.filesize)},
                                                     {"limit", CloudTree::size_text(MAX_EDITOR_BYTES)}}));
        return;
    }
    // A stateless decoder reads the whole buffer in one pass, and hasError reports any invalid
    // sequence in it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*bytes);
    // A NUL byte is valid UTF-8 but never part of a program's text.
    if (utf8.hasError() || bytes->contains('\0')) {
        offer_download(item, text_of("cloud.not_text_q", {{"name", name}}));
        return;
    }
    emit file_opened(item, text);
}

void CloudFilesPanel::offer_download(const CloudItem& item, const QString& question)
{
    if (_prompts.confirm(text_of("cloud.open"), question)) {
        download_item(item.file_id);
    }
}

bool CloudFilesPanel::save_program(const QByteArray& bytes, const QString& proposed_name, SaveDone done)
{
    if (!is_signed_in()) {
        return false;
    }
    const std::optional<QString> answer =
        _prompts.text(text_of("cloud.save_program"), text_of("cloud.file_name"), proposed_name);
    const QString name = answer.value_or(QString()).trimmed();
    if (name.isEmpty()) {
        return false;
    }
    QStringList replaced;
    // Every file in the current folder with exactly this name is collected, since more than one
    // may share it. Folders with the name are left alone.
    for (const CloudItem& child : CloudTree(_items).children(_folder)) {
        if (!child.is_folder && CloudTree::name_of(child) == name) {
            replaced.append(child.file_id);
        }
    }
    // One confirmation covers all the files being replaced; declining saves nothing.
    if (!replaced.isEmpty() &&
        !_prompts.confirm(text_of("cloud.save_program"), text_of("cloud.replace_q", {{"name", name}}))) {
        return false;
    }
    run_save(name, _folder, bytes, replaced, std::move(done));
    return true;
}

void CloudFilesPanel::save_back(const QString& name, const QString& file_id, const QString& folder_id,
                                const QByteArray& bytes, SaveDone done)
{
    // An empty file_id replaces nothing, so the save only adds the new file.
    run_save(name, folder_id, bytes, file_id.isEmpty() ? QStringList() : QStringList{file_id},
             std::move(done));
}

void CloudFilesPanel::run_save(const QString& name, const QString& folder, const QByteArray& bytes,
                               const QStringList& replaced, SaveDone done)
{
    struct Outcome
    {
        CloudItem item;
        std::optional<Message> old_kept; // the new file is whole; an old one could not be removed
    };
    emit status_message(text_of("cloud.saving"));
    _busy = true;
    update_enabled();
    // The new content is in the cloud before anything of the old goes.
    _save_tasks.run(
        [client = _client, name, folder, bytes, replaced](const CancelToken& cancel) {
            const TaveloCloudClient call = client.with_abort_check(cancel.abort_check());
            // If the upload throws, the task fails before any delete, and the failure handler
            // passes the text to done.
            Outcome outcome{call.upload_bytes(bytes, name, folder), std::nullopt};
            try {
                for (const QString& old : replaced) {
                    if (old != outcome.item.file_id) { // unchanged content may keep its id
                        call.delete_item(old);
                    }
                }
            } catch (const MessageError& error) {
                outcome.old_kept = error.message();
            }
            return outcome;
        },
        [this, done](const Outcome& outcome) {
            _busy = false;
            update_enabled();
            const QString name = CloudTree::name_of(outcome.item);
            if (outcome.old_kept) {
                emit status_message(
                    text_of("cloud.old_kept", {{"name", name}, {"error", tavelo::tr(*outcome.old_kept)}}));
            }
            emit status_message(text_of("cloud.saved", {{"name", name}}));
            done({outcome.item, QString()});
            // The listing is fetched again with the current client. A failed save below skips this
            // step.
            reload();
        },
        [this, done](std::exception_ptr failure) {
            _busy = false;
            update_enabled();
            done({std::nullopt, failure_text(failure)});
        });
}

} // namespace tavelo
