#pragma once

#include "core/files/traceback_frames.h"

#include <QListWidget>

namespace tavelo {

// The dock's list of what went wrong in the last run or board operation: the error line, then the
// traceback's frames with the innermost (where the error happened) first. A frame of the program in
// the editor can be activated to jump to its line.
class ProblemsView : public QListWidget
{
    Q_OBJECT

public:
    static constexpr int LINE_ROLE = Qt::UserRole;
    static constexpr int IN_PROGRAM_ROLE = Qt::UserRole + 1;

    explicit ProblemsView(QWidget* parent = nullptr);

    // Shows the problems of a board traceback; program_files are the file names the board gives the
    // editor's program ("<stdin>" for a run, the file's name once stored on the board).
    void show_traceback(const QString& traceback, const QStringList& program_files);
    void clear_problems();
    // Frames listed (the error line is not counted).
    int problem_count() const { return _count; }

signals:
    void line_activated(int line);
    void count_changed(int count);

private:
    void _on_activated(QListWidgetItem* item);
    void _retranslate();

    int _count = 0;
    // What is shown, so that a language change can word it again.
    QString _traceback;
    QStringList _program_files;
};

} // namespace tavelo
