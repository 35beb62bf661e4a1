#pragma once

#include "core/platform/task.h"
#include "core/update/update.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tavelo {

class AppSettings;

// The window's self-update wiring: the automatic check shortly after start, the manual check, the
// background download, the restart question and the hand-over to the apply script. The window only
// forwards its menu action and shows what this emits.
class UpdateController : public QObject
{
    Q_OBJECT

public:
    static constexpr int AUTO_CHECK_DELAY_MS = 1500;
    static constexpr int THREAD_WAIT_MS = 2000;

    // Answers the restart question: true to install now. By default a Yes/No question box over the
    // dialog parent.
    using Ask = std::function<bool(const QString& title, const QString& text)>;

    UpdateController(AppSettings* settings, QWidget* dialog_parent, QObject* parent = nullptr);
    ~UpdateController() override;

    void set_ask(Ask ask) { _ask = std::move(ask); }

    // One automatic check AUTO_CHECK_DELAY_MS from now, so that it never delays the first paint.
    void schedule_auto_check();
    // Checks when automatic updates are on; stays silent when self-update is unavailable.
    void auto_check();
    // manual: the user asked, so "unavailable" and a failed check are shown.
    void check_updates(bool manual);

    void on_update_found(const tavelo::Update& update);
    void on_update_downloaded(const QString& path);

    // Tells the user, once, when the previous start's update had to be rolled back. The automatic
    // check of this run is then skipped: it would offer the same update, which would fail the same
    // way at every start. A manual check still works.
    void report_previous_failure();
    // Tells the user, once, that this start runs a newer version than the one that ran before (an
    // update was installed), and remembers the running version for the next start.
    void report_new_version();

    // For the window's close: no more signals; the download is aborted, and the running check and
    // download are waited for up to THREAD_WAIT_MS together (one that runs on is left to end by itself).
    void shutdown();

    std::optional<Update> pending_update() const { return _pending_update; }
    bool manual_update() const { return _manual_update; }
    bool checking() const { return _checking; }
    bool downloading() const { return _downloading; }

signals:
    // A warning box's text (the window shows it with its error title).
    void warning(const QString& text);
    // A line for the console, with its line breaks.
    void console_message(const QString& text);
    // The apply script runs and waits for this process to end.
    void quit_requested();

private:
    void start_download(const Update& update);

    AppSettings* _settings = nullptr;
    QPointer<QWidget> _dialog_parent;
    Ask _ask;
    // The check and the download run as background tasks.
    TaskGroup _tasks;
    bool _checking = false;
    bool _downloading = false;
    std::optional<Update> _pending_update;
    bool _manual_update = false;
    bool _skip_auto_check = false;
};

} // namespace tavelo
