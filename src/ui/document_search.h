#pragma once

#include <QObject>
#include <QString>
#include <QTextCursor>

#include <vector>

class QTextBlock;
class QTextDocument;

namespace tavelo {

// Every match of one search text in a document, kept current while the document changes: an edit
// searches only the lines it touched again, and the matches elsewhere move with the text (they are
// cursors of the document), so a keystroke costs the same with ten matches or a thousand. Matches
// never span lines and never overlap.
class DocumentSearch : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        bool match_case = false;
        // The text must not continue a word on either side (letters of any script, digits, "_").
        bool whole_word = false;
    };

    explicit DocumentSearch(QTextDocument* document, QObject* parent = nullptr);

    // Finds every match of `text` at once; an empty text (or one holding a line break) finds none.
    void set_query(const QString& text, Options options);
    // No search at all: no matches until the next query.
    void clear();

    const QString& text() const { return _text; }
    Options options() const { return _options; }
    // Sorted by position, each selecting its match.
    const std::vector<QTextCursor>& matches() const { return _matches; }
    int count() const { return int(_matches.size()); }

    // The match that `selection` selects exactly, or -1.
    int index_of(const QTextCursor& selection) const;
    // The first match starting at or after `position`, or, going backward, the last one starting
    // before it; round the document's end when there is none that way. -1 without matches.
    int next_index(int position, bool backward) const;

    // Puts `replacement` in place of every match as one undo step; returns how many were replaced.
    int replace_all(const QString& replacement);

signals:
    // The matches changed, by a new query or by an edit of the document (sent once the document's
    // layout knows the edit).
    void matches_changed();

private:
    void _on_contents_change(int from, int removed, int added);
    void _on_contents_changed();
    void _find_all();
    // Appends the matches of the lines from `first` to `last` to `out`.
    void _find_in_blocks(const QTextBlock& first, const QTextBlock& last,
                         std::vector<QTextCursor>& out) const;
    // Appends the matches in `text`, whose first character is at document position `offset`.
    void _find_in_text(QStringView text, int offset, std::vector<QTextCursor>& out) const;
    bool _is_word_match(QStringView text, qsizetype at) const;

    QTextDocument* _document = nullptr;
    QString _text;
    Options _options;
    std::vector<QTextCursor> _matches;
    bool _changed = false;
};

} // namespace tavelo
