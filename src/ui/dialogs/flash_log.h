#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QProgressBar;

namespace tavelo {

// The flash dialog's log: its own lines and the flashing tool's, the tool's worded in the interface's
// language (core/firmware/tool_line.h), with a bar for the progress the tool reports instead of a
// line per percent. A check box shows the tool's own lines as they came instead, for a technical log.
// The view always follows the newest line: the outcome of the step under way is what counts.
class FlashLog : public QWidget
{
public:
    // Lines kept, in the view and for re-showing the log in the other form; the oldest go first.
    static constexpr int MAX_LINES = 20000;

    explicit FlashLog(QWidget* parent = nullptr);

    // A line of the dialog's own, the same in both forms.
    void add_line(const QString& text);
    // A line the flashing tool printed.
    void add_tool_line(const QString& line);

    // The bar: shown busy (no known end), at a percentage, or hidden.
    void show_busy();
    void show_percent(int percent);
    void hide_progress();

private:
    struct Entry
    {
        QString worded;
        QString raw;
        bool worded_shown = true; // false: only in the tool's own form (the bar shows progress)
    };

    void _append(const Entry& entry);
    void _render();
    // The entry's text in the form shown, or null when that form leaves it out.
    const QString* _shown(const Entry& entry) const;
    void _follow();

    QPlainTextEdit* _view = nullptr;
    QProgressBar* _progress = nullptr;
    QCheckBox* _raw = nullptr;
    QList<Entry> _entries;
};

} // namespace tavelo
