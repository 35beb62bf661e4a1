#pragma once

#include "core/board/port_manager.h"
#include "core/board/serial_worker.h"
#include "core/platform/task.h"
#include "ui/console_dock.h"
#include "ui/editor_origin.h"
#include "ui/prompts.h"
#include "ui/toolbar.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tavelo {

class AppSettings;
class CloudAccount;
class BoardFilesPanel;
class BoardSession;
class CloudFilesPanel;
struct CloudItem;
class CodeEditor;
class DeviceFileTree;
class DockPlotter;
class PlotBuffer;
class ProblemsView;
class ReplConsole;
class StorageBar;
class TransferStatus;
class UpdateController;

// The application's one top-level window, a shell that wires panels to one board session: the
// toolbar across the top, the side panel (board files, cloud) on the left, the editor with the
// console dock below it, and a status bar. The panels observe the session and keep their own state;
// the window keeps the editor's file, the actions and the dialogs.
//
// The class is split over several sources along its concerns: main_window.cpp builds the shell and
// its chrome, main_window_board.cpp wires the board panels and actions, main_window_files.cpp the
// local files and closing, main_window_cloud.cpp the cloud's files in the editor, main_window_menus.cpp
// the account, tool and update menus.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    using Prompts = tavelo::Prompts;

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

    static constexpr int PORTS_INTERVAL_MS = Toolbar::PORTS_INTERVAL_MS;
    static constexpr int PLOT_INTERVAL_MS = ConsoleDock::PLOT_INTERVAL_MS;
    static constexpr int UPDATE_CHECK_DELAY_MS = 1500;
    static constexpr int WORKER_STOP_WAIT_MS = 2000;
    static constexpr int INITIAL_WIDTH_PX = 1240;
    static constexpr int INITIAL_HEIGHT_PX = 780;
    // The smallest window that still shows the toolbar, an editor of a few lines, the console and the
    // status bar whole.
    static constexpr int MIN_WIDTH_PX = 800;
    static constexpr int MIN_HEIGHT_PX = 540;
    static constexpr int AVATAR_SIZE_PX = 20;
    // How long a passing message stays in the status bar.
    static constexpr int STATUS_MESSAGE_MS = 5000;

    static const QString DEMO_CODE;

    explicit MainWindow(AppSettings* settings = nullptr, QWidget* parent = nullptr);
    MainWindow(AppSettings* settings, Options options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Re-reads the texts the window itself shows (title, actions, status bar) in the current language;
    // the panels follow the language themselves.
    void retranslate_ui();

    // Opens a local file into the editor as if chosen with Open (asks about unsaved changes first).
    // False when the file could not be read; the editor is then unchanged.
    bool open_path(const QString& path);
    // A passing message in the status bar ("main.py saved on the board"), replaced by the next one and
    // gone after `timeout_ms`.
    void show_status(const QString& text, int timeout_ms = STATUS_MESSAGE_MS);

    // Selects the port of that device (adding it to the list when the system does not list it) and
    // connects.
    void connect_to(const QString& device);

    // --- What the rest of the application (and tests) reach; the panels' widgets, built once. ---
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
    QAction* act_about = nullptr;

    // Read-only views for tests and benchmarks.
    BoardSession& session() const { return *_session; }
    bool is_connected() const;
    bool is_running() const;
    bool is_modified() const;
    const PlotBuffer& plot_buffer() const;
    bool plot_timer_active() const;
    SerialWorker* worker() const;
    StorageBar* storage_bar() const;
    DockPlotter* plotter() const;
    ProblemsView* problems() const;
    QTabWidget* side_tabs() const { return _side_tabs; }
    QTabWidget* dock() const;
    QLabel* editor_tab() const { return _editor_tab; }
    QLabel* status_connection() const { return _sb_conn; }
    QLabel* status_baud() const { return _sb_baud; }
    QLabel* status_position() const { return _sb_pos; }
    QLabel* status_micropython() const { return _sb_mpy; }
    QLabel* status_message() const { return _sb_msg; }
    TransferStatus* transfer_status() const { return _transfer_status; }
    QToolButton* files_button() const;
    QToolButton* problems_caption() const;
    QMenu* gear_menu() const { return _gear_menu; }
    QMenu* profile_menu() const { return _profile_menu; }
    CloudFilesPanel* cloud_panel() const { return _cloud_panel; }
    CloudAccount* account() const { return _account; }
    const QPixmap& avatar() const { return _avatar_pixmap; }
    // The local file the editor shows; empty when its text came from elsewhere or nowhere.
    QString current_path() const { return _origin.is_local() ? _origin.path : QString(); }
    const EditorOrigin& editor_origin() const { return _origin; }

signals:
    // The problems list changed its count (0 when it was cleared).
    void problems_changed(int count);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _init(Options options);

    // --- Shell and chrome (main_window.cpp) ---
    void _build_actions();
    void _update_minimum_size();
    // The first size and place: the remembered (or first-start) size, fitted to the screen.
    void _place_on_screen();
    // Once the window manager has framed the window: pulls a frame that overflows the screen back in.
    void _keep_frame_on_screen();
    QWidget* _build_status_bar();
    QWidget* _build_body();
    QWidget* _build_editor_area();
    void _apply_theme_and_font();
    void _update_cursor_status();
    void _on_language_changed();
    void _retranslate_side_tabs();
    CloudFilesPanel* _make_cloud_panel();
    void _update_editor_tab();
    void _update_title();

    // --- Board (main_window_board.cpp) ---
    void _wire_board();
    void _on_connected(const QString& port);
    void _on_disconnected(const Message& reason);
    void _on_error(const QString& message);
    void _on_status_message(const QString& message);
    void _run();
    void _deploy(const QString& remote_name);
    void _upload_current();
    void _install_package();
    bool _require_connection();
    void _update_actions();
    void _update_status_connection();
    void _offer_reconnect();
    void _on_problem_activated(int line);
    // Starts writing the editor's text to the board at path (a temporary file, then a rename); true
    // when it is under way. The editor is tied to that path once the board has it; a failure keeps the
    // text and offers this computer (through _end_async_save).
    bool _save_to_board(const QString& path);
    // Asks for a board path (proposing the editor's own) and saves there.
    bool _save_as_board();
    // The editor's own board file was written with text: unmodified, unless edited since.
    void _mark_saved_on_board(const QString& path, const QString& text);

    // --- Local files and closing (main_window_files.cpp) ---
    void _open_file();
    // Writes the editor's text back where it came from; a new program asks where.
    bool _save_file();
    bool _save_as();
    // Asks for a file on this computer and saves there.
    bool _save_as_local();
    bool _save_local(const QString& path);
    bool _write_local(const QString& path, const QByteArray& bytes, QString* error);
    // True when the caller may go on now. When the learner chose Save and that save answers later
    // (the cloud's), false: `retry` runs once the save succeeded, and when it fails the text stays in
    // the editor and saving it on this computer is offered.
    bool _confirm_discard(std::function<void()> retry = {});
    // A save that answers later: started, then ended with its outcome (a failure's question offers a
    // local save, and the step the guard held goes on only once the text is safe somewhere).
    void _begin_async_save();
    void _end_async_save(bool saved, const QString& failure_question = {});
    // Replaces the editor's text and ties the editor to where it came from (unmodified).
    void _set_editor_text(const QString& text, const EditorOrigin& origin);

    // --- The cloud's files in the editor (main_window_cloud.cpp) ---
    void _wire_cloud(CloudFilesPanel* panel);
    void _open_cloud_file(const CloudItem& item, const QString& text);
    // Writes the editor's text back to its cloud file; true when that started (it answers later) or
    // the text was kept some other way.
    bool _save_to_cloud(const EditorOrigin& origin);
    // "Save to cloud": the program into the cloud panel's current folder under a chosen name.
    void _save_program_to_cloud();
    // A cloud save of `text` answered: the editor is tied to the saved file, or the failure offers a
    // local save.
    void _on_cloud_saved(const QString& text, const QString& name, const std::optional<CloudItem>& saved,
                         const QString& error);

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
    void _show_about();
    // The update check, download and restart question live in the update controller; these forward.
    void _auto_check_updates();
    void _check_updates(bool manual);
    UpdateController* _update_controller();

    // Prompts with the real dialogs filled in where the caller left a gap.
    void _fill_default_prompts();

    std::function<void(CloudFilesPanel&)> _setup_cloud_panel;
    QPixmap _avatar_pixmap;
    // The portal account; the profile button and the cloud panel observe it.
    CloudAccount* _account = nullptr;
    // The avatar's download; an earlier one that answers late still hands its picture in.
    TaskGroup _avatar_tasks;

    AppSettings* _settings = nullptr;
    std::unique_ptr<AppSettings> _own_settings;
    std::unique_ptr<PortManager> _ports;
    Prompts _prompts;
    BoardSession* _session = nullptr;

    EditorOrigin _origin;
    bool _closing = false;
    bool _shown_once = false;
    // A save that answers later is running; the unsaved-changes guard's step waits for it.
    bool _save_in_flight = false;
    std::function<void()> _after_save;
    int _async_saves_started = 0;

    // Panels and chrome, built once; a language change re-words them in place.
    Toolbar* _toolbar = nullptr;
    BoardFilesPanel* _board_files = nullptr;
    ConsoleDock* _console_dock = nullptr;
    CloudFilesPanel* _cloud_panel = nullptr;
    QTabWidget* _side_tabs = nullptr;
    QLabel* _editor_tab = nullptr;
    QMenu* _gear_menu = nullptr;
    QMenu* _profile_menu = nullptr;
    QWidget* _status_bar_widget = nullptr;
    QLabel* _sb_conn = nullptr;
    QLabel* _sb_baud = nullptr;
    QLabel* _sb_pos = nullptr;
    QLabel* _sb_enc = nullptr;
    QLabel* _sb_mpy = nullptr;
    QLabel* _sb_msg = nullptr;
    QTimer* _status_timer = nullptr;
    // F5 while Run cannot run: says why instead of doing nothing.
    QAction* _act_run_unavailable = nullptr;
    TransferStatus* _transfer_status = nullptr;
    // Made with the gear menu; owns the update threads.
    UpdateController* _updates = nullptr;
};

} // namespace tavelo
