#include "ui/code_edits.h"

#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace tavelo::code_edits {

namespace {

const QString COMMENT_MARK = QStringLiteral("# ");

// One change in one line: text inserted at a column, or characters removed from it.
struct LineEdit
{
    int block = 0;
    int column = 0;
    int removed = 0;
    QString inserted;
};

// A cursor end by line and column, so that it can be put back where it belongs once the lines changed.
struct Spot
{
    int block = 0;
    int column = 0;
};

// The lines a selection touches, by block number.
struct Lines
{
    int first = 0;
    int last = 0;
};

Spot spot_of(const QTextDocument* doc, int position)
{
    const QTextBlock block = doc->findBlock(position);
    return {block.blockNumber(), position - block.position()};
}

Lines touched_lines(const QTextCursor& cursor)
{
    const QTextDocument* doc = cursor.document();
    const QTextBlock end_block = doc->findBlock(cursor.selectionEnd());
    Lines lines{doc->findBlock(cursor.selectionStart()).blockNumber(), end_block.blockNumber()};
    if (lines.last > lines.first && cursor.selectionEnd() == end_block.position()) {
        --lines.last;
    }
    return lines;
}

int leading_spaces(const QString& text)
{
    int n = 0;
    while (n < text.size() && text[n] == u' ') {
        ++n;
    }
    return n;
}

int leading_white(const QString& text)
{
    int n = 0;
    while (n < text.size() && (text[n] == u' ' || text[n] == u'\t')) {
        ++n;
    }
    return n;
}

bool is_blank(const QString& text)
{
    return leading_white(text) == text.size();
}

// Where a column ends up after an edit of its line. Text inserted at the column itself goes after
// it, so a selection that starts at a line's start keeps the whole line.
int moved_column(int column, const LineEdit& edit)
{
    if (!edit.inserted.isEmpty()) {
        return column > edit.column ? column + int(edit.inserted.size()) : column;
    }
    if (column >= edit.column + edit.removed) {
        return column - edit.removed;
    }
    return std::min(column, edit.column);
}

// Applies edits (at most one per line, in line order) as one undo step and re-selects what the cursor
// selected, moved along with its lines.
void apply_edits(QTextCursor& cursor, const std::vector<LineEdit>& edits)
{
    if (edits.empty()) {
        return;
    }
    QTextDocument* doc = cursor.document();
    const Spot anchor = spot_of(doc, cursor.anchor());
    const Spot position = spot_of(doc, cursor.position());

    QTextCursor edit(doc);
    edit.beginEditBlock();
    // From the bottom up, so that the positions of the lines still to edit stay as they were.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const int at = doc->findBlockByNumber(it->block).position() + it->column;
        edit.setPosition(at);
        if (it->removed > 0) {
            edit.setPosition(at + it->removed, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        } else {
            edit.insertText(it->inserted);
        }
    }
    edit.endEditBlock();

    auto place = [&](Spot spot) {
        for (const LineEdit& e : edits) {
            if (e.block == spot.block) {
                spot.column = moved_column(spot.column, e);
                break;
            }
        }
        return doc->findBlockByNumber(spot.block).position() + spot.column;
    };
    const int new_anchor = place(anchor);
    const int new_position = place(position);
    cursor.setPosition(new_anchor);
    cursor.setPosition(new_position, QTextCursor::KeepAnchor);
}

} // namespace

bool selects_lines(const QTextCursor& cursor)
{
    if (!cursor.hasSelection()) {
        return false;
    }
    const QTextDocument* doc = cursor.document();
    const QTextBlock first = doc->findBlock(cursor.selectionStart());
    if (doc->findBlock(cursor.selectionEnd()) != first) {
        return true;
    }
    return cursor.selectionStart() == first.position() &&
           cursor.selectionEnd() == first.position() + first.length() - 1;
}

void insert_indent(QTextCursor& cursor)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    int column = 0;
    for (const QChar c : before) {
        column = c == u'\t' ? (column / INDENT_WIDTH + 1) * INDENT_WIDTH : column + 1;
    }
    cursor.insertText(QString(INDENT_WIDTH - column % INDENT_WIDTH, u' '));
    cursor.endEditBlock();
}

void indent_lines(QTextCursor& cursor)
{
    const Lines lines = touched_lines(cursor);
    std::vector<LineEdit> edits;
    for (QTextBlock b = cursor.document()->findBlockByNumber(lines.first);
         b.isValid() && b.blockNumber() <= lines.last; b = b.next()) {
        // An empty line gets no trailing blanks: it means the same to Python either way.
        if (b.length() > 1) {
            edits.push_back({b.blockNumber(), 0, 0, QString(INDENT_WIDTH, u' ')});
        }
    }
    apply_edits(cursor, edits);
}

bool dedent_lines(QTextCursor& cursor)
{
    const Lines lines = touched_lines(cursor);
    std::vector<LineEdit> edits;
    for (QTextBlock b = cursor.document()->findBlockByNumber(lines.first);
         b.isValid() && b.blockNumber() <= lines.last; b = b.next()) {
        const QString text = b.text();
        const int removed = text.startsWith(u'\t') ? 1 : std::min(INDENT_WIDTH, leading_spaces(text));
        if (removed > 0) {
            edits.push_back({b.blockNumber(), 0, removed, QString()});
        }
    }
    apply_edits(cursor, edits);
    return !edits.empty();
}

bool backspace_indent(QTextCursor& cursor)
{
    const int column = cursor.positionInBlock();
    if (cursor.hasSelection() || column == 0 || leading_spaces(cursor.block().text()) < column) {
        return false;
    }
    const int removed = column % INDENT_WIDTH == 0 ? INDENT_WIDTH : column % INDENT_WIDTH;
    cursor.beginEditBlock();
    cursor.setPosition(cursor.position() - removed, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    return true;
}

void toggle_comment(QTextCursor& cursor)
{
    const Lines lines = touched_lines(cursor);
    std::vector<QTextBlock> code;
    int indent = -1;
    bool all_commented = true;
    for (QTextBlock b = cursor.document()->findBlockByNumber(lines.first);
         b.isValid() && b.blockNumber() <= lines.last; b = b.next()) {
        const QString text = b.text();
        if (is_blank(text)) {
            continue;
        }
        code.push_back(b);
        const int white = leading_white(text);
        indent = indent < 0 ? white : std::min(indent, white);
        all_commented = all_commented && text[white] == u'#';
    }

    std::vector<LineEdit> edits;
    for (const QTextBlock& b : code) {
        if (all_commented) {
            const QString text = b.text();
            const int mark = leading_white(text);
            const bool with_space = QStringView(text).mid(mark).startsWith(COMMENT_MARK);
            edits.push_back({b.blockNumber(), mark, with_space ? 2 : 1, QString()});
        } else {
            edits.push_back({b.blockNumber(), indent, 0, COMMENT_MARK});
        }
    }
    apply_edits(cursor, edits);
}

} // namespace tavelo::code_edits
