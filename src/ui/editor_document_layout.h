#pragma once

#include <QPlainTextDocumentLayout>

class QTextDocument;

namespace tavelo {

// The plain-text layout, with one difference: when a syntax highlighter re-colours the very line that a
// keystroke changed, only that line is repainted. The stock layout gets the keystroke and the new
// colours as one widened change, which it cannot place in one line, so it repaints the whole view.
class EditorDocumentLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit EditorDocumentLayout(QTextDocument* document);

protected:
    void documentChanged(int from, int chars_removed, int chars_added) override;

private:
    // The text change as the document announced it, before the highlighter widened the range.
    struct Edit
    {
        int from = -1;
        int removed = 0;
        int added = 0;
    };
    Edit _edit;
};

} // namespace tavelo
