/*
 * Fills the problems list from a board traceback. It shows a bold headline with the error line,
 * then one entry per frame, innermost first. Each entry is tagged with its line and whether it
 * belongs to the learner's program, and only tagged entries emit line_activated when activated.
 * The traceback and file names are kept so that a language change can rebuild the same entries in
 * the new wording. count_changed reports the count after every traceback shown, and after a clear
 * that changes it.
 */
#include "ui/problems_view.h"

#include "base/i18n.h"
#include "core/board/micropython_error.h"
#include "ui/theme.h"

#include <QFont>

namespace tavelo {

ProblemsView::ProblemsView(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("ProblemsList"));
    setStyleSheet(problems_view_style());
    // One click or Enter: a learner does not double-click a list of errors.
    connect(this, &QListWidget::itemActivated, this, &ProblemsView::_on_activated);
    connect(this, &QListWidget::itemClicked, this, &ProblemsView::_on_activated);
    // _count is still 0 here, so this shows the placeholder without emitting count_changed.
    clear_problems();
    on_language_changed(this, [this] { _retranslate(); });
}

void ProblemsView::_retranslate()
{
    // The rebuild clears the list, so the selected row is remembered and restored; a row of -1
    // leaves nothing selected.
    const int row = currentRow();
    // A count of zero means the placeholder is showing. Otherwise the stored traceback is shown
    // again, which emits count_changed with the same count.
    if (_count == 0) {
        clear_problems();
    } else {
        show_traceback(_traceback, _program_files);
    }
    setCurrentRow(row);
}

void ProblemsView::show_traceback(const QString& traceback, const QStringList& program_files)
{
    _traceback = traceback;
    _program_files = program_files;
    clear();
    const QList<TracebackFrame> frames = parse_traceback(traceback);
    const QString error_line = MicroPythonError::error_line(traceback);
    if (!error_line.isEmpty()) {
        auto* head = new QListWidgetItem(error_line, this);
        QFont bold = head->font();
        bold.setBold(true);
        head->setFont(bold);
        head->setForeground(QColor(QLatin1String(PROBLEM_HEADLINE)));
        // The headline leads to the innermost line of the learner's program: where it went wrong.
        for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
            // The headline gets a line target only if some frame lies in the program; otherwise
            // IN_PROGRAM_ROLE stays unset, reads false, and activating it does nothing.
            if (program_files.contains(it->file)) {
                head->setData(LINE_ROLE, it->line);
                head->setData(IN_PROGRAM_ROLE, true);
                head->setToolTip(tavelo::tr(QStringLiteral("problems.go_to_line")));
                break;
            }
        }
    }
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
        const bool in_program = program_files.contains(it->file);
        // A frame without a function name is shown as "?".
        const QString function = it->function.isEmpty() ? QStringLiteral("?") : it->function;
        auto* item = new QListWidgetItem(
            tavelo::tr(QStringLiteral("problems.frame"), {{QStringLiteral("file"), it->file},
                                                          {QStringLiteral("line"), it->line},
                                                          {QStringLiteral("function"), function}}),
            this);
        item->setData(LINE_ROLE, it->line);
        item->setData(IN_PROGRAM_ROLE, in_program);
        if (in_program) {
            item->setToolTip(tavelo::tr(QStringLiteral("problems.go_to_line")));
        } else {
            item->setForeground(QColor(QLatin1String(PROBLEM_OTHER_FRAME)));
        }
    }
    _count = static_cast<int>(frames.size());
    // Nothing was recognised in the traceback, so the placeholder is shown rather than an empty
    // list.
    if (_count == 0 && error_line.isEmpty()) {
        clear_problems();
        return;
    }
    // An error without frames (a board operation refused) still is one problem.
    if (_count == 0) {
        _count = 1;
    }
    emit count_changed(_count);
}

void ProblemsView::clear_problems()
{
    clear();
    auto* none = new QListWidgetItem(tavelo::tr(QStringLiteral("problems.none")), this);
    // With no flags the placeholder can be neither selected nor activated.
    none->setFlags(Qt::NoItemFlags);
    const bool changed = _count != 0;
    _count = 0;
    if (changed) {
        emit count_changed(0);
    }
}

void ProblemsView::_on_activated(QListWidgetItem* item)
{
    // The placeholder and frames outside the program carry no true IN_PROGRAM_ROLE, so they emit
    // nothing.
    if (item && item->data(IN_PROGRAM_ROLE).toBool()) {
        emit line_activated(item->data(LINE_ROLE).toInt());
    }
}

} // namespace tavelo
