/*
 * Keeps a position-sorted vector of document cursors, one per match of the current query.
 * set_query scans the document's whole plain text once. After that, each contentsChange signal
 * re-searches only the blocks the edit touched and splices the result into the vector in place of
 * the stale entries there. The later contentsChanged signal emits matches_changed once for that
 * edit. index_of and next_index binary-search the sorted vector by start position.
 */
#include "ui/document_search.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace tavelo {

namespace {

bool is_word_char(QChar c)
{
    // Combining marks count as word characters, so an accented letter built from a base letter and
    // a mark does not split a word.
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

// Comparator for lower_bound: it finds the first match whose start is not before the position.
bool starts_before(const QTextCursor& match, int position)
{
    return match.selectionStart() < position;
}

} // namespace

DocumentSearch::DocumentSearch(QTextDocument* document, QObject* parent)
    : QObject(parent), _document(document)
{
    connect(document, &QTextDocument::contentsChange, this, &DocumentSearch::_on_contents_change);
    connect(document, &QTextDocument::contentsChanged, this, &DocumentSearch::_on_contents_changed);
}

void DocumentSearch::set_query(const QString& text, Options options)
{
    _text = text;
    _options = options;
    _find_all();
    // The signal below already reports this query, so a pending edit flag must not send a second
    // one.
    _changed = false;
    emit matches_changed();
}

void DocumentSearch::clear()
{
    const bool had_matches = !_matches.empty();
    _text.clear();
    _matches.clear();
    // Clearing an empty search emits nothing.
    if (had_matches) {
        emit matches_changed();
    }
}

int DocumentSearch::index_of(const QTextCursor& selection) const
{
    if (!selection.hasSelection()) {
        return -1;
    }
    // The candidate is the match starting where the selection starts; its end must agree too. For
    // example, a selection of 10..12 does not pick out a match at 10..13.
    const auto it =
        std::lower_bound(_matches.begin(), _matches.end(), selection.selectionStart(), starts_before);
    if (it != _matches.end() && it->selectionStart() == selection.selectionStart() &&
        it->selectionEnd() == selection.selectionEnd()) {
        return int(it - _matches.begin());
    }
    return -1;
}

int DocumentSearch::next_index(int position, bool backward) const
{
    if (_matches.empty()) {
        return -1;
    }
    // Index of the first match starting at or after position. With matches at 5, 20 and 40:
    // position 20 gives 1 going forward and 0 going backward; position 41 gives 3, which wraps to
    // 0 going forward.
    const int after =
        int(std::lower_bound(_matches.begin(), _matches.end(), position, starts_before) - _matches.begin());
    if (backward) {
        return after > 0 ? after - 1 : count() - 1;
    }
    return after < count() ? after : 0;
}

int DocumentSearch::replace_all(const QString& replacement)
{
    // Loops over a copy, because the edits go through _on_contents_change, which rewrites
    // _matches.
    const std::vector<QTextCursor> targets = _matches;
    if (targets.empty()) {
        return 0;
    }
    // Opening the edit block on a separate cursor groups every insertion below into one undo step.
    QTextCursor group(_document);
    group.beginEditBlock();
    // Last first: the earlier matches keep their places while the later ones change length.
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        QTextCursor target = *it;
        target.insertText(replacement);
    }
    group.endEditBlock();
    return int(targets.size());
}

void DocumentSearch::_find_all()
{
    _matches.clear();
    // A line break could never match, because matches are searched within single lines.
    if (_text.isEmpty() || _text.contains(u'\n') || _text.contains(QChar::ParagraphSeparator)) {
        return;
    }
    // The plain text has one character per document position (a line break for each block end), so
    // one pass over it finds the positions for the whole document.
    _find_in_text(_document->toPlainText(), 0, _matches);
}

void DocumentSearch::_find_in_blocks(const QTextBlock& first, const QTextBlock& last,
                                     std::vector<QTextCursor>& out) const
{
    // Walks first through last inclusive, stopping early if the document runs out of blocks.
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        _find_in_text(b.text(), b.position(), out);
        if (b == last) {
            break;
        }
    }
}

void DocumentSearch::_find_in_text(QStringView text, int offset, std::vector<QTextCursor>& out) const
{
    const Qt::CaseSensitivity cs = _options.match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype length = _text.size();
    qsizetype at = text.indexOf(_text, 0, cs);
    while (at >= 0) {
        if (_options.whole_word && !_is_word_match(text, at)) {
            // A rejected hit moves on by only one character, so a hit overlapping it can still
            // count. For example, with whole words on, "ab" in "xab ab" is rejected at 1 and found
            // at 4.
            at = text.indexOf(_text, at + 1, cs);
            continue;
        }
        QTextCursor match(_document);
        match.setPosition(offset + int(at));
        match.setPosition(offset + int(at + length), QTextCursor::KeepAnchor);
        out.push_back(match);
        // The next search starts after this match, so matches never overlap: "aa" in "aaaa" gives
        // 0 and 2.
        at = text.indexOf(_text, at + length, cs);
    }
}

bool DocumentSearch::_is_word_match(QStringView text, qsizetype at) const
{
    // Only an edge that is itself part of a word needs a boundary there, as with a regular
    // expression's \b: "x+" is a whole word in "x+1".
    const qsizetype end = at + _text.size();
    // Example: "x+" in "ax+1". The text starts with a word character, and "a" comes before it, so
    // this is no match. The trailing "+" is not a word character, so the "1" after it is never
    // checked.
    if (is_word_char(_text.front()) && at > 0 && is_word_char(text[at - 1])) {
        return false;
    }
    return !(is_word_char(_text.back()) && end < text.size() && is_word_char(text[end]));
}

void DocumentSearch::_on_contents_change(int from, int removed, int added)
{
    // Without a query there are no matches to keep up to date.
    if (_text.isEmpty()) {
        return;
    }
    // Lets _on_contents_changed emit once the document has finished the edit.
    _changed = true;
    // The matches have already moved with the edit; those in the touched lines are found anew.
    const QTextBlock first = _document->findBlock(from);
    // The block holding the end of the inserted text, so every line the insertion created is
    // searched again.
    QTextBlock last = _document->findBlock(from + added);
    if (!first.isValid()) {
        _find_all();
        return;
    }
    if (!last.isValid()) {
        last = _document->lastBlock();
    }
    const int start = first.position();
    // Covers the last block including its trailing separator, so a match starting anywhere in the
    // touched lines lies within [start, end).
    const int end = last.position() + last.length();
    const auto begin_it = std::lower_bound(_matches.begin(), _matches.end(), start, starts_before);
    // Matches never span lines, so every match outside these blocks is still valid and has moved
    // with the text.
    const auto end_it = std::lower_bound(begin_it, _matches.end(), end, starts_before);
    std::vector<QTextCursor> found;
    _find_in_blocks(first, last, found);
    // The new matches lie within [start, end) in position order, so putting them where the old
    // range was keeps the vector sorted.
    const auto at = _matches.erase(begin_it, end_it);
    _matches.insert(at, found.begin(), found.end());
    Q_UNUSED(removed);
}

void DocumentSearch::_on_contents_changed()
{
    // Emits once per edit, after the document has finished it, and only if an edit with an active
    // query happened.
    if (_changed) {
        _changed = false;
        emit matches_changed();
    }
}

} // namespace tavelo
