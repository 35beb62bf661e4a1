#include "ui/update_controller.h"

#include "base/i18n.h"
#include "core/net/endpoints.h"
#include "core/platform/thread_parking.h"
#include "core/settings/app_settings.h"
#include "core/update/update_error.h"
#include "core/update/update_platform.h"
#include "core/update/update_staging.h"
#include "ui/update_ui.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

namespace tavelo {

namespace {

// Waits a bounded time for a thread that no longer reports, and parks it when it still runs.
void retire(QThread* thread)
{
    if (!thread) {
        return;
    }
    thread->blockSignals(true);
    if (thread->wait(UpdateController::THREAD_WAIT_MS)) {
        delete thread;
    } else {
        park_thread(thread);
    }
}

// Clears `slot` and deletes the thread once it has ended. The pointer is guarded: shutdown() may
// have deleted the thread before this queued call arrives.
template <typename Thread> void forget_when_finished(QObject* context, Thread* thread, Thread*& slot)
{
    QObject::connect(thread, &QThread::finished, context, [&slot, guard = QPointer<Thread>(thread)] {
        if (!guard) {
            return;
        }
        if (slot == guard) {
            slot = nullptr;
        }
        guard->deleteLater();
    });
}

// Removes the private folder the download thread made for `payload`, and only such a folder.
void remove_download_folder(const QString& payload)
{
    QDir folder = QFileInfo(payload).absoluteDir();
    if (folder.dirName().startsWith(QString::fromLatin1(UpdateDownloadThread::FOLDER_PREFIX))) {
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

bool UpdateController::checking() const
{
    return _upd_check && _upd_check->isRunning();
}

bool UpdateController::downloading() const
{
    return _upd_dl && _upd_dl->isRunning();
}

void UpdateController::check_updates(bool manual)
{
    const QString server = _settings->update_url();
    const QString repo = _settings->update_repo();
    // A system package checks too, but only to say that a new version exists.
    const bool may_check = is_supported() || is_system_package();
    if (!may_check || (server.trimmed().isEmpty() && repo.trimmed().isEmpty())) {
        if (manual) {
            emit warning(tavelo::tr(QStringLiteral("update.unavailable")));
        }
        return;
    }
    if (_upd_check) {
        return; // one check at a time
    }
    _manual_update = manual;
    auto* thread = new UpdateCheckThread(repo, server, _settings->update_channel(), this);
    _upd_check = thread;
    connect(thread, &UpdateCheckThread::found, this, &UpdateController::on_update_found);
    if (manual) {
        connect(thread, &UpdateCheckThread::failed, this,
                [this](const Message& message) { emit warning(tavelo::tr(message)); });
    }
    forget_when_finished(this, thread, _upd_check);
    thread->start();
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
    if (_upd_dl) {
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
    auto* thread = new UpdateDownloadThread(update.asset_url, update.asset_name, update.sha256, this);
    _upd_dl = thread;
    connect(thread, &UpdateDownloadThread::done, this, &UpdateController::on_update_downloaded);
    connect(thread, &UpdateDownloadThread::failed, this, [this](const Message& message) {
        // The update's own failures (a digest that did not match) say so themselves; the others are
        // put in the update's words.
        emit warning(message.key.startsWith(QLatin1String("update."))
                         ? tavelo::tr(message)
                         : tavelo::tr(QStringLiteral("update.download_failed"),
                                      {{QStringLiteral("error"), tavelo::tr(message)}}));
    });
    forget_when_finished(this, thread, _upd_dl);
    thread->start();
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
    } catch (const MessageError& error) {
        emit warning(tavelo::tr(QStringLiteral("update.apply_failed"),
                                {{QStringLiteral("error"), tavelo::tr(error.message())}}));
        return;
    } catch (const std::exception& error) {
        emit warning(tavelo::tr(QStringLiteral("update.apply_failed"),
                                {{QStringLiteral("error"), QString::fromUtf8(error.what())}}));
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

void UpdateController::shutdown()
{
    if (_upd_dl) {
        _upd_dl->cancel();
    }
    UpdateCheckThread* check_thread = std::exchange(_upd_check, nullptr);
    UpdateDownloadThread* download_thread = std::exchange(_upd_dl, nullptr);
    // The finished handlers must not delete what is retired here.
    for (QThread* thread : {static_cast<QThread*>(check_thread), static_cast<QThread*>(download_thread)}) {
        if (thread) {
            disconnect(thread, nullptr, this, nullptr);
        }
    }
    retire(check_thread);
    retire(download_thread);
}

} // namespace tavelo
