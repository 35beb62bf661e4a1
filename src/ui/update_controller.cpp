#include "ui/update_controller.h"

#include "base/i18n.h"
#include "core/net/download_to_file.h"
#include "core/net/endpoints.h"
#include "core/settings/app_settings.h"
#include "core/update/update_check.h"
#include "core/update/update_download.h"
#include "core/update/update_error.h"
#include "core/update/update_platform.h"
#include "core/update/update_staging.h"
#include "core/update/update_version.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

namespace tavelo {

namespace {

constexpr const char* DOWNLOAD_FOLDER_PREFIX = "tavelo-download-";

// The text of a failed check.
QString failure_text(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error_text(error);
    }
}

// The text of a failed download: the update's own failures (a digest that did not match) say so
// themselves; the others (the transfer's, the disk's) are put in the update's words.
QString download_failure_text(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const Message message = download_failure_message(error);
        if (message.key.startsWith(QLatin1String("update."))) {
            return tavelo::tr(message);
        }
        return tavelo::tr(Message{QStringLiteral("update.download_failed"),
                                  {{QStringLiteral("error"), QVariant::fromValue(message)}}});
    }
}

// Downloads the payload into a new private folder, verifying its digest on the way; the folder goes
// again when the download fails. Each download gets a folder of its own under a name nobody can
// guess, so that neither another local user nor a second download can touch the file.
QString download_payload(const Update& update, const CancelToken& cancel)
{
    const QString folder = make_private_dir(QString::fromLatin1(DOWNLOAD_FOLDER_PREFIX));
    const QString dest = QDir(folder).filePath(update.asset_name);
    try {
        download(update.asset_url, dest, {}, UPDATE_DOWNLOAD_TIMEOUT_S, update.sha256, cancel.abort_check(),
                 payload_size_limit(update));
    } catch (...) {
        QDir(folder).removeRecursively();
        throw;
    }
    return dest;
}

// Removes the private folder the download task made for `payload`, and only such a folder.
void remove_download_folder(const QString& payload)
{
    QDir folder = QFileInfo(payload).absoluteDir();
    if (folder.dirName().startsWith(QString::fromLatin1(DOWNLOAD_FOLDER_PREFIX))) {
        folder.removeRecursively();
    }
}

} // namespace

UpdateController::UpdateController(AppSettings* settings, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), _settings(settings), _dialog_parent(dialog_parent)
{
    qRegisterMetaType<Update>();
    _ask = [this](const QString& title, const QString& text) {
        return QMessageBox::question(_dialog_parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
}

UpdateController::~UpdateController()
{
    shutdown();
}

void UpdateController::schedule_auto_check()
{
    QTimer::singleShot(AUTO_CHECK_DELAY_MS, this, &UpdateController::auto_check);
}

void UpdateController::auto_check()
{
    if (_settings->auto_update() && !_skip_auto_check) {
        check_updates(false);
    }
}

void UpdateController::check_updates(bool manual)
{
    const QString server = _settings->update_url();
    const QString repo = _settings->update_repo();
    // A system package checks too, but only to say that a new version exists.
    const bool may_check = is_supported() || is_system_package();
    if (!may_check || (server.trimmed().isEmpty() && repo.trimmed().isEmpty())) {
        if (manual) {
            // Two different things for a learner: a copy that cannot update at all, and one that only
            // has not been told where to look.
            emit warning(tavelo::tr(may_check ? QStringLiteral("update.no_source")
                                              : QStringLiteral("update.unavailable")));
        }
        return;
    }
    if (_checking) {
        return; // one check at a time
    }
    _manual_update = manual;
    _checking = true;
    const QString channel = _settings->update_channel();
    _tasks.run(
        [repo, server, channel](const CancelToken&) -> std::optional<Update> {
            try {
                return check(repo, server, {}, channel);
            } catch (const UpdateError&) {
                throw;
            } catch (const std::exception&) {
                return std::nullopt; // not the user's business: the check simply found nothing
            }
        },
        [this](const std::optional<Update>& update) {
            _checking = false;
            if (update) {
                on_update_found(*update);
            }
        },
        [this, manual](std::exception_ptr failure) {
            _checking = false;
            if (manual) {
                emit warning(failure_text(failure));
            }
        });
}

void UpdateController::on_update_found(const Update& update)
{
    if (is_system_package()) {
        // The package manager installs new versions; nothing is downloaded here.
        const QString repo = _settings->update_repo().trimmed();
        const QString page = QStringLiteral("%1/%2/releases/latest")
                                 .arg(QString::fromUtf8(DEFAULT_RELEASES_PAGE),
                                      repo.isEmpty() ? QString::fromUtf8(DEFAULT_UPDATE_REPO) : repo);
        const QString text =
            tavelo::tr(QStringLiteral("update.system_package"),
                       {{QStringLiteral("version"), update.version}, {QStringLiteral("url"), page}});
        emit console_message(u'\n' + text + u'\n');
        if (_manual_update) {
            emit warning(text);
        }
        return;
    }
    if (_downloading) {
        // A download is under way; it ends with its own question. A second one is never started.
        return;
    }
    _pending_update = update;
    emit console_message(
        u'\n' +
        tavelo::tr(QStringLiteral("update.downloading"), {{QStringLiteral("version"), update.version}}) +
        u'\n');
    start_download(update);
}

void UpdateController::start_download(const Update& update)
{
    _downloading = true;
    _tasks.run([update](const CancelToken& cancel) { return download_payload(update, cancel); },
               [this](const QString& path) {
                   _downloading = false;
                   on_update_downloaded(path);
               },
               [this](std::exception_ptr failure) {
                   _downloading = false;
                   emit warning(download_failure_text(failure));
               });
}

void UpdateController::on_update_downloaded(const QString& path)
{
    // The payload's private folder goes whatever happens next: staging unpacks a copy of its own, and
    // a declined update is fetched afresh by the next check.
    const auto remove_download = qScopeGuard([&path] { remove_download_folder(path); });
    if (!_pending_update) {
        return;
    }
    const QString version = _pending_update->version;
    const bool install =
        _ask(tavelo::tr(QStringLiteral("update.ready_title")),
             tavelo::tr(QStringLiteral("update.ready_q"), {{QStringLiteral("version"), version}}));
    if (!install) {
        return; // the update stays pending until the next check fetches it again
    }
    try {
        stage_and_relaunch(path);
    } catch (const std::exception& error) {
        emit warning(tavelo::tr(
            Message{QStringLiteral("update.apply_failed"), {{QStringLiteral("error"), cause_of(error)}}}));
        return;
    }
    emit quit_requested();
}

void UpdateController::report_previous_failure()
{
    if (take_update_failure()) {
        _skip_auto_check = true;
        emit console_message(u'\n' + tavelo::tr(QStringLiteral("update.failed_previous")) + u'\n');
    }
}

void UpdateController::report_new_version()
{
    const QString running = running_version();
    const QString before = _settings->last_run_version();
    if (before == running) {
        return;
    }
    // The first start that keeps a version has nothing to compare with; an older version started
    // again (a rollback, a second copy) is not news either.
    if (!before.isEmpty() && compare_versions(parse_version(running), parse_version(before)) > 0) {
        emit console_message(
            u'\n' + tavelo::tr(QStringLiteral("update.updated_to"), {{QStringLiteral("version"), running}}) +
            u'\n');
    }
    _settings->set_last_run_version(running);
    _settings->sync();
}

void UpdateController::shutdown()
{
    _tasks.close(THREAD_WAIT_MS);
    _checking = false;
    _downloading = false;
}

} // namespace tavelo
