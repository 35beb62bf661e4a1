// The window's board workflow: the port list, connecting, routing the board's output, running and
// storing programs, and the board's files.
#include "ui/main_window.h"

#include "base/i18n.h"
#include "core/board/board_info.h"
#include "core/board/micropython_error.h"
#include "core/board/transport_error.h"
#include "core/files/board_os_error.h"
#include "core/files/code_runner.h"
#include "core/files/dir_entry.h"
#include "core/files/file_system_service.h"
#include "core/files/package_service.h"
#include "core/platform/atomic_file.h"
#include "core/settings/app_settings.h"
#include "ui/code_editor.h"
#include "ui/device_file_tree.h"
#include "ui/dock_plotter.h"
#include "ui/icons.h"
#include "ui/problems_view.h"
#include "ui/repl_console.h"
#include "ui/storage_bar.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace tavelo {

namespace {

const QString RUN_OP = QStringLiteral("run");
const QString LIST_OP = QStringLiteral("list");
const QString OPEN_DEVICE_OP = QStringLiteral("open_device");
const QString MKDIR_OP = QStringLiteral("mkdir");
const QString DEPLOY_PREFIX = QStringLiteral("deploy:");
const QString UPLOAD_PREFIX = QStringLiteral("upload:");
const QString DOWNLOAD_PREFIX = QStringLiteral("download:");
const QString DELETE_PREFIX = QStringLiteral("delete:");
const QString PACKAGE_PREFIX = QStringLiteral("package:");
// Extra width of the port list's drop-down beyond its widest entry, for the star and the scroll bar.
constexpr int COMBO_POPUP_EXTRA_PX = 56;

QString tr_with(const char* key, const QString& name, const QString& value)
{
    return tavelo::tr(QString::fromLatin1(key), {{name, value}});
}

} // namespace

// --- Port list ---

void MainWindow::_auto_refresh_ports()
{
    if (port_combo->view() && port_combo->view()->isVisible()) {
        return;
    }
    _refresh_ports();
}

void MainWindow::_refresh_ports()
{
    QList<PortInfo> ports;
    try {
        ports = _ports->list_ports();
    } catch (const std::exception&) {
        // No enumeration on this machine: the list shows no ports, like a machine without boards.
    }
    QList<std::tuple<QString, bool, QString>> signature;
    for (const PortInfo& port : ports) {
        signature.append({port.device, port.is_likely_board, port.label()});
    }
    if (_ports_sig && *_ports_sig == signature) {
        return;
    }
    _ports_sig = signature;
    const QVariant remembered = port_combo->currentData();

    const QSignalBlocker block(port_combo);
    port_combo->clear();
    for (const PortInfo& port : ports) {
        const QString prefix = port.is_likely_board ? QStringLiteral("★ ") : QStringLiteral("   ");
        port_combo->addItem(prefix + port.label(), port.device);
    }
    if (port_combo->count() == 0) {
        port_combo->addItem(tavelo::tr(QStringLiteral("ports.none")));
    }
    const QFontMetrics metrics(port_combo->font());
    int widest = 0;
    for (int i = 0; i < port_combo->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(port_combo->itemText(i)));
    }
    port_combo->view()->setMinimumWidth(widest + COMBO_POPUP_EXTRA_PX);

    const QString wanted = remembered.isValid() && !remembered.toString().isEmpty() ? remembered.toString()
                                                                                    : _settings->last_port();
    const int index = wanted.isEmpty() ? -1 : port_combo->findData(wanted);
    port_combo->setCurrentIndex(index >= 0 ? index : 0);
}

void MainWindow::connect_to(const QString& device)
{
    if (port_combo->findData(device) < 0) {
        // A device the system does not enumerate (a pseudo-terminal given on the command line): list
        // it so the connection shows where the user expects it.
        port_combo->addItem(QStringLiteral("   ") + device, device);
    }
    port_combo->setCurrentIndex(port_combo->findData(device));
    if (!_connected) {
        _toggle_connect();
    }
}

// --- Connection ---

void MainWindow::_toggle_connect()
{
    if (_connected) {
        _worker->request_disconnect();
        return;
    }
    const QString device = port_combo->currentData().toString();
    if (device.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("msg.no_port")));
        return;
    }
    _connected_serial.clear();
    try {
        for (const PortInfo& port : _ports->list_ports()) {
            if (port.device == device && port.serial_number) {
                _connected_serial = *port.serial_number;
            }
        }
    } catch (const std::exception&) {
    }
    btn_connect->setText(tavelo::tr(QStringLiteral("action.connect")));
    _worker->request_connect(device, _settings->baud());
}

void MainWindow::_on_connected(const QString& port)
{
    _connected = true;
    _board_version.clear();
    _version_asked = false;
    btn_connect->setText(tavelo::tr(QStringLiteral("action.disconnect")));
    btn_connect->setObjectName(QStringLiteral("Connected"));
    btn_connect->setIcon(icon(QStringLiteral("plug"), QStringLiteral("#ffffff"), 15));
    _reapply_qss();
    _set_port_dot(true);
    console->append_line(tr_with("console.connected", QStringLiteral("port"), port));
    _settings->set_last_port(port);
    _settings->sync();
    if (!_plot_paused) {
        _plot_timer->start();
    }
    _update_status_connection();
    _update_actions();
    _refresh_device_files();
}

void MainWindow::_on_disconnected(const Message& reason)
{
    _connected = false;
    _set_running(false);
    btn_connect->setText(tavelo::tr(QStringLiteral("action.connect")));
    btn_connect->setObjectName(QStringLiteral("Connect"));
    btn_connect->setIcon(QIcon());
    _reapply_qss();
    _set_port_dot(false);
    _plot_timer->stop();
    if (!reason.is_empty()) {
        console->append_line(QStringLiteral("\n[%1]\n").arg(tavelo::tr(reason)));
    }
    _update_status_connection();
    _update_actions();
    if (!reason.is_empty() && !_closing) {
        // After this turn of the event loop, so the console and buttons show the loss before the
        // question blocks.
        QTimer::singleShot(0, this, &MainWindow::_offer_reconnect);
    }
}

void MainWindow::_offer_reconnect()
{
    std::optional<PortInfo> same;
    bool any_board = false;
    try {
        if (!_connected_serial.isEmpty()) {
            same = _ports->find_by_serial_number(_connected_serial);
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
    if (_connected) {
        return; // connected meanwhile by other means
    }
    _refresh_ports();
    if (same) {
        const int index = port_combo->findData(same->device);
        if (index >= 0) {
            port_combo->setCurrentIndex(index);
        }
    }
    _toggle_connect();
}

void MainWindow::_update_status_connection()
{
    if (_connected) {
        _sb_conn->setText(QStringLiteral("● ") +
                          tr_with("status.connected", QStringLiteral("port"), QStringLiteral("ESP32")));
        _sb_baud->setText(
            tavelo::tr(QStringLiteral("status.baud"), {{QStringLiteral("rate"), _settings->baud()}}));
    } else {
        _sb_conn->setText(QStringLiteral("○ ") + tavelo::tr(QStringLiteral("status.disconnected")));
        _sb_baud->clear();
    }
    _status_bar_widget->style()->unpolish(_status_bar_widget);
    _status_bar_widget->style()->polish(_status_bar_widget);
}

// --- Output, chart ---

void MainWindow::_on_console_output(const QString& text)
{
    console->append_output(text);
    if (!_plot_paused) {
        _plot.feed(text);
    }
}

void MainWindow::_refresh_plot()
{
    if (_plotter) {
        _plotter->refresh();
    }
}

void MainWindow::_set_plot_paused(bool paused)
{
    _plot_paused = paused;
    if (paused) {
        _plot_timer->stop();
    } else if (_connected) {
        _plot_timer->start();
    }
}

void MainWindow::_export_csv()
{
    const QString csv = _plot.to_csv();
    if (csv.isEmpty()) {
        _on_error(tavelo::tr(QStringLiteral("plot.export_empty")));
        return;
    }
    const QString path = _prompts.save_path(tavelo::tr(QStringLiteral("btn.export")),
                                            QStringLiteral("plot.csv"), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!_write_local(path, csv.toUtf8(), &error)) {
        _on_error(tr_with("msg.save_failed", QStringLiteral("error"), error));
        return;
    }
    console->append_line(
        QStringLiteral("\n%1\n").arg(tr_with("plot.exported", QStringLiteral("path"), path)));
}

// --- Operations ---

bool MainWindow::_require_connection()
{
    if (!_connected) {
        _on_error(tavelo::tr(QStringLiteral("msg.no_connection")));
        return false;
    }
    return true;
}

void MainWindow::_submit(const QString& op_id, SerialWorker::Operation func)
{
    _worker->submit(op_id, std::move(func));
}

void MainWindow::_run()
{
    // F5 while a run is outstanding would queue a second run behind the first.
    if (_running || !_require_connection()) {
        return;
    }
    const QString source = editor->toPlainText();
    console->append_line(tavelo::tr(QStringLiteral("console.run")));
    _problems->clear_problems();
    _submit(RUN_OP, SerialWorker::run_operation(source));
    _set_running(true);
}

void MainWindow::_stop()
{
    _worker->interrupt();
}

void MainWindow::_deploy(const QString& remote_name)
{
    if (!_require_connection()) {
        return;
    }
    const QString source = editor->toPlainText();
    _submit(DEPLOY_PREFIX + remote_name, [source, remote_name](SerialWorker& worker) -> QVariant {
        worker.runner()->deploy_as(source, remote_name);
        return remote_name;
    });
}

void MainWindow::_upload_current()
{
    if (!_require_connection()) {
        return;
    }
    const QString proposed =
        _current_path.isEmpty() ? QStringLiteral("untitled.py") : QFileInfo(_current_path).fileName();
    const std::optional<QString> name =
        _prompts.text(tavelo::tr(QStringLiteral("dlg.upload_title")),
                      tavelo::tr(QStringLiteral("dlg.upload_name")), proposed);
    if (!name || name->trimmed().isEmpty()) {
        return;
    }
    const QString remote = name->trimmed();
    const QString text = editor->toPlainText();
    _submit(UPLOAD_PREFIX + remote, [remote, text](SerialWorker& worker) -> QVariant {
        worker.fs()->put_text(remote, text);
        return remote;
    });
}

void MainWindow::_refresh_device_files()
{
    if (!_connected) {
        return;
    }
    const bool ask_version = !_version_asked;
    _version_asked = true;
    _submit(LIST_OP, [ask_version](SerialWorker& worker) -> QVariant {
        QVariantMap result;
        result[QStringLiteral("entries")] =
            QVariant::fromValue(worker.fs()->listdir(FileSystemService::ROOT));
        try {
            const auto [total, used] = worker.fs()->df(FileSystemService::ROOT);
            result[QStringLiteral("total")] = total;
            result[QStringLiteral("used")] = used;
        } catch (const BoardOsError&) {
            // No usage figure: the bar keeps what it showed.
        }
        if (ask_version) {
            result[QStringLiteral("version")] = micropython_version(*worker.transport());
        }
        return result;
    });
}

void MainWindow::_download_file(const QString& name)
{
    if (!_require_connection()) {
        return;
    }
    const QString path =
        _prompts.save_path(tavelo::tr(QStringLiteral("dlg.save_as")), QFileInfo(name).fileName(), QString());
    if (path.isEmpty()) {
        return;
    }
    _submit(DOWNLOAD_PREFIX + name, [name, path](SerialWorker& worker) -> QVariant {
        const QByteArray data = worker.fs()->get(name);
        // The copy lands by rename: a failed write leaves no half file and an existing file intact.
        QString error;
        if (!write_file_atomically(path, data, &error)) {
            throw MessageError(
                {QStringLiteral("board.local_write_failed"), {{QStringLiteral("error"), error}}});
        }
        return path;
    });
}

void MainWindow::_delete_file(const QString& name, bool is_dir)
{
    if (!_require_connection()) {
        return;
    }
    if (!_prompts.yes_no(tavelo::tr(QStringLiteral("msg.delete_title")),
                         tr_with("msg.delete_q", QStringLiteral("name"), name))) {
        return;
    }
    _submit(DELETE_PREFIX + name, [name, is_dir](SerialWorker& worker) -> QVariant {
        if (is_dir) {
            worker.fs()->rmdir(name);
        } else {
            worker.fs()->remove(name);
        }
        return name;
    });
}

void MainWindow::_open_device_file(const QString& name)
{
    if (!_require_connection()) {
        return;
    }
    _submit(OPEN_DEVICE_OP, [name](SerialWorker& worker) -> QVariant {
        return QVariantList{name, worker.fs()->get_text(name)};
    });
}

void MainWindow::_mkdir()
{
    if (!_require_connection()) {
        return;
    }
    const std::optional<QString> name =
        _prompts.text(tavelo::tr(QStringLiteral("dlg.mkdir_title")),
                      tavelo::tr(QStringLiteral("dlg.mkdir_name")), QString());
    if (!name || name->trimmed().isEmpty()) {
        return;
    }
    const QString folder = name->trimmed();
    _submit(MKDIR_OP, [folder](SerialWorker& worker) -> QVariant {
        worker.fs()->mkdir(folder);
        return folder;
    });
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
    console->append_line(
        QStringLiteral("\n%1\n").arg(tr_with("pkg.installing", QStringLiteral("name"), *name)));
    const QString package = *name;
    _submit(PACKAGE_PREFIX + package, [package](SerialWorker& worker) -> QVariant {
        return PackageService(*worker.transport()).install(package);
    });
}

void MainWindow::_on_op_finished(const QString& op_id, const QVariant& result)
{
    if (op_id == LIST_OP) {
        const QVariantMap map = result.toMap();
        file_tree->set_entries(map.value(QStringLiteral("entries")).value<QList<DirEntry>>());
        if (map.contains(QStringLiteral("total"))) {
            _storage->set_usage(map.value(QStringLiteral("total")).toLongLong(),
                                map.value(QStringLiteral("used")).toLongLong());
        }
        const QString version = map.value(QStringLiteral("version")).toString();
        if (!version.isEmpty()) {
            _board_version = version;
            _sb_mpy->setText(QStringLiteral("MicroPython %1").arg(version));
        }
    } else if (op_id == OPEN_DEVICE_OP) {
        const QVariantList pair = result.toList();
        if (pair.size() == 2 && _confirm_discard()) {
            _set_editor_text(pair.at(1).toString(), QString(), pair.at(0).toString());
        }
    } else if (op_id.startsWith(PACKAGE_PREFIX)) {
        const QString output = result.toString();
        if (!output.isEmpty()) {
            console->append_output(output);
        }
        console->append_line(QStringLiteral("\n%1\n").arg(
            tr_with("pkg.done", QStringLiteral("name"), op_id.mid(PACKAGE_PREFIX.size()))));
    } else if (op_id.startsWith(DEPLOY_PREFIX) || op_id.startsWith(UPLOAD_PREFIX) || op_id == MKDIR_OP ||
               op_id.startsWith(DELETE_PREFIX)) {
        _refresh_device_files();
    } else if (op_id == RUN_OP) {
        console->append_line(tavelo::tr(QStringLiteral("console.finished")));
        _set_running(false);
    }
}

void MainWindow::_on_op_failed(const QString& op_id, const BoardFailure& failure)
{
    if (!failure.traceback.isEmpty()) {
        _show_traceback(failure.traceback, op_id == RUN_OP);
    }
    console->append_line(tr_with("console.op_error", QStringLiteral("message"), tavelo::tr(failure.message)));
    if (op_id == RUN_OP) {
        _set_running(false);
    }
}

void MainWindow::_show_traceback(const QString& traceback, bool from_run)
{
    // Only a run executes the editor's text; the frames of the window's own board programs (a
    // listing, an upload) lead nowhere in the editor.
    _problems->show_traceback(traceback, from_run ? QStringList{QStringLiteral("<stdin>")} : QStringList{});
}

void MainWindow::_on_problem_activated(int line)
{
    QTextBlock block = editor->document()->findBlockByNumber(line - 1);
    if (!block.isValid()) {
        return;
    }
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    editor->setFocus();
}

void MainWindow::_on_error(const QString& message)
{
    _prompts.warning(tavelo::tr(QStringLiteral("msg.error_title")), message);
}

void MainWindow::_on_status_message(const QString& message)
{
    console->append_line(QStringLiteral("\n[Tavelo] %1\n").arg(message));
}

// --- Enabling ---

void MainWindow::_set_running(bool running)
{
    _running = running;
    _update_actions();
}

void MainWindow::_update_actions()
{
    for (QAction* action :
         {act_run, act_stop, act_deploy_main, act_deploy_boot, act_mkdir, act_upload, act_package}) {
        action->setEnabled(_connected);
    }
    // Run and Stop share one place: the leaving button is hidden before the other is shown, since
    // for a moment with both visible the toolbar would need more width than the window has, and a
    // window grown to make room does not shrink back.
    QPushButton* leaving = _running ? btn_run : btn_stop;
    QPushButton* coming = _running ? btn_stop : btn_run;
    leaving->setVisible(false);
    coming->setVisible(true);
    btn_run->setEnabled(_connected && !_running);
    btn_stop->setEnabled(_connected);
    if (_files_btn) {
        _files_btn->setEnabled(_connected);
    }
}

} // namespace tavelo
