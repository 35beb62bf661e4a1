#pragma once

#include "core/platform/task.h"
#include "core/plot/plot_buffer.h"
#include "core/board/port_manager.h"
#include "core/board/serial_worker.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tavelo {

class AppSettings;
class CloudAccount;
class CloudFilesPanel;
class CodeEditor;
class DeviceFileTree;
class DockPlotter;
class ProblemsView;
class ReplConsole;
class StorageBar;
class UpdateController;

// The application's one top-level window: a toolbar, the body (board files and cloud on the left,
// the editor with the console and chart below it on the right) and a status bar.
//
// The class is split over several sources along its concerns: main_window.cpp builds the window and
// its chrome, main_window_board.cpp holds the board workflow, main_window_files.cpp the local files
// and closing, main_window_menus.cpp the account, tool and update menus.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Everything a user would be asked goes through these, so that a test can answer instead of a
    // person; the defaults show the real dialogs.
    struct Prompts
    {
        enum class SaveChoice { SAVE, DISCARD, CANCEL };

        // (title, filter) -> chosen path or empty
        std::function<QString(const QString& title, const QString& filter)> open_path;
        // (title, proposed name, filter) -> chosen path or empty
        std::function<QString(const QString& title, const QString& proposed, const QString& filter)>
            save_path;
        // (title, label, proposed) -> text, or nullopt when cancelled
        std::function<std::optional<QString>(const QString& title, const QString& label,
                                             const QString& proposed)>
            text;
        // (title, question) -> yes?
        std::function<bool(const QString& title, const QString& question)> yes_no;
        // (title, question) -> save / discard / cancel
        std::function<SaveChoice(const QString& title, const QString& question)> save_discard_cancel;
        // (title, message)
        std::function<void(const QString& title, const QString& message)> warning;
        // nullopt when cancelled
        std::function<std::optional<QString>()> package_name;
        // Opens an address in the default web browser.
        std::function<void(const QUrl& url)> open_url;
        // Replaces the modal flash dialog: (device, the way to free the port).
        std::function<void(const QString& device, std::function<void()> release_port)> flash;
    };

    struct Options
    {
        // Replaces the platform's port enumeration (tests, a board behind a pseudo-terminal).
        std::optional<PortManager::EnumerationProvider> port_provider;
        SerialWorker::Options worker;
        // Unset members keep the real dialogs.
        Prompts prompts;
        // Handed to every cloud files panel the window builds (tests answer its questions).
        std::function<void(CloudFilesPanel&)> setup_cloud_panel;
    };

    static constexpr int PORTS_INTERVAL_MS = 1500;
    static constexpr int PLOT_INTERVAL_MS = 120;
    static constexpr int UPDATE_CHECK_DELAY_MS = 1500;
    static constexpr int WORKER_STOP_WAIT_MS = 2000;
    static constexpr int INITIAL_WIDTH_PX = 1240;
    static constexpr int INITIAL_HEIGHT_PX = 780;
    static constexpr int AVATAR_SIZE_PX = 20;

    static const QString DEMO_CODE;

    explicit MainWindow(AppSettings* settings = nullptr, QWidget* parent = nullptr);
    MainWindow(AppSettings* settings, Options options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Re-reads every text of the toolbar, the actions and the status bar in the current language.
    void retranslate_ui();

    // Opens a local file into the editor as if chosen with Open (asks about unsaved changes first).
    // False when the file could not be read; the editor is then unchanged.
    bool open_path(const QString& path);
    // Selects the port of that device (adding it to the list when the system does not list it) and
    // connects.
    void connect_to(const QString& device);

    // --- What the rest of the application (and tests) reach. Rebuilt widgets: never keep these. ---
    CodeEditor* editor = nullptr;
    ReplConsole* console = nullptr;
    DeviceFileTree* file_tree = nullptr;

    QComboBox* port_combo = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_flash = nullptr;
    QToolButton* btn_profile = nullptr;

    QAction* act_open = nullptr;
    QAction* act_save = nullptr;
    QAction* act_run = nullptr;
    QAction* act_stop = nullptr;
    QAction* act_deploy_main = nullptr;
    QAction* act_deploy_boot = nullptr;
    QAction* act_upload = nullptr;
    QAction* act_mkdir = nullptr;
    QAction* act_flash = nullptr;
    QAction* act_package = nullptr;
    QAction* act_settings = nullptr;
    QAction* act_check_update = nullptr;

    // Read-only views for tests and benchmarks.
    bool is_connected() const { return _connected; }
    bool is_running() const { return _running; }
    bool is_modified() const;
    const PlotBuffer& plot_buffer() const { return _plot; }
    bool plot_timer_active() const;
    SerialWorker* worker() const { return _worker; }
    StorageBar* storage_bar() const { return _storage; }
    DockPlotter* plotter() const { return _plotter; }
    ProblemsView* problems() const { return _problems; }
    QTabWidget* side_tabs() const { return _side_tabs; }
    QTabWidget* dock() const { return _dock; }
    QLabel* editor_tab() const { return _editor_tab; }
    QLabel* status_connection() const { return _sb_conn; }
    QLabel* status_baud() const { return _sb_baud; }
    QLabel* status_position() const { return _sb_pos; }
    QLabel* status_micropython() const { return _sb_mpy; }
    QToolButton* files_button() const { return _files_btn; }
    QToolButton* problems_caption() const { return _problems_caption; }
    QMenu* gear_menu() const { return _gear_menu; }
    QMenu* profile_menu() const { return _profile_menu; }
    CloudFilesPanel* cloud_panel() const { return _cloud_panel; }
    CloudAccount* account() const { return _account; }
    const QPixmap& avatar() const { return _avatar_pixmap; }
    QString current_path() const { return _current_path; }

signals:
    // The problems list changed its count (0 when it was cleared).
    void problems_changed(int count);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _init(Options options);

    // --- Construction and chrome (main_window.cpp) ---
    void _build_actions();
    QWidget* _build_toolbar();
    QWidget* _build_status_bar();
    void _rebuild_body();
    QWidget* _build_files_panel();
    QWidget* _build_editor_area();
    QWidget* _build_console_panel();
    QWidget* _assemble_dock(QWidget* side, QWidget* editor_area, QWidget* console_page);
    void _apply_theme_and_font();
    void _set_port_dot(bool connected);
    void _reapply_qss();
    void _update_cursor_status();
    void _on_language_changed();
    void _show_console_page(bool problems);
    CloudFilesPanel* _make_cloud_panel();
    QToolButton* _icon_button(const QString& name, void (MainWindow::*slot)(), const QString& tip_key);
    QFrame* _sep();
    void _update_editor_tab();
    void _update_title();

    // --- Board (main_window_board.cpp) ---
    void _auto_refresh_ports();
    void _refresh_ports();
    void _toggle_connect();
    void _on_connected(const QString& port);
    void _on_disconnected(const QString& reason);
    void _on_console_output(const QString& text);
    void _on_op_finished(const QString& op_id, const QVariant& result);
    void _on_op_failed(const QString& op_id, const QString& message);
    void _on_error(const QString& message);
    void _on_status_message(const QString& message);
    void _refresh_plot();
    void _set_plot_paused(bool paused);
    void _export_csv();
    void _run();
    void _stop();
    void _deploy(const QString& remote_name);
    void _upload_current();
    void _refresh_device_files();
    void _download_file(const QString& name);
    void _delete_file(const QString& name, bool is_dir);
    void _open_device_file(const QString& name);
    void _mkdir();
    void _install_package();
    bool _require_connection();
    void _update_actions();
    void _set_running(bool running);
    void _update_status_connection();
    void _offer_reconnect();
    void _submit(const QString& op_id, SerialWorker::Operation func);
    void _show_traceback(const QString& traceback, bool from_run);
    void _on_problem_activated(int line);

    // --- Local files and closing (main_window_files.cpp) ---
    void _open_file();
    bool _save_file();
    bool _write_local(const QString& path, const QByteArray& bytes, QString* error);
    bool _confirm_discard();
    void _set_editor_text(const QString& text, const QString& local_path, const QString& tab_name);

    // --- Account, tools and updates (main_window_menus.cpp) ---
    void _rebuild_gear_menu();
    bool _signed_in() const;
    QString _profile_label() const;
    void _render_profile();
    void _rebuild_profile_menu();
    void _on_profile_clicked();
    void _on_account_changed();
    void _load_avatar();
    void _on_avatar_loaded(const QByteArray& bytes);
    void _sign_in();
    void _sign_out();
    void _open_portal();
    void _show_cloud_tab();
    void _open_settings();
    void _open_flash_dialog();
    // The update check, download and restart question live in the update controller; these forward.
    void _auto_check_updates();
    void _check_updates(bool manual);
    UpdateController* _update_controller();

    // Prompts with the real dialogs filled in where the caller left a gap.
    void _fill_default_prompts();

    std::function<void(CloudFilesPanel&)> _setup_cloud_panel;
    // The portal account; the profile button and the cloud panel observe it.
    CloudAccount* _account = nullptr;
    QPixmap _avatar_pixmap;
    // The avatar's download; an earlier one that answers late still hands its picture in.
    TaskGroup _avatar_tasks;

    AppSettings* _settings = nullptr;
    std::unique_ptr<AppSettings> _own_settings;
    std::unique_ptr<PortManager> _ports;
    Prompts _prompts;

    QString _connected_serial;
    QString _current_path;
    // The name the file tab shows when the text came from the board rather than a local file.
    QString _board_file_name;
    QString _editor_text;
    bool _editor_modified = false;
    bool _connected = false;
    bool _running = false;
    PlotBuffer _plot;
    bool _plot_paused = false;
    // The board's MicroPython version once it has said it; empty until then.
    QString _board_version;
    bool _version_asked = false;

    SerialWorker* _worker = nullptr;
    QTimer* _plot_timer = nullptr;
    QTimer* _ports_timer = nullptr;
    std::optional<QList<std::tuple<QString, bool, QString>>> _ports_sig;

    // Chrome, built once.
    QLabel* _brand_name = nullptr;
    QToolButton* _btn_open = nullptr;
    QToolButton* _btn_save = nullptr;
    QToolButton* _gear = nullptr;
    QMenu* _gear_menu = nullptr;
    QMenu* _profile_menu = nullptr;
    QLabel* _port_dot = nullptr;
    QWidget* _status_bar_widget = nullptr;
    QLabel* _sb_conn = nullptr;
    QLabel* _sb_baud = nullptr;
    QLabel* _sb_pos = nullptr;
    QLabel* _sb_enc = nullptr;
    QLabel* _sb_mpy = nullptr;
    QVBoxLayout* _root_layout = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _body_layout = nullptr;

    // Body, rebuilt on a language change.
    StorageBar* _storage = nullptr;
    DockPlotter* _plotter = nullptr;
    QTabWidget* _side_tabs = nullptr;
    QTabWidget* _dock = nullptr;
    QLabel* _files_title = nullptr;
    QToolButton* _files_btn = nullptr;
    QLabel* _editor_tab = nullptr;
    QToolButton* _con_tab = nullptr;
    QToolButton* _problems_caption = nullptr;
    QStackedWidget* _console_stack = nullptr;
    ProblemsView* _problems = nullptr;
    CloudFilesPanel* _cloud_panel = nullptr;
    // The problems of the last failure, kept across rebuilds so the rebuilt list shows them again.
    QString _last_traceback;
    bool _last_traceback_from_run = false;
    bool _closing = false;
    // Made with the gear menu; owns the update threads.
    UpdateController* _updates = nullptr;
};

} // namespace tavelo
