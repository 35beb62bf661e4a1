#include "ui/editor_document_layout.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace tavelo {

EditorDocumentLayout::EditorDocumentLayout(QTextDocument* document) : QPlainTextDocumentLayout(document)
{
    // The document announces an edit to its listeners (the highlighter among them, which may mark lines
    // as re-coloured while it is told) and only then to its layout, with all of that merged.
    connect(document, &QTextDocument::contentsChange, this, [this](int from, int removed, int added) {
        _edit = {from, removed, added};
    });
}

void EditorDocumentLayout::documentChanged(int from, int chars_removed, int chars_added)
{
    const Edit edit = std::exchange(_edit, Edit{});
    const bool widened =
        edit.from >= 0 && from <= edit.from && (chars_removed != edit.removed || chars_added != edit.added);
    if (widened) {
        const QTextDocument* doc = document();
        const QTextBlock block = doc->findBlock(edit.from);
        const bool edit_in_block =
            doc->findBlock(std::max(0, edit.from + edit.removed + edit.added - 1)) == block;
        const bool change_in_block =
            doc->findBlock(from) == block &&
            doc->findBlock(std::max(0, from + std::max(chars_removed, chars_added) - 1)) == block;
        if (block.isValid() && edit_in_block && change_in_block) {
            // Everything that changed, text and colours, lies in this one line: report the edit alone.
            // The layout lays the whole line out again, new colours included, and repaints just that line
            // unless its height changed.
            QPlainTextDocumentLayout::documentChanged(edit.from, edit.removed, edit.added);
            return;
        }
    }
    QPlainTextDocumentLayout::documentChanged(from, chars_removed, chars_added);
}

} // namespace tavelo
