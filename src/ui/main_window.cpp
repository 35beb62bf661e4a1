/*
 * Builds the application's main window and keeps its texts, size and placement current.
 * Construction runs through _init, which creates the cloud account, port manager and board
 * session, then the actions, toolbar, body (side tabs, editor with its find bar, console dock) and
 * status bar, and only then wires the board, applies theme and font, translates and places the
 * window. Transient messages go through show_status, whose single-shot timer clears them. A
 * language change re-runs retranslate_ui, which rewrites every text in place and, once the window
 * has been shown, refits the minimum size. The accessors at the end expose the session and panels
 * for tests and benchmarks.
 */
#include "ui/main_window.h"
#include "core/cloud/cloud_account.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/board/board_session.h"
#include "core/settings/app_settings.h"
#include "ui/board_files_panel.h"
#include "ui/cloud_files.h"
#include "ui/code_editor.h"
#include "ui/console_dock.h"
#include "ui/demo_code.h"
#include "ui/find_bar.h"
#include "ui/icons.h"
#include "ui/repl_console.h"
#include "ui/theme.h"
#include "ui/toolbar.h"
#include "ui/transfer_status.h"
#include "ui/window_placement.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavelo {

// Decoded from UTF-8 once at static initialisation; the editor starts with this text.
const QString MainWindow::DEMO_CODE = QString::fromUtf8(DEMO_CODE_UTF8);

namespace {

// The side tabs are fixed at this width, so resizing the window or the splitter changes only the
// centre.
constexpr int SIDE_PANEL_WIDTH_PX = 268;
// The window manager's frame before it is known: a title bar and thin borders.
constexpr QMargins EXPECTED_FRAME(4, 32, 4, 4);

} // namespace

// Delegates with default Options: no port provider, prompts or cloud panel factory passed in.
MainWindow::MainWindow(AppSettings* settings, QWidget* parent) : MainWindow(settings, Options{}, parent) {}

// With null settings the window creates and owns its own, and _settings points at them, so no
// later code has to check for null.
MainWindow::MainWindow(AppSettings* settings, Options options, QWidget* parent)
    : QMainWindow(parent), _settings(settings)
{
    if (!_settings) {
        _own_settings = std::make_unique<AppSettings>();
        _settings = _own_settings.get();
    }
    _init(std::move(options));
}

// _init always creates _session, so it exists here even when the window was never shown.
MainWindow::~MainWindow()
{
    // A window destroyed without being closed (a test, an aborted start) still must not leave the
    // worker running against a freed window.
    _session->shutdown(WORKER_STOP_WAIT_MS);
}

// The order matters. The language is set before any text is made. Actions come before the body,
// because the add menu holds them. The session comes before the toolbar and status bar, which take
// it by reference. Translation and action updates need the tabs and status labels to exist.
// Placement comes last, so the minimum size hint covers the finished layout.
void MainWindow::_init(Options options)
{
    set_language(_settings->language());
    _account = new CloudAccount(_settings, this);
    connect(_account, &CloudAccount::changed, this, &MainWindow::_on_account_changed);

    // Without a provider in the options, the port manager uses its default one.
    _ports = options.port_provider ? std::make_unique<PortManager>(*options.port_provider)
                                   : std::make_unique<PortManager>();
    _prompts = std::move(options.prompts);
    _setup_cloud_panel = std::move(options.setup_cloud_panel);
    _fill_default_prompts();

    setWindowIcon(element_icon(64));
    _session = new BoardSession({std::move(options.worker)}, this);

    _build_actions();
    _toolbar = new Toolbar(*_session, *_ports, *_settings, this);
    port_combo = _toolbar->port_combo();
    btn_connect = _toolbar->connect_button();
    btn_run = _toolbar->run_button();
    btn_stop = _toolbar->stop_button();
    btn_flash = _toolbar->flash_button();
    btn_profile = _toolbar->profile_button();
    _gear_menu = _toolbar->gear_menu();
    _profile_menu = _toolbar->profile_menu();

    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_toolbar);
    root->addWidget(_build_body(), 1);
    root->addWidget(_build_status_bar());
    setCentralWidget(central);

    _wire_board();
    _render_profile();
    // Deferred to the next event loop turn, after the constructor has returned.
    QTimer::singleShot(0, this, &MainWindow::_load_avatar);
    _apply_theme_and_font();
    _toolbar->refresh_ports();
    retranslate_ui();
    _update_actions();
    _place_on_screen();

    on_language_changed(this, [this] { _on_language_changed(); });

    // The automatic update check runs UPDATE_CHECK_DELAY_MS after start, not during construction.
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, &MainWindow::_auto_check_updates);
}

// The text is also the tool tip, because the label cuts a long message. Restarting the timer gives
// a new message its full timeout; when it fires, the label is cleared.
void MainWindow::show_status(const QString& text, int timeout_ms)
{
    _sb_msg->setText(text);
    _sb_msg->setToolTip(text);
    _status_timer->start(timeout_ms);
}

// expandedTo takes the larger value in each dimension, so a toolbar wider than MIN_WIDTH_PX raises
// the width while the height stays at least MIN_HEIGHT_PX.
void MainWindow::_update_minimum_size()
{
    // No smaller than its contents need (every label of the toolbar whole, in the current language),
    // nor than a few lines of the editor above the console.
    const QSize contents = centralWidget() ? centralWidget()->minimumSizeHint() : QSize();
    setMinimumSize(contents.expandedTo(QSize(MIN_WIDTH_PX, MIN_HEIGHT_PX)));
}

// An invalid saved size falls back to the initial size. With no screen at all, the window is only
// resized. Otherwise fit_window fits the wanted size into the available area, allowing for the
// expected frame.
void MainWindow::_place_on_screen()
{
    _update_minimum_size();
    QSize wanted = _settings->window_size();
    if (!wanted.isValid()) {
        wanted = QSize(INITIAL_WIDTH_PX, INITIAL_HEIGHT_PX);
    }
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect place = fit_window(screen->availableGeometry(), wanted, minimumSize(), EXPECTED_FRAME);
    resize(place.size());
    // The fitted rect is the client area. Moving the window back by the frame's left and top puts
    // the frame's corner where the client's title bar and border should start.
    move(place.topLeft() - QPoint(EXPECTED_FRAME.left(), EXPECTED_FRAME.top()));
    // Maximizing after the resize keeps the fitted size as the size the window returns to when it
    // is restored.
    if (_settings->window_maximized()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

// Runs the frame check once, on the first show, and one event loop turn later, when the window
// manager has added the real frame.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!_shown_once) {
        _shown_once = true;
        QTimer::singleShot(0, this, &MainWindow::_keep_frame_on_screen);
    }
}

// Maximized and full-screen windows are left alone. Otherwise, if the real frame sticks out of the
// available area, the margins are measured from the frame and the client geometry; for example, a
// frame left at 100 and a client left at 104 gives a left margin of 4. The window is then refitted
// with those true margins.
void MainWindow::_keep_frame_on_screen()
{
    const QScreen* screen = this->screen();
    if (!screen || isMaximized() || isFullScreen()) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame)) {
        return;
    }
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                           frame.right() - inner.right(), frame.bottom() - inner.bottom());
    const QRect place = fit_window(available, inner.size(), minimumSize(), margins);
    setGeometry(place);
}

void MainWindow::_build_actions()
{
    // Builds a window-parented action whose triggered signal calls a member slot without
    // arguments. Actions that need arguments, or none connected here, are built by hand instead.
    const auto make = [this](void (MainWindow::*slot)()) {
        auto* action = new QAction(this);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    act_open = make(&MainWindow::_open_file);
    act_open->setShortcut(QKeySequence::Open);
    act_save = new QAction(this);
    act_save->setShortcut(QKeySequence::Save);
    connect(act_save, &QAction::triggered, this, [this] { _save_file(); });
    act_run = make(&MainWindow::_run);
    act_run->setShortcut(QKeySequence(Qt::Key_F5));
    // Holds F5 only while Run is disabled (two enabled actions on one key would both stay silent).
    _act_run_unavailable = new QAction(this);
    _act_run_unavailable->setShortcut(QKeySequence(Qt::Key_F5));
    connect(_act_run_unavailable, &QAction::triggered, this, [this] {
        show_status(tavelo::tr(_session->is_connected() ? QStringLiteral("msg.run_busy")
                                                        : QStringLiteral("msg.run_needs_board")));
    });
    act_stop = new QAction(this);
    act_deploy_main = new QAction(this);
    connect(act_deploy_main, &QAction::triggered, this, [this] { _deploy(QStringLiteral("main.py")); });
    act_deploy_boot = new QAction(this);
    connect(act_deploy_boot, &QAction::triggered, this, [this] { _deploy(QStringLiteral("boot.py")); });
    act_upload = make(&MainWindow::_upload_current);
    act_mkdir = new QAction(this);
    act_package = make(&MainWindow::_install_package);
    act_settings = make(&MainWindow::_open_settings);
    act_flash = make(&MainWindow::_open_flash_dialog);
    act_check_update = new QAction(this);
    connect(act_check_update, &QAction::triggered, this, [this] { _check_updates(true); });
    act_about = make(&MainWindow::_show_about);
    // Only these actions are added to the window, so their shortcuts work wherever the focus is
    // inside it; the rest are reached through menus.
    for (QAction* action : {act_open, act_save, act_run, _act_run_unavailable, act_stop}) {
        addAction(action);
    }
}

QWidget* MainWindow::_build_status_bar()
{
    _status_bar_widget = new QWidget(this);
    _status_bar_widget->setObjectName(QStringLiteral("StatusBar"));
    _status_bar_widget->setFixedHeight(30);
    auto* layout = new QHBoxLayout(_status_bar_widget);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(16);
    _sb_conn = new QLabel(_status_bar_widget);
    _sb_baud = new QLabel(_status_bar_widget);
    _sb_pos = new QLabel(_status_bar_widget);
    _sb_enc = new QLabel(_status_bar_widget);
    _sb_mpy = new QLabel(_status_bar_widget);
    _sb_msg = new QLabel(_status_bar_widget);
    _sb_msg->setObjectName(QStringLiteral("StatusMessage"));
    // A long message takes the free room and is cut there, never widening the window.
    _sb_msg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _status_timer = new QTimer(this);
    _status_timer->setSingleShot(true);
    connect(_status_timer, &QTimer::timeout, _sb_msg, &QLabel::clear);
    layout->addWidget(_sb_conn);
    layout->addWidget(_sb_baud);
    _transfer_status = new TransferStatus(*_session, _status_bar_widget);
    layout->addWidget(_transfer_status);
    layout->addWidget(_sb_msg, 1);
    layout->addWidget(_sb_pos);
    layout->addWidget(_sb_enc);
    layout->addWidget(_sb_mpy);
    return _status_bar_widget;
}

QWidget* MainWindow::_build_body()
{
    // Built from actions that _build_actions has already created, so that call must come first.
    auto* add_menu = new QMenu(this);
    add_menu->addAction(act_deploy_main);
    add_menu->addAction(act_deploy_boot);
    add_menu->addSeparator();
    add_menu->addAction(act_upload);
    add_menu->addAction(act_mkdir);
    // A greyed entry says why in its tool tip.
    add_menu->setToolTipsVisible(true);
    _board_files = new BoardFilesPanel(*_session, _prompts, add_menu);
    file_tree = _board_files->file_tree();
    _cloud_panel = _make_cloud_panel();

    // Created without a parent; the splitter takes ownership when the widget is added to it.
    _side_tabs = new QTabWidget();
    _side_tabs->setObjectName(QStringLiteral("SidePanel"));
    _side_tabs->setDocumentMode(true);
    _side_tabs->setFixedWidth(SIDE_PANEL_WIDTH_PX);
    _side_tabs->addTab(_board_files, QString());
    _side_tabs->addTab(_cloud_panel, QString());
    _side_tabs->setCurrentIndex(0);

    _console_dock = new ConsoleDock(*_session, _prompts);
    console = _console_dock->console();

    auto* centre = new QWidget();
    auto* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_editor_area(), 1);
    auto* line = new QFrame(centre);
    line->setFixedHeight(1);
    line->setStyleSheet(dock_divider_style());
    layout->addWidget(line);
    layout->addWidget(_console_dock);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(_side_tabs);
    splitter->addWidget(centre);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Initial split only; the side panel's fixed width still limits its part.
    splitter->setSizes({210, 1020});
    return splitter;
}

QWidget* MainWindow::_build_editor_area()
{
    auto* area = new QWidget();
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new QWidget(area);
    strip->setObjectName(QStringLiteral("EditorTabs"));
    strip->setFixedHeight(40);
    auto* strip_layout = new QHBoxLayout(strip);
    strip_layout->setContentsMargins(10, 6, 10, 0);
    strip_layout->setSpacing(2);
    _editor_tab = new QLabel(strip);
    _editor_tab->setStyleSheet(editor_tab_style());
    strip_layout->addWidget(_editor_tab);
    strip_layout->addStretch(1);
    layout->addWidget(strip);

    editor = new CodeEditor(area, QStringLiteral("dark"));
    editor->setPlainText(DEMO_CODE);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &MainWindow::_update_cursor_status);
    // The modified flag changes the tab's text whenever the document becomes modified or is saved.
    connect(editor->document(), &QTextDocument::modificationChanged, this,
            [this](bool) { _update_editor_tab(); });
    // A zoom in the editor is the font size setting: saved, and the console follows.
    connect(editor, &CodeEditor::font_zoomed, this, [this](int points) {
        _settings->set_font_size(points);
        _console_dock->set_font_size(points);
    });
    layout->addWidget(editor, 1);
    // The find bar sits in the same column as the editor, directly below it.
    layout->addWidget(new FindBar(editor, area));
    _update_editor_tab();
    return area;
}

void MainWindow::_apply_theme_and_font()
{
    // The cast is null when the application is only a QCoreApplication; the theme is then skipped,
    // while the font sizes are still applied.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        apply_theme(app, _settings->theme());
    }
    editor->set_font_size(_settings->font_size());
    _console_dock->set_font_size(_settings->font_size());
}

void MainWindow::_update_cursor_status()
{
    const QTextCursor cursor = editor->textCursor();
    _sb_pos->setText(tavelo::tr(QStringLiteral("status.line_col"),
                                {{QStringLiteral("line"), cursor.blockNumber() + 1},
                                 {QStringLiteral("col"), cursor.positionInBlock() + 1}}));
}

void MainWindow::retranslate_ui()
{
    _update_title();
    const QList<std::pair<QAction*, const char*>> actions = {
        {act_open, "action.open"},
        {act_save, "action.save"},
        {act_run, "action.run"},
        {act_stop, "action.stop"},
        {act_deploy_main, "action.deploy_main"},
        {act_deploy_boot, "action.deploy_boot"},
        {act_upload, "action.upload"},
        {act_mkdir, "action.mkdir"},
        {act_flash, "action.flash"},
        {act_package, "action.package"},
        {act_settings, "action.settings"},
        {act_check_update, "action.check_update"},
        {act_about, "action.about"},
    };
    for (const auto& [action, key] : actions) {
        action->setText(tavelo::tr(QString::fromLatin1(key)));
    }
    _rebuild_gear_menu();
    _sb_enc->setText(tavelo::tr(QStringLiteral("status.encoding")));
    const QString version = _session->firmware_version();
    // The firmware version is shown once the session knows it; until then a translated placeholder
    // is shown.
    _sb_mpy->setText(version.isEmpty() ? tavelo::tr(QStringLiteral("status.mpy"))
                                       : QStringLiteral("MicroPython %1").arg(version));
    _update_status_connection();
    // The position label is refreshed only after it has been filled once, so it stays empty until
    // the cursor first moves.
    if (!_sb_pos->text().isEmpty()) {
        _update_cursor_status();
    }
    _retranslate_side_tabs();
    _render_profile();
    // Updating the actions also rewrites their tool tips in the new language.
    if (_session) {
        _update_actions(); // their tool tips
    }
    if (_shown_once) {
        // The new words may be longer: the window grows to show them whole.
        _update_minimum_size();
    }
}

void MainWindow::_retranslate_side_tabs()
{
    _side_tabs->setTabText(_side_tabs->indexOf(_board_files), tavelo::tr(QStringLiteral("tab.board_files")));
    const int cloud_index = _side_tabs->indexOf(_cloud_panel);
    // Guarded with indexOf, so a cloud panel that is not among the tabs leaves them unchanged.
    if (cloud_index >= 0) {
        _side_tabs->setTabText(cloud_index, tavelo::tr(QStringLiteral("tab.cloud")));
    }
}

void MainWindow::_on_language_changed()
{
    // Everything is re-worded where it stands: the console, the undo history, the board's list, the
    // selected tabs, the plot timer and the cloud panel's operations are the learner's and stay.
    retranslate_ui();
}

// --- Views for tests and benchmarks ---

bool MainWindow::is_connected() const
{
    return _session->is_connected();
}

bool MainWindow::is_running() const
{
    return _session->is_running();
}

// A reference into the session, which is parented to the window and lives as long as it does.
const PlotBuffer& MainWindow::plot_buffer() const
{
    return _session->plot();
}

bool MainWindow::plot_timer_active() const
{
    return _console_dock->plot_timer_active();
}

SerialWorker* MainWindow::worker() const
{
    return _session->worker();
}

StorageBar* MainWindow::storage_bar() const
{
    return _board_files->storage_bar();
}

DockPlotter* MainWindow::plotter() const
{
    return _console_dock->plotter();
}

ProblemsView* MainWindow::problems() const
{
    return _console_dock->problems();
}

QTabWidget* MainWindow::dock() const
{
    // The console dock is itself the tab widget that holds the console, plotter and problems.
    return _console_dock;
}

QToolButton* MainWindow::files_button() const
{
    return _board_files->add_button();
}

QToolButton* MainWindow::problems_caption() const
{
    return _console_dock->problems_caption();
}

} // namespace tavelo
