#pragma once

#include <QTabWidget>

class QStackedWidget;
class QTimer;
class QToolButton;

namespace tavelo {

class BoardSession;
class DockPlotter;
class ProblemsView;
class ReplConsole;
struct BoardFailure;
struct Message;
struct Prompts;

// The dark dock under the editor: the console with its problems list, and the live chart. It owns
// what the learner reads of the board: the console's text, the problems of the last failure, the
// chart's refresh timer; the session owns the data. Every board event it shows comes from the
// session; console keys go straight back to it.
class ConsoleDock : public QTabWidget
{
    Q_OBJECT

public:
    static constexpr int PLOT_INTERVAL_MS = 120;
    static constexpr int HEIGHT_PX = 248;

    ConsoleDock(BoardSession& session, const Prompts& prompts, QWidget* parent = nullptr);

    ReplConsole* console() const { return _console; }
    ProblemsView* problems() const { return _problems; }
    DockPlotter* plotter() const { return _plotter; }
    QToolButton* problems_caption() const { return _problems_caption; }
    bool plot_timer_active() const;

    // A notice of the application's own (not the board's) on a line of its own.
    void append_notice(const QString& text);
    void set_font_size(int points);
    // Clears the problems list (a new run starts clean).
    void clear_problems();

signals:
    // A frame of the editor's program was activated in the problems list.
    void problem_line_activated(int line);
    // The problems list changed its count (0 when it was cleared).
    void problems_changed(int count);

private:
    QWidget* _build_console_page();
    void _show_console_page(bool problems);
    void _retranslate();
    void _update_problems_caption(int count);
    void _update_plot_timer();
    void _export_csv();

    void _on_connected(const QString& port);
    void _on_disconnected(const Message& reason);
    void _on_failure(const BoardFailure& failure, bool from_run);

    BoardSession& _session;
    const Prompts& _prompts;
    QWidget* _console_page = nullptr;
    ReplConsole* _console = nullptr;
    ProblemsView* _problems = nullptr;
    QStackedWidget* _console_stack = nullptr;
    QToolButton* _con_tab = nullptr;
    QToolButton* _problems_caption = nullptr;
    QToolButton* _clear = nullptr;
    DockPlotter* _plotter = nullptr;
    QTimer* _plot_timer = nullptr;
};

} // namespace tavelo
