// The window's board wiring: the panels' requests that need the editor or a dialog, the status bar,
// the actions' enabled state and the reconnect offer. The panels show the session themselves.
#include "ui/main_window.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/board/board_session.h"
#include "core/files/board_path.h"
#include "core/settings/app_settings.h"
#include "ui/board_files_panel.h"
#include "ui/code_editor.h"
#include "ui/console_dock.h"
#include "ui/repl_console.h"
#include "ui/toolbar.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace tavelo {

// Must run after the session, toolbar, board files panel, console dock, act_stop and act_mkdir
// exist, since it connects to each of them; the panels show the session on their own, and only
// requests that need the editor, a dialog or the status bar come through here.
void MainWindow::_wire_board()
{
    BoardSession* session = _session;
    connect(session, &BoardSession::connected, this, &MainWindow::_on_connected);
    connect(session, &BoardSession::disconnected, this, &MainWindow::_on_disconnected);
    connect(session, &BoardSession::running_changed, this, &MainWindow::_update_actions);
    // connect_failed carries an untranslated Message, so it is put into the current language
    // before it reaches the warning dialog.
    connect(session, &BoardSession::connect_failed, this,
            [this](const Message& message) { _on_error(tavelo::tr(message)); });
    // Replaces the fixed MicroPython text set on connect with the version the board reported; a
    // disconnect puts the fixed text back.
    connect(session, &BoardSession::firmware_version_known, this, [this](const QString& version) {
        _sb_mpy->setText(QStringLiteral("MicroPython %1").arg(version));
    });

    connect(_toolbar, &Toolbar::open_clicked, this, &MainWindow::_open_file);
    connect(_toolbar, &Toolbar::save_clicked, this, [this] { _save_file(); });
    connect(_toolbar, &Toolbar::run_clicked, this, &MainWindow::_run);
    connect(_toolbar, &Toolbar::flash_clicked, this, &MainWindow::_open_flash_dialog);
    connect(_toolbar, &Toolbar::profile_clicked, this, &MainWindow::_on_profile_clicked);
    connect(_toolbar, &Toolbar::no_port_selected, this,
            [this] { _on_error(tavelo::tr(QStringLiteral("msg.no_port"))); });
    // Stop goes straight to the session's interrupt, without a window slot or a connection check;
    // _update_actions keeps the action disabled while no board is connected.
    connect(act_stop, &QAction::triggered, session, &BoardSession::interrupt);
    connect(act_mkdir, &QAction::triggered, _board_files, &BoardFilesPanel::make_dir);

    // The panel's request is answered by _require_connection, which shows the no-connection
    // warning when there is no board.
    connect(_board_files, &BoardFilesPanel::needs_connection, this, &MainWindow::_require_connection);
    connect(_board_files, &BoardFilesPanel::file_opened, this,
            [this](const QString& path, const QString& text) {
                // The open is wrapped in a callable so that _confirm_discard can hold it while an
                // asynchronous save is running and run it once that save has succeeded.
                const auto open = [this, path, text] { _set_editor_text(text, EditorOrigin::board(path)); };
                // True means nothing unsaved, a discard, or a save that finished on the spot, so
                // the file opens now; false means cancelled, or held for a save that answers
                // later.
                if (_confirm_discard(open)) {
                    open();
                }
            });
    connect(_board_files, &BoardFilesPanel::bad_name, this, [this](const QString& name) {
        _on_error(tavelo::tr(QStringLiteral("msg.bad_name"), {{QStringLiteral("name"), name}}));
    });
    connect(_console_dock, &ConsoleDock::problem_line_activated, this, &MainWindow::_on_problem_activated);
    connect(_console_dock, &ConsoleDock::problems_changed, this, &MainWindow::problems_changed);
}

void MainWindow::connect_to(const QString& device)
{
    // The true flag adds the device to the list when the system does not list it, so a board
    // behind a pseudo-terminal can still be chosen.
    _toolbar->select_device(device, true);
    // The connect toggle is only pressed when no board is connected yet.
    if (!_session->is_connected()) {
        _toolbar->toggle_connect();
    }
}

// --- Connection ---

void MainWindow::_on_connected(const QString& port)
{
    // Remembers the port and writes the settings out now, not only when the window closes.
    _settings->set_last_port(port);
    _settings->sync();
    // Only the fixed text for now: the board's version replaces it when firmware_version_known
    // arrives.
    _sb_mpy->setText(tavelo::tr(QStringLiteral("status.mpy")));
    _update_status_connection();
    _update_actions();
}

void MainWindow::_on_disconnected(const Message& reason)
{
    // The version was that board's; without a board only the fixed text is true.
    _sb_mpy->setText(tavelo::tr(QStringLiteral("status.mpy")));
    _update_status_connection();
    _update_actions();
    // An empty reason asks nothing, and neither does any loss while the window is closing, since
    // the shutdown itself disconnects.
    if (!reason.is_empty() && !_closing) {
        // After this turn of the event loop, so the console and buttons show the loss before the
        // question blocks.
        QTimer::singleShot(0, this, &MainWindow::_offer_reconnect);
    }
}

// Offers a reconnect only when the same board (matched by serial number) or any likely board is
// present now. If enumeration throws, any result already found is kept, and with nothing found the
// offer is dropped without a message.
void MainWindow::_offer_reconnect()
{
    std::optional<PortInfo> same;
    bool any_board = false;
    try {
        if (!_session->serial_number().isEmpty()) {
            same = _ports->find_by_serial_number(_session->serial_number());
        }
        any_board = !_ports->likely_boards().isEmpty();
    } catch (const std::exception&) {
    }
    if (!same && !any_board) {
        return;
    }
    if (!_prompts.yes_no(tavelo::tr(QStringLiteral("msg.reconnect_title")),
                         tavelo::tr(QStringLiteral("msg.reconnect_q")))) {
        return;
    }
    // The yes/no dialog is modal; while it waited, a connection could have been made some other
    // way, and toggling then would act against it.
    if (_session->is_connected()) {
        return; // connected meanwhile by other means
    }
    // The port list is refreshed first so that the reappeared board is in it; without a
    // serial-number match the toolbar keeps its current selection.
    _toolbar->refresh_ports();
    if (same) {
        _toolbar->select_device(same->device);
    }
    _toolbar->toggle_connect();
}

void MainWindow::_update_status_connection()
{
    // A filled dot means connected and a hollow one disconnected; the connected text shows the
    // fixed label ESP32 rather than the port's name, with the baud rate from the settings.
    if (_session->is_connected()) {
        _sb_conn->setText(QStringLiteral("● ") +
                          tavelo::tr(QStringLiteral("status.connected"),
                                     {{QStringLiteral("port"), QStringLiteral("ESP32")}}));
        _sb_baud->setText(
            tavelo::tr(QStringLiteral("status.baud"), {{QStringLiteral("rate"), _settings->baud()}}));
    } else {
        _sb_conn->setText(QStringLiteral("○ ") + tavelo::tr(QStringLiteral("status.disconnected")));
        _sb_baud->clear();
    }
    // Unpolishing and polishing makes the style recompute the status bar's look after its texts
    // change.
    _status_bar_widget->style()->unpolish(_status_bar_widget);
    _status_bar_widget->style()->polish(_status_bar_widget);
}

// --- Operations that need the editor or a dialog ---

bool MainWindow::_require_connection()
{
    // Warns and returns false; every board operation here returns early on false.
    if (!_session->is_connected()) {
        _on_error(tavelo::tr(QStringLiteral("msg.no_connection")));
        return false;
    }
    return true;
}

void MainWindow::_run()
{
    // F5 while a run is outstanding would queue a second run behind the first.
    if (_session->is_running() || !_require_connection()) {
        return;
    }
    // Sends the editor's whole text, saved or not, so what runs is what the learner sees.
    _session->run(editor->toPlainText());
}

void MainWindow::_deploy(const QString& remote_name)
{
    if (!_require_connection()) {
        return;
    }
    const QString text = editor->toPlainText();
    // The text is captured before the deploy, so edits typed while it runs leave the editor
    // modified; board_absolute turns the remote name into the absolute path _origin keeps.
    _session->deploy(text, remote_name).then(this, [this, remote_name, text] {
        _mark_saved_on_board(board_absolute(remote_name), text);
    });
}

void MainWindow::_upload_current()
{
    if (!_require_connection()) {
        return;
    }
    // A program with no origin proposes untitled.py; otherwise the name of the file it came from.
    const QString proposed =
        _origin.kind == EditorOrigin::Kind::NONE ? QStringLiteral("untitled.py") : _origin.file_name();
    const std::optional<QString> typed =
        _prompts.text(tavelo::tr(QStringLiteral("dlg.upload_title")),
                      tavelo::tr(QStringLiteral("dlg.upload_name")), proposed);
    // A cancelled dialog and a blank or whitespace-only name both stop here without a message.
    const QString name = typed ? typed->trimmed() : QString();
    if (name.isEmpty()) {
        return;
    }
    if (!is_plain_name(name)) {
        _on_error(tavelo::tr(QStringLiteral("msg.bad_name"), {{QStringLiteral("name"), name}}));
        return;
    }
    // Into the folder selected in the board's tree.
    const QString path = board_join(_board_files->target_folder(), name);
    const QString text = editor->toPlainText();
    _session->upload(path, text).then(this, [this, path, text] { _mark_saved_on_board(path, text); });
}

void MainWindow::_mark_saved_on_board(const QString& path, const QString& text)
{
    // Clears the modified flag only when the editor is tied to exactly this board path and its
    // text still equals what was written: if "a" was uploaded and the learner has since typed
    // "ab", it stays modified.
    if (_origin.kind == EditorOrigin::Kind::BOARD && _origin.path == path && editor->toPlainText() == text) {
        editor->document()->setModified(false);
    }
}

bool MainWindow::_save_to_board(const QString& path)
{
    // Returns true without starting anything, and the completion of the running save decides what
    // happens next.
    if (_save_in_flight) {
        return true; // one save at a time; the guard waits for the running one
    }
    const QString text = editor->toPlainText();
    // The in-flight flag and counter are set before the upload starts, because a board that is
    // already gone may fail within this call, and _confirm_discard tells an asynchronous save by
    // the counter.
    _begin_async_save();
    // The text is never lost: a failure offers this computer instead, and what was to follow the save
    // (an open, closing the window) follows that save.
    const auto failed = [this, path](const QString& error) {
        _end_async_save(false,
                        tavelo::tr(QStringLiteral("msg.board_save_failed"),
                                   {{QStringLiteral("name"), path}, {QStringLiteral("error"), error}}));
    };
    _session->upload(path, text)
        .then(this,
              [this, path, text] {
                  // A Save As onto a new board path ties the editor to that path, so later saves
                  // go there.
                  if (_origin.kind != EditorOrigin::Kind::BOARD || _origin.path != path) {
                      _origin = EditorOrigin::board(path);
                      _update_title();
                  }
                  _mark_saved_on_board(path, text);
                  _update_editor_tab();
                  // Success runs the step _confirm_discard held, if any.
                  _end_async_save(true);
              })
        .onFailed(this, [failed](const BoardOperationError& error) { failed(tavelo::tr(error.message())); })
        .onFailed(this, [failed](const std::exception& error) { failed(error_text(error)); })
        .onCanceled(this, [failed] { failed(tavelo::tr(SerialWorker::LOST_LINK_MESSAGE)); });
    // True only means the save is under way; its outcome arrives through the continuations above.
    return true;
}

bool MainWindow::_save_as_board()
{
    // A board file proposes its own path, anything else its name in the tree's selected folder.
    const QString proposed = _origin.kind == EditorOrigin::Kind::BOARD
                                 ? _origin.path
                                 : board_join(_board_files->target_folder(), _origin.file_name());
    const std::optional<QString> typed = _prompts.text(
        tavelo::tr(QStringLiteral("dlg.save_as")), tavelo::tr(QStringLiteral("dlg.board_path")), proposed);
    const QString path = typed ? board_absolute(typed->trimmed()) : QString();
    // A cancelled or blank entry, or the root itself, saves nothing.
    if (path.isEmpty() || path == QStringLiteral("/")) {
        return false;
    }
    // Every part must be a plain name: "../" or an empty part would put the file elsewhere.
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!is_plain_name(parts[i])) {
            _on_error(tavelo::tr(QStringLiteral("msg.bad_name"), {{QStringLiteral("name"), parts[i]}}));
            return false;
        }
    }
    return _save_to_board(path);
}

void MainWindow::_install_package()
{
    if (!_require_connection()) {
        return;
    }
    const std::optional<QString> name = _prompts.package_name();
    if (!name || name->isEmpty()) {
        return;
    }
    const QString package = *name;
    // The start line goes into the console before the install begins, and its output and the done
    // line follow when it ends.
    console->append_line(QStringLiteral("\n%1\n").arg(
        tavelo::tr(QStringLiteral("pkg.installing"), {{QStringLiteral("name"), package}})));
    _session->install_package(package).then(this, [this, package](const QString& output) {
        if (!output.isEmpty()) {
            console->append_output(output);
        }
        console->append_line(QStringLiteral("\n%1\n").arg(
            tavelo::tr(QStringLiteral("pkg.done"), {{QStringLiteral("name"), package}})));
    });
}

void MainWindow::_on_problem_activated(int line)
{
    QTextBlock block = editor->document()->findBlockByNumber(line - 1);
    if (!block.isValid()) {
        return;
    }
    QTextCursor cursor(block);
    // Selects the whole line from its start to its end, then scrolls it to the middle of the
    // editor.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    editor->setFocus();
}

void MainWindow::_on_error(const QString& message)
{
    // Every error goes through the prompts, so tests can replace the warning dialog.
    _prompts.warning(tavelo::tr(QStringLiteral("msg.error_title")), message);
}

void MainWindow::_on_status_message(const QString& message)
{
    // Goes to the console as a notice between blank lines, tagged [Tavelo].
    _console_dock->append_notice(QStringLiteral("\n[Tavelo] %1\n").arg(message));
}

// --- Enabling ---

void MainWindow::_update_actions()
{
    const bool connected = _session->is_connected();
    // A disabled action says why; an enabled one says what it does.
    const QString needs_board = connected ? QString() : tavelo::tr(QStringLiteral("tip.connect_board"));
    // Each of these actions needs a board: when disconnected they are disabled, and their tooltip
    // says so instead of naming the action.
    for (QAction* action :
         {act_run, act_stop, act_deploy_main, act_deploy_boot, act_mkdir, act_upload, act_package}) {
        action->setEnabled(connected);
        action->setToolTip(needs_board.isEmpty() ? action->text() : needs_board);
    }
    // Run is busy while a run is under way: Stop takes its place.
    act_run->setEnabled(connected && !_session->is_running());
    _act_run_unavailable->setEnabled(!act_run->isEnabled());
}

} // namespace tavelo
