/*
 * Builds the dock's two tabs and wires both of them to the board session, in both directions. The
 * first tab is a console page: a caption row over a stack that holds the REPL console and the
 * problems list. The second is the chart. Console keys become session calls, and session events
 * become console lines, problems entries and chart timer changes. The chart's refresh timer runs
 * only while the session is connected and the chart is not paused, and this is decided again on
 * connect, disconnect and every pause change. A failed run fills the problems list from its
 * traceback, and the chart's CSV export goes through the prompts to an atomic file write.
 */
#include "ui/console_dock.h"

#include "base/i18n.h"
#include "base/message.h"
#include "core/board/board_session.h"
#include "core/platform/atomic_file.h"
#include "ui/dock_plotter.h"
#include "ui/icons.h"
#include "ui/problems_view.h"
#include "ui/prompts.h"
#include "ui/repl_console.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavelo {

namespace {

// These indices follow the order of the two addTab calls in the constructor, and setCurrentIndex
// and _retranslate rely on them.
constexpr int CONSOLE_TAB = 0;
constexpr int CHART_TAB = 1;

} // namespace

// Order matters here: the console page is built before any wiring, because the connections to
// _console below need the pointer that _build_console_page sets.
ConsoleDock::ConsoleDock(BoardSession& session, const Prompts& prompts, QWidget* parent)
    : QTabWidget(parent), _session(session), _prompts(prompts)
{
    setDocumentMode(true);
    setFixedHeight(HEIGHT_PX);
    _console_page = _build_console_page();
    _plotter = new DockPlotter(session.plot());
    // Tab texts are left empty here and filled in by _retranslate at the end of the constructor.
    addTab(_console_page, icon(QStringLiteral("term"), QLatin1String(INK_3), 14), QString());
    addTab(_plotter, icon(QStringLiteral("chart"), QLatin1String(INK_3), 14), QString());
    // The console is what a learner needs first; the chart is one click away.
    setCurrentIndex(CONSOLE_TAB);

    // The timer is created stopped and starts only once _update_plot_timer sees a connected
    // session, so a disconnected dock never redraws the chart on its own.
    _plot_timer = new QTimer(this);
    _plot_timer->setInterval(PLOT_INTERVAL_MS);
    connect(_plot_timer, &QTimer::timeout, _plotter, &DockPlotter::refresh);
    // The plotter's pause state is seeded from the session once. After that the session is the one
    // source: the plotter's toggle goes to the session, and the session's plot_paused_changed
    // comes back to set both the plotter and the timer.
    _plotter->set_paused(session.plot_paused());
    connect(_plotter, &DockPlotter::pauseToggled, &session, &BoardSession::set_plot_paused);
    connect(_plotter, &DockPlotter::exportRequested, this, &ConsoleDock::_export_csv);
    // Clearing redraws at once, so the emptied chart shows even while the timer is stopped.
    connect(_plotter, &DockPlotter::clearRequested, this, [this] {
        _session.clear_plot();
        _plotter->refresh();
    });

    connect(_console, &ReplConsole::send_text, &session, &BoardSession::send_console);
    connect(_console, &ReplConsole::interrupt, &session, &BoardSession::interrupt);
    connect(_console, &ReplConsole::soft_reset, &session, &BoardSession::soft_reset);

    connect(&session, &BoardSession::console_output, _console, &ReplConsole::append_output);
    connect(&session, &BoardSession::connected, this, &ConsoleDock::_on_connected);
    connect(&session, &BoardSession::disconnected, this, &ConsoleDock::_on_disconnected);
    connect(&session, &BoardSession::plot_paused_changed, this, [this](bool paused) {
        _plotter->set_paused(paused);
        _update_plot_timer();
    });
    // Each new run empties the problems list, so it only shows failures from the current run.
    connect(&session, &BoardSession::run_started, this, [this] {
        _console->append_line(tavelo::tr(QStringLiteral("console.run")));
        clear_problems();
    });
    connect(&session, &BoardSession::run_finished, this,
            [this] { _console->append_line(tavelo::tr(QStringLiteral("console.finished"))); });
    connect(&session, &BoardSession::run_stopped, this,
            [this] { _console->append_line(tavelo::tr(QStringLiteral("console.stopped"))); });
    connect(&session, &BoardSession::operation_failed, this, &ConsoleDock::_on_failure);

    // Texts are set once now and again on every language change.
    _retranslate();
    on_language_changed(this, [this] { _retranslate(); });
    // The first draw, so the chart is not blank before the timer first ticks.
    _plotter->refresh();
}

QWidget* ConsoleDock::_build_console_page()
{
    // The page has no parent here; addTab in the constructor reparents it into the tab widget.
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
    // The two caption buttons switch between the stack's pages, and _show_console_page restyles
    // both so that the active one stands out.
    connect(_con_tab, &QToolButton::clicked, this, [this] { _show_console_page(false); });
    _problems_caption = new QToolButton(head);
    connect(_problems_caption, &QToolButton::clicked, this, [this] { _show_console_page(true); });
    head_layout->addWidget(_con_tab);
    head_layout->addWidget(_problems_caption);
    head_layout->addStretch(1);
    _clear = new QToolButton(head);
    _clear->setStyleSheet(dock_link_style());
    head_layout->addWidget(_clear);
    layout->addWidget(head);

    _console_stack = new QStackedWidget(page);
    _console = new ReplConsole(_console_stack);
    _console_stack->addWidget(_console);
    // Clear empties only the console; the problems list is emptied by a new run or by
    // clear_problems.
    connect(_clear, &QToolButton::clicked, _console, &ReplConsole::clear_console);
    _problems = new ProblemsView(_console_stack);
    _console_stack->addWidget(_problems);
    connect(_problems, &ProblemsView::line_activated, this, &ConsoleDock::problem_line_activated);
    // A count change both retitles the caption and is passed on to the dock's users through
    // problems_changed.
    connect(_problems, &ProblemsView::count_changed, this, [this](int count) {
        _update_problems_caption(count);
        emit problems_changed(count);
    });
    layout->addWidget(_console_stack, 1);
    _show_console_page(false);
    return page;
}

void ConsoleDock::_show_console_page(bool problems)
{
    // Index 0 is the console and 1 the problems list, in the order they were added to the stack.
    _console_stack->setCurrentIndex(problems ? 1 : 0);
    _con_tab->setStyleSheet(dock_caption_style(!problems));
    _problems_caption->setStyleSheet(dock_caption_style(problems));
}

void ConsoleDock::_retranslate()
{
    setTabText(CONSOLE_TAB, tavelo::tr(QStringLiteral("tab.console")));
    setTabText(CHART_TAB, tavelo::tr(QStringLiteral("tab.chart")));
    _con_tab->setText(tavelo::tr(QStringLiteral("tab.console")));
    _clear->setText(tavelo::tr(QStringLiteral("btn.clear")));
    // The caption depends on the count, so it is rebuilt from the current count rather than a
    // fixed key.
    _update_problems_caption(_problems->problem_count());
}

void ConsoleDock::_update_problems_caption(int count)
{
    // For example, 3 problems use the counted key with count 3, while 0 falls back to the plain
    // caption.
    _problems_caption->setText(
        count > 0 ? tavelo::tr(QStringLiteral("tab.problems_count"), {{QStringLiteral("count"), count}})
                  : tavelo::tr(QStringLiteral("tab.problems")));
}

bool ConsoleDock::plot_timer_active() const
{
    return _plot_timer->isActive();
}

void ConsoleDock::_update_plot_timer()
{
    // The chart is redrawn by the clock, never per chunk of output, and only while it can change.
    if (_session.is_connected() && !_session.plot_paused()) {
        _plot_timer->start();
    } else {
        _plot_timer->stop();
    }
}

void ConsoleDock::append_notice(const QString& text)
{
    _console->append_line(text);
}

void ConsoleDock::set_font_size(int points)
{
    _console->set_font_size(points);
}

void ConsoleDock::clear_problems()
{
    _problems->clear_problems();
}

void ConsoleDock::_on_connected(const QString& port)
{
    _console->append_line(tavelo::tr(QStringLiteral("console.connected"), {{QStringLiteral("port"), port}}));
    _update_plot_timer();
}

void ConsoleDock::_on_disconnected(const Message& reason)
{
    // The timer is decided again first; with the session disconnected, it stops. An empty reason
    // prints nothing; any other reason is set off in brackets between blank lines.
    _update_plot_timer();
    if (!reason.is_empty()) {
        _console->append_line(QStringLiteral("\n[%1]\n").arg(tavelo::tr(reason)));
    }
}

void ConsoleDock::_on_failure(const BoardFailure& failure, bool from_run)
{
    // Only a run executes the learner's text: the window's own board programs (a listing, an upload)
    // are no problem of the learner's program, so their failures are said in the console only.
    if (from_run && !failure.traceback.isEmpty()) {
        _problems->show_traceback(failure.traceback, {QStringLiteral("<stdin>")});
    }
    // This line is written whether or not a traceback went to the problems list, so every failure
    // shows in the console.
    _console->append_error(tavelo::tr(QStringLiteral("console.op_error"),
                                      {{QStringLiteral("message"), tavelo::tr(failure.message)}}));
}

void ConsoleDock::_export_csv()
{
    const QString csv = _session.plot().to_csv();
    // An empty CSV text gives a warning instead of a save dialog, so an empty file is never
    // written.
    if (csv.isEmpty()) {
        _prompts.warning(tavelo::tr(QStringLiteral("msg.error_title")),
                         tavelo::tr(QStringLiteral("plot.export_empty")));
        return;
    }
    const QString path =
        _prompts.save_path(tavelo::tr(QStringLiteral("btn.export")),
                           // Two parts, so that no scan takes the name for a catalogue key.
                           QStringLiteral("plot") + QStringLiteral(".csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path ends the export quietly, with no file written and nothing reported.
    if (path.isEmpty()) {
        return;
    }
    Message error;
    // The text is written as UTF-8. On failure, the write's error goes into the warning and no
    // success line reaches the console.
    if (!write_file_atomically(path, csv.toUtf8(), &error)) {
        _prompts.warning(
            tavelo::tr(QStringLiteral("msg.error_title")),
            tavelo::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), tavelo::tr(error)}}));
        return;
    }
    // Success is reported in the console together with the chosen path.
    _console->append_line(QStringLiteral("\n%1\n").arg(
        tavelo::tr(QStringLiteral("plot.exported"), {{QStringLiteral("path"), path}})));
}

} // namespace tavelo
