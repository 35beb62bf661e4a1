#pragma once

class QTextCursor;

// The editing commands of the program editor that work on whole lines: indentation and comments.
// Python reads indentation as syntax, so none of them ever inserts a tab character, and each is one
// undo step. They work on a document through a cursor, without widgets: the cursor passed in is the
// editor's (its selection says which lines are meant) and comes back moved or re-selected the way the
// editor should show it.
namespace tavelo::code_edits {

inline constexpr int INDENT_WIDTH = 4; // columns per indentation level and per tab stop

// Whether Tab should indent lines rather than type: the selection reaches into another line, or it
// holds one whole non-empty line. A selection that ends at the very start of a line does not touch
// that line.
bool selects_lines(const QTextCursor& cursor);

// Tab without lines selected: spaces up to the next multiple of INDENT_WIDTH columns (a tab already in
// the line counts as reaching its tab stop), in place of a selection within the line.
void insert_indent(QTextCursor& cursor);

// INDENT_WIDTH spaces in front of every touched line that has any text; the selection grows with it.
void indent_lines(QTextCursor& cursor);

// Up to INDENT_WIDTH leading spaces, or one leading tab, off every touched line (the cursor's line
// when nothing is selected). Returns whether anything changed.
bool dedent_lines(QTextCursor& cursor);

// Backspace with only spaces between the line start and the cursor: back to the previous multiple of
// INDENT_WIDTH. Returns false, changing nothing, when that does not apply (a selection, the line
// start, anything but spaces before the cursor); the caller then deletes as usual.
bool backspace_indent(QTextCursor& cursor);

// Comments the touched lines out with "# " at their common indent, or, when every one of them already
// is a comment, takes the marks away. Blank lines stay as they are.
void toggle_comment(QTextCursor& cursor);

} // namespace tavelo::code_edits
