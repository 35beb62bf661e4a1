#include "ui/main_window.h"

#include "base/i18n.h"
#include "core/cloud/cloud_account.h"
#include "core/settings/app_settings.h"
#include "ui/cloud_files.h"
#include "ui/code_editor.h"
#include "ui/demo_code.h"
#include "ui/device_file_tree.h"
#include "ui/dock_plotter.h"
#include "ui/find_bar.h"
#include "ui/icons.h"
#include "ui/problems_view.h"
#include "ui/repl_console.h"
#include "ui/storage_bar.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavelo {

const QString MainWindow::DEMO_CODE = QString::fromUtf8(DEMO_CODE_UTF8);

namespace {

constexpr const char* TIP_KEY_PROPERTY = "tip_key";
constexpr const char* HEAD_CAPTION_ACTIVE =
    "QToolButton{color:#e7ebf4; font-size:12px; font-weight:700; border:none; "
    "border-bottom:2px solid %1; padding:8px 0; background:transparent;}";
constexpr const char* HEAD_CAPTION_IDLE =
    "QToolButton{color:#7c8699; font-size:12px; font-weight:700; border:none; padding:8px 0; "
    "background:transparent;}";

} // namespace

MainWindow::MainWindow(AppSettings* settings, QWidget* parent) : MainWindow(settings, Options{}, parent) {}

MainWindow::MainWindow(AppSettings* settings, Options options, QWidget* parent)
    : QMainWindow(parent), _settings(settings)
{
    if (!_settings) {
        _own_settings = std::make_unique<AppSettings>();
        _settings = _own_settings.get();
    }
    _init(std::move(options));
}

MainWindow::~MainWindow()
{
    // A window destroyed without being closed (a test, an aborted start) still must not leave the
    // worker running against a freed window.
    if (_worker && _worker->isRunning()) {
        _worker->stop();
        _worker->wait(WORKER_STOP_WAIT_MS);
    }
}

void MainWindow::_init(Options options)
{
    set_language(_settings->language());
    _account = new CloudAccount(_settings, this);
    connect(_account, &CloudAccount::changed, this, &MainWindow::_on_account_changed);

    _ports = options.port_provider ? std::make_unique<PortManager>(*options.port_provider)
                                   : std::make_unique<PortManager>();
    _prompts = std::move(options.prompts);
    _setup_cloud_panel = std::move(options.setup_cloud_panel);
    _fill_default_prompts();
    _editor_text = DEMO_CODE;

    setWindowIcon(element_icon(64));

    _worker = new SerialWorker(options.worker, this);
    connect(_worker, &SerialWorker::connected, this, &MainWindow::_on_connected, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::disconnected, this, &MainWindow::_on_disconnected, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::console_output, this, &MainWindow::_on_console_output,
            Qt::QueuedConnection);
    connect(_worker, &SerialWorker::op_finished, this, &MainWindow::_on_op_finished, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::op_failed, this, &MainWindow::_on_op_failed, Qt::QueuedConnection);
    connect(_worker, &SerialWorker::error, this, &MainWindow::_on_error, Qt::QueuedConnection);
    _worker->start();

    _plot_timer = new QTimer(this);
    _plot_timer->setInterval(PLOT_INTERVAL_MS);
    connect(_plot_timer, &QTimer::timeout, this, &MainWindow::_refresh_plot);
    _ports_timer = new QTimer(this);
    _ports_timer->setInterval(PORTS_INTERVAL_MS);
    connect(_ports_timer, &QTimer::timeout, this, &MainWindow::_auto_refresh_ports);
    _ports_timer->start();

    _build_actions();

    auto* central = new QWidget(this);
    _root_layout = new QVBoxLayout(central);
    _root_layout->setContentsMargins(0, 0, 0, 0);
    _root_layout->setSpacing(0);
    _root_layout->addWidget(_build_toolbar());
    _body = new QWidget(central);
    _body_layout = new QVBoxLayout(_body);
    _body_layout->setContentsMargins(0, 0, 0, 0);
    _body_layout->setSpacing(0);
    _root_layout->addWidget(_body, 1);
    _root_layout->addWidget(_build_status_bar());
    setCentralWidget(central);

    _rebuild_body();
    _apply_theme_and_font();
    _refresh_ports();
    retranslate_ui();
    _update_actions();
    resize(INITIAL_WIDTH_PX, INITIAL_HEIGHT_PX);

    // The catalogue has no way to remove a listener, so the window registers a guarded one: a
    // language change after the window is gone finds nothing to do.
    QPointer<MainWindow> self(this);
    on_language_changed([self] {
        if (self) {
            self->_on_language_changed();
        }
    });

    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, &MainWindow::_auto_check_updates);
}

void MainWindow::_build_actions()
{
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
    act_stop = make(&MainWindow::_stop);
    act_deploy_main = new QAction(this);
    connect(act_deploy_main, &QAction::triggered, this, [this] { _deploy(QStringLiteral("main.py")); });
    act_deploy_boot = new QAction(this);
    connect(act_deploy_boot, &QAction::triggered, this, [this] { _deploy(QStringLiteral("boot.py")); });
    act_upload = make(&MainWindow::_upload_current);
    act_mkdir = make(&MainWindow::_mkdir);
    act_package = make(&MainWindow::_install_package);
    act_settings = make(&MainWindow::_open_settings);
    act_flash = make(&MainWindow::_open_flash_dialog);
    act_check_update = new QAction(this);
    connect(act_check_update, &QAction::triggered, this, [this] { _check_updates(true); });
    for (QAction* action : {act_open, act_save, act_run, act_stop}) {
        addAction(action);
    }
}

QToolButton* MainWindow::_icon_button(const QString& name, void (MainWindow::*slot)(), const QString& tip_key)
{
    auto* button = new QToolButton(this);
    button->setIcon(icon(name, QLatin1String(INK_2), 18));
    button->setIconSize(QSize(18, 18));
    connect(button, &QToolButton::clicked, this, slot);
    button->setToolTip(tavelo::tr(tip_key));
    button->setProperty(TIP_KEY_PROPERTY, tip_key);
    return button;
}

QFrame* MainWindow::_sep()
{
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(28);
    line->setStyleSheet(QStringLiteral("color:rgba(15,23,42,0.12);"));
    return line;
}

QWidget* MainWindow::_build_toolbar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("Toolbar"));
    bar->setFixedHeight(58);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(11);

    auto* logo = new QLabel(bar);
    logo->setFixedSize(30, 30);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(element_pixmap(QStringLiteral("Tv"), QString(), 30));
    layout->addWidget(logo);
    _brand_name = new QLabel(bar);
    _brand_name->setObjectName(QStringLiteral("BrandName"));
    layout->addWidget(_brand_name);
    layout->addWidget(_sep());

    _btn_open = _icon_button(QStringLiteral("open"), &MainWindow::_open_file, QStringLiteral("tip.open"));
    layout->addWidget(_btn_open);
    _btn_save = new QToolButton(bar);
    _btn_save->setIcon(icon(QStringLiteral("save"), QLatin1String(INK_2), 18));
    _btn_save->setIconSize(QSize(18, 18));
    _btn_save->setProperty(TIP_KEY_PROPERTY, QStringLiteral("tip.save"));
    connect(_btn_save, &QToolButton::clicked, this, [this] { _save_file(); });
    layout->addWidget(_btn_save);

    _gear = new QToolButton(bar);
    _gear->setIcon(icon(QStringLiteral("gear"), QLatin1String(INK_2), 18));
    _gear_menu = new QMenu(_gear);
    _gear->setMenu(_gear_menu);
    _gear->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(_gear);
    layout->addStretch(1);

    auto* pill = new QFrame(bar);
    pill->setObjectName(QStringLiteral("PortPill"));
    pill->setFixedHeight(38);
    auto* pill_layout = new QHBoxLayout(pill);
    pill_layout->setContentsMargins(11, 0, 8, 0);
    pill_layout->setSpacing(8);
    _port_dot = new QLabel(pill);
    _port_dot->setFixedSize(9, 9);
    _set_port_dot(false);
    port_combo = new QComboBox(pill);
    port_combo->setObjectName(QStringLiteral("PortValue"));
    port_combo->setMinimumWidth(180);
    pill_layout->addWidget(_port_dot);
    pill_layout->addWidget(port_combo);
    layout->addWidget(pill);

    btn_connect = new QPushButton(bar);
    btn_connect->setObjectName(QStringLiteral("Connect"));
    connect(btn_connect, &QPushButton::clicked, this, &MainWindow::_toggle_connect);
    layout->addWidget(btn_connect);
    btn_stop = new QPushButton(bar);
    btn_stop->setObjectName(QStringLiteral("Stop"));
    btn_stop->setIcon(icon(QStringLiteral("stop"), QStringLiteral("#ffffff"), 15));
    connect(btn_stop, &QPushButton::clicked, this, &MainWindow::_stop);
    layout->addWidget(btn_stop);
    btn_run = new QPushButton(bar);
    btn_run->setObjectName(QStringLiteral("Run"));
    btn_run->setIcon(icon(QStringLiteral("play"), QStringLiteral("#ffffff"), 15));
    connect(btn_run, &QPushButton::clicked, this, &MainWindow::_run);
    layout->addWidget(btn_run);
    btn_flash = new QPushButton(bar);
    btn_flash->setIcon(icon(QStringLiteral("flash"), QLatin1String(INK_2), 15));
    connect(btn_flash, &QPushButton::clicked, this, &MainWindow::_open_flash_dialog);
    layout->addWidget(btn_flash);
    layout->addWidget(_sep());

    btn_profile = new QToolButton(bar);
    btn_profile->setObjectName(QStringLiteral("Profile"));
    btn_profile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _profile_menu = new QMenu(btn_profile);
    btn_profile->setMenu(_profile_menu);
    connect(btn_profile, &QToolButton::clicked, this, &MainWindow::_on_profile_clicked);
    layout->addWidget(btn_profile);
    _render_profile();
    QTimer::singleShot(0, this, &MainWindow::_load_avatar);
    return bar;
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
    layout->addWidget(_sb_conn);
    layout->addWidget(_sb_baud);
    layout->addStretch(1);
    layout->addWidget(_sb_pos);
    layout->addWidget(_sb_enc);
    layout->addWidget(_sb_mpy);
    return _status_bar_widget;
}

void MainWindow::_rebuild_body()
{
    if (editor) {
        _editor_text = editor->toPlainText();
        _editor_modified = editor->document()->isModified();
    }
    if (_cloud_panel && _side_tabs) {
        // The cloud panel outlives the rebuild with its folder, its open dialogs and menus, and its
        // running operations; it re-reads its own texts.
        _side_tabs->removeTab(_side_tabs->indexOf(_cloud_panel));
        _cloud_panel->setParent(nullptr);
    }
    while (QLayoutItem* item = _body_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }

    editor = new CodeEditor(nullptr, QStringLiteral("dark"));
    editor->setPlainText(_editor_text);
    editor->document()->setModified(_editor_modified);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, &MainWindow::_update_cursor_status);
    connect(editor->document(), &QTextDocument::modificationChanged, this,
            [this](bool) { _update_editor_tab(); });
    // A zoom in the editor is the font size setting: saved, and the console follows.
    connect(editor, &CodeEditor::font_zoomed, this, [this](int points) {
        _settings->set_font_size(points);
        if (console) {
            console->set_font_size(points);
        }
    });
    _sb_pos->clear();

    console = new ReplConsole();
    SerialWorker* worker = _worker;
    connect(console, &ReplConsole::send_text, worker,
            [worker](const QString& text) { worker->send_console(text); });
    connect(console, &ReplConsole::interrupt, this, &MainWindow::_stop);
    connect(console, &ReplConsole::soft_reset, worker, [worker] { worker->soft_reset(); });

    file_tree = new DeviceFileTree();
    connect(file_tree, &DeviceFileTree::refresh_requested, this, &MainWindow::_refresh_device_files);
    connect(file_tree, &DeviceFileTree::download_requested, this, &MainWindow::_download_file);
    connect(file_tree, &DeviceFileTree::delete_requested, this, &MainWindow::_delete_file);
    connect(file_tree, &DeviceFileTree::open_requested, this, &MainWindow::_open_device_file);

    _storage = new StorageBar();

    if (!_cloud_panel) {
        _cloud_panel = _make_cloud_panel();
    }

    QWidget* side = _build_files_panel();
    QWidget* editor_area = _build_editor_area();
    QWidget* console_page = _build_console_panel();
    _plotter = new DockPlotter(_plot);
    QWidget* body = _assemble_dock(side, editor_area, console_page);
    connect(_plotter, &DockPlotter::pauseToggled, this, &MainWindow::_set_plot_paused);
    connect(_plotter, &DockPlotter::exportRequested, this, &MainWindow::_export_csv);
    connect(_plotter, &DockPlotter::clearRequested, this, [this] {
        _plot.clear();
        _refresh_plot();
    });
    _plotter->set_paused(_plot_paused);

    _body_layout->addWidget(body);
    editor->set_font_size(_settings->font_size());
    console->set_font_size(_settings->font_size());
    _update_editor_tab();
    if (!_last_traceback.isEmpty()) {
        _show_traceback(_last_traceback, _last_traceback_from_run);
    }
    _refresh_plot();
}

QWidget* MainWindow::_build_files_panel()
{
    _side_tabs = new QTabWidget();
    _side_tabs->setObjectName(QStringLiteral("SidePanel"));
    _side_tabs->setDocumentMode(true);
    _side_tabs->setFixedWidth(268);

    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("FilesPanel"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* head = new QHBoxLayout();
    head->setContentsMargins(14, 13, 10, 8);
    _files_title = new QLabel(tavelo::tr(QStringLiteral("panel.device_files")), page);
    _files_title->setObjectName(QStringLiteral("FilesTitle"));
    head->addWidget(_files_title);
    head->addStretch(1);
    const QString flat = QStringLiteral("QToolButton{border:none;background:transparent;}");
    _files_btn = new QToolButton(page);
    _files_btn->setIcon(icon(QStringLiteral("plus"), QLatin1String(INK_3), 16));
    _files_btn->setStyleSheet(flat);
    _files_btn->setToolTip(tavelo::tr(QStringLiteral("panel.file_actions")));
    auto* add_menu = new QMenu(_files_btn);
    add_menu->addAction(act_deploy_main);
    add_menu->addAction(act_deploy_boot);
    add_menu->addSeparator();
    add_menu->addAction(act_upload);
    add_menu->addAction(act_mkdir);
    _files_btn->setMenu(add_menu);
    _files_btn->setPopupMode(QToolButton::InstantPopup);
    head->addWidget(_files_btn);
    auto* refresh = new QToolButton(page);
    refresh->setIcon(icon(QStringLiteral("refresh"), QLatin1String(INK_3), 15));
    refresh->setStyleSheet(flat);
    connect(refresh, &QToolButton::clicked, this, &MainWindow::_refresh_device_files);
    head->addWidget(refresh);
    layout->addLayout(head);
    file_tree->setParent(page);
    layout->addWidget(file_tree, 1);
    layout->addWidget(_storage);

    _side_tabs->addTab(page, tavelo::tr(QStringLiteral("tab.board_files")));
    _side_tabs->addTab(_cloud_panel, tavelo::tr(QStringLiteral("tab.cloud")));
    _side_tabs->setCurrentIndex(0);
    return _side_tabs;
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
    _editor_tab->setStyleSheet(QStringLiteral("color:#e7ebf4; background:%1; border-radius:8px 8px 0 0; "
                                              "padding:6px 8px; font-size:13px; font-weight:600;")
                                   .arg(QLatin1String(ED_BG)));
    strip_layout->addWidget(_editor_tab);
    strip_layout->addStretch(1);
    layout->addWidget(strip);
    editor->setParent(area);
    layout->addWidget(editor, 1);
    layout->addWidget(new FindBar(editor, area));
    return area;
}

QWidget* MainWindow::_build_console_panel()
{
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* head = new QWidget(page);
    head->setObjectName(QStringLiteral("PanelHead"));
    head->setFixedHeight(34);
    auto* head_layout = new QHBoxLayout(head);
    head_layout->setContentsMargins(12, 0, 12, 0);
    head_layout->setSpacing(14);
    _con_tab = new QToolButton(head);
    _con_tab->setText(tavelo::tr(QStringLiteral("tab.console")));
    connect(_con_tab, &QToolButton::clicked, this, [this] { _show_console_page(false); });
    _problems_caption = new QToolButton(head);
    _problems_caption->setText(tavelo::tr(QStringLiteral("tab.problems")));
    connect(_problems_caption, &QToolButton::clicked, this, [this] { _show_console_page(true); });
    head_layout->addWidget(_con_tab);
    head_layout->addWidget(_problems_caption);
    head_layout->addStretch(1);
    auto* clear = new QToolButton(head);
    clear->setText(tavelo::tr(QStringLiteral("btn.clear")));
    clear->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;color:#7c8699;}"));
    ReplConsole* view = console;
    connect(clear, &QToolButton::clicked, view, [view] { view->clear_console(); });
    head_layout->addWidget(clear);
    layout->addWidget(head);

    _console_stack = new QStackedWidget(page);
    console->setParent(_console_stack);
    _console_stack->addWidget(console);
    _problems = new ProblemsView(_console_stack);
    _console_stack->addWidget(_problems);
    connect(_problems, &ProblemsView::line_activated, this, &MainWindow::_on_problem_activated);
    connect(_problems, &ProblemsView::count_changed, this, [this](int count) {
        _problems_caption->setText(
            count > 0 ? tavelo::tr(QStringLiteral("tab.problems_count"), {{QStringLiteral("count"), count}})
                      : tavelo::tr(QStringLiteral("tab.problems")));
        emit problems_changed(count);
    });
    layout->addWidget(_console_stack, 1);
    _show_console_page(false);
    return page;
}

void MainWindow::_show_console_page(bool problems)
{
    _console_stack->setCurrentIndex(problems ? 1 : 0);
    _con_tab->setStyleSheet(problems ? QString::fromLatin1(HEAD_CAPTION_IDLE)
                                     : QString::fromLatin1(HEAD_CAPTION_ACTIVE).arg(QLatin1String(BRAND_2)));
    _problems_caption->setStyleSheet(
        problems ? QString::fromLatin1(HEAD_CAPTION_ACTIVE).arg(QLatin1String(BRAND_2))
                 : QString::fromLatin1(HEAD_CAPTION_IDLE));
}

QWidget* MainWindow::_assemble_dock(QWidget* side, QWidget* editor_area, QWidget* console_page)
{
    _dock = new QTabWidget();
    _dock->setDocumentMode(true);
    _dock->setFixedHeight(248);
    _dock->addTab(console_page, icon(QStringLiteral("term"), QLatin1String(INK_3), 14),
                  tavelo::tr(QStringLiteral("tab.console")));
    _dock->addTab(_plotter, icon(QStringLiteral("chart"), QLatin1String(INK_3), 14),
                  tavelo::tr(QStringLiteral("tab.chart")));
    _dock->setCurrentIndex(1);

    auto* centre = new QWidget();
    auto* layout = new QVBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(editor_area, 1);
    auto* line = new QFrame(centre);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#0c0f16;"));
    layout->addWidget(line);
    layout->addWidget(_dock);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(side);
    splitter->addWidget(centre);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({210, 1020});
    return splitter;
}

void MainWindow::_apply_theme_and_font()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        apply_theme(app, _settings->theme());
    }
    if (editor) {
        editor->set_font_size(_settings->font_size());
    }
    if (console) {
        console->set_font_size(_settings->font_size());
    }
}

void MainWindow::_set_port_dot(bool connected)
{
    _port_dot->setStyleSheet(
        QStringLiteral("background:%1; border-radius:4px;").arg(QLatin1String(connected ? OK : INK_3)));
}

void MainWindow::_reapply_qss()
{
    btn_connect->style()->unpolish(btn_connect);
    btn_connect->style()->polish(btn_connect);
    btn_connect->update();
}

void MainWindow::_update_cursor_status()
{
    if (!editor) {
        return;
    }
    const QTextCursor cursor = editor->textCursor();
    _sb_pos->setText(tavelo::tr(QStringLiteral("status.line_col"),
                                {{QStringLiteral("line"), cursor.blockNumber() + 1},
                                 {QStringLiteral("col"), cursor.positionInBlock() + 1}}));
}

bool MainWindow::plot_timer_active() const
{
    return _plot_timer->isActive();
}

void MainWindow::retranslate_ui()
{
    _update_title();
    _brand_name->setText(tavelo::tr(QStringLiteral("brand.name")));
    btn_connect->setText(
        tavelo::tr(_connected ? QStringLiteral("action.disconnect") : QStringLiteral("action.connect")));
    btn_stop->setText(tavelo::tr(QStringLiteral("action.stop")));
    btn_run->setText(tavelo::tr(QStringLiteral("action.run")));
    if (btn_flash) {
        btn_flash->setText(tavelo::tr(QStringLiteral("action.flash")));
    }
    _gear->setToolTip(tavelo::tr(QStringLiteral("tip.settings")));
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
    };
    for (const auto& [action, key] : actions) {
        action->setText(tavelo::tr(QString::fromLatin1(key)));
    }
    _rebuild_gear_menu();
    _sb_enc->setText(tavelo::tr(QStringLiteral("status.encoding")));
    _sb_mpy->setText(_board_version.isEmpty() ? tavelo::tr(QStringLiteral("status.mpy"))
                                              : QStringLiteral("MicroPython %1").arg(_board_version));
    _update_status_connection();
    for (QToolButton* button : {_btn_open, _btn_save}) {
        button->setToolTip(tavelo::tr(button->property(TIP_KEY_PROPERTY).toString()));
    }
    _render_profile();
}

void MainWindow::_on_language_changed()
{
    retranslate_ui();
    _plot_timer->stop();
    _rebuild_body();
    _update_actions();
    if (_connected && !_plot_paused) {
        _plot_timer->start();
    }
}

} // namespace tavelo
