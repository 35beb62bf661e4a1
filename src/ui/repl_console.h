#pragma once

#include <QPlainTextEdit>
#include <QTimer>

class QKeyEvent;

namespace tavelo {

// Terminal of the board's interactive prompt. Keys go to the board as text (there is no local line
// editing and no local echo); what the board prints comes back through append_output.
//
// A board may print megabytes per second, far more lines than a text view can lay out one append at a
// time. Output that arrives in a burst is therefore gathered and written into the view at most once
// per FLUSH_INTERVAL_MS; the first output after a quiet spell (an echoed key, a prompt) is written at
// once. Use the overrides below (appendPlainText, clear, toPlainText) through a ReplConsole pointer so
// that gathered output keeps its place before the window's own notices.
class ReplConsole : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Lines kept in the view. A board that prints for hours must not exhaust memory or slow the window,
    // so the oldest lines are dropped beyond this.
    static constexpr int MAX_LINES = 10000;
    // Longest line kept as one line. A board printing without line feeds (dots while waiting for Wi-Fi,
    // a progress bar redrawn with a carriage return) would otherwise grow one line without end, which the
    // line bound cannot catch and which the view would lay out again on every append.
    static constexpr int MAX_LINE_CHARS = 2048;
    static constexpr int DEFAULT_FONT_POINTS = 12;
    // Gathered output is written into the view at most this often during a burst.
    static constexpr int FLUSH_INTERVAL_MS = 25;
    // Lines written into the view by one flush, so that no flush blocks the window for long; the rest
    // waits for the next flush.
    static constexpr int FLUSH_MAX_LINES = 1000;

    explicit ReplConsole(QWidget* parent = nullptr);

    void set_font_size(int points);
    void append_output(const QString& text);
    // Writes all gathered output into the view now.
    void flush_output();

    // The view's own paragraph append, clear and text, taking gathered output into account.
    void appendPlainText(const QString& text);
    void clear();
    QString toPlainText();
    void append_line(const QString& text) { appendPlainText(text); }
    void clear_console() { clear(); }
    QString console_text() { return toPlainText(); }

signals:
    void send_text(const QString& text);
    void interrupt();
    void soft_reset();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab belongs to the board (its prompt completes names), not to the focus chain.
    bool focusNextPrevChild(bool next) override;

private:
    void _gather(const QString& text);
    void _flush_some();
    void _write_to_view(const QString& text);
    void _trim_scrollback();
    void _on_flush_timer();

    // Normalised output not yet in the view; at most about MAX_LINES lines, since older ones would
    // scroll out of the view anyway.
    QString _pending;
    int _pending_lines = 0;
    // Characters on the last line, counting the gathered output that continues it.
    qsizetype _tail_chars = 0;
    QTimer* _flush_timer = nullptr;
};

} // namespace tavelo
