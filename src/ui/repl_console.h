#pragma once

#include <QString>
#include <QWidget>

class QKeyEvent;
class QPlainTextEdit;
class QTimer;

namespace tavelo {

// Terminal of the board's interactive prompt. Keys go to the board as text (there is no local line
// editing and no local echo); what the board prints comes back through append_output.
//
// A board may print megabytes per second, far more lines than a text view can lay out one append at a
// time. Output that arrives in a burst is therefore gathered and written into the view at most once
// per FLUSH_INTERVAL_MS; the first output after a quiet spell (an echoed key, a prompt) is written at
// once.
//
// The text view is a private child rather than the base class: its own paragraph append, clear and
// text would skip the gathered output (a marker written before output that came earlier, output
// coming back after a clear), and a base class's non-virtual operations stay reachable through a base
// pointer or a connection. Callers use the operations below; view() is read-only.
class ReplConsole : public QWidget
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
    // Output gathered but not yet shown may run this many lines before its oldest lines are dropped
    // unshown (they would scroll out of the view anyway). The slack beyond MAX_LINES makes that cut, a
    // scan and a move of the whole buffer, happen once per many pieces rather than on every one.
    static constexpr int MAX_GATHERED_LINES = MAX_LINES + MAX_LINES / 4;
    // Bound on the gathered characters that follows: every gathered line holds at most MAX_LINE_CHARS
    // characters (one more where a surrogate pair straddles the break) and its line feed, and the last
    // one may still be open.
    static constexpr qsizetype MAX_GATHERED_CHARS = qsizetype(MAX_GATHERED_LINES + 1) * (MAX_LINE_CHARS + 2);
    static constexpr int DEFAULT_FONT_POINTS = 12;
    // Gathered output is written into the view at most this often during a burst.
    static constexpr int FLUSH_INTERVAL_MS = 25;
    // Lines written into the view by one flush, so that no flush blocks the window for long; the rest
    // waits for the next flush.
    static constexpr int FLUSH_MAX_LINES = 1000;

    explicit ReplConsole(QWidget* parent = nullptr);

    // Keeps the font family and sets its point size.
    void set_font_size(int points);
    // Board output: appended at the very end, continuing the last line; CR LF and lone CR are dropped
    // to line feeds. Gathered during a burst (see above).
    void append_output(const QString& text);
    // A paragraph of the window's own (a marker, a notice), after all output received so far.
    void append_line(const QString& text);
    // Like append_line, in the error colour: a failure the learner should not miss.
    void append_error(const QString& text);
    // Empties the view and drops the output gathered but not yet shown, so nothing of it comes back.
    void clear_console();
    // All text, the gathered output included.
    QString console_text();
    // Writes all gathered output into the view now.
    void flush_output();

    // Output received but not yet written into the view: lines (line feeds) and characters. Bounded by
    // MAX_GATHERED_LINES and MAX_GATHERED_CHARS however fast the board prints.
    int gathered_lines() const { return _pending_lines; }
    qsizetype gathered_chars() const { return _pending.size(); }

    // The text view, for reading what it shows (document, cursor, scroll bar). Changing its text goes
    // through the operations above only.
    const QPlainTextEdit* view() const;

signals:
    void send_text(const QString& text);
    void interrupt();
    void soft_reset();

protected:
    // Keys that reach the console itself rather than its view (the view is its focus proxy) are
    // treated the same way.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab belongs to the board (its prompt completes names), not to the focus chain.
    bool focusNextPrevChild(bool next) override;

private:
    class View;
    friend class View;

    // Handles a key for the board; returns whether it was consumed.
    bool _handle_key(QKeyEvent* event);
    void _gather(const QString& text);
    void _flush_some();
    void _write_to_view(const QString& text);
    void _trim_scrollback();
    void _scroll_to_end();
    void _on_flush_timer();

    View* _view = nullptr;
    // Normalised output not yet in the view; bounded as described at MAX_GATHERED_LINES.
    QString _pending;
    int _pending_lines = 0;
    // Characters on the last line, counting the gathered output that continues it.
    qsizetype _tail_chars = 0;
    QTimer* _flush_timer = nullptr;
};

} // namespace tavelo
