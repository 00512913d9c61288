/*
 * Carries out the caret, selection and scroll operations declared in the header, clamping every
 * position to the length it is handed. Word moves and double-click selection sort each byte into
 * blanks, word characters and punctuation by its code page 437 glyph, using a 256-entry table
 * built once on first use.
 */
#include "caretmodel.h"

#include "bytestore.h"
#include "cp437.h"

#include <QChar>

#include <array>

namespace {

enum CharClass { Space, Word, Punctuation };

// Word boundaries follow what the cell shows, so a double click selects what
// looks like one word.
const std::array<CharClass, 256> &charClasses()
{
    // Built on the first call and shared by every model afterwards, so classifying a byte is a
    // single table lookup.
    static const std::array<CharClass, 256> classes = [] {
        std::array<CharClass, 256> c{};
        for (int b = 0; b < 256; ++b) {
            const QChar glyph(Cp437Glyph(static_cast<unsigned char>(b)));
            if (glyph.isSpace())
                c[b] = Space;
            else if (glyph.isLetterOrNumber() || b == '_')
                c[b] = Word;
            else
                c[b] = Punctuation;
        }
        return c;
    }();
    return classes;
}

CharClass classAt(const ByteStore &text, qsizetype i)
{
    return charClasses()[static_cast<unsigned char>(text.at(i))];
}

} // namespace

void CaretModel::moveTo(qsizetype position, bool extend, qsizetype length)
{
    m_caret = qBound<qsizetype>(0, position, length);
    if (!extend)
        m_anchor = m_caret;
}

void CaretModel::select(qsizetype anchor, qsizetype caret, qsizetype length)
{
    m_anchor = qBound<qsizetype>(0, anchor, length);
    m_caret = qBound<qsizetype>(0, caret, length);
}

void CaretModel::setSelLength(qsizetype count, qsizetype length)
{
    const qsizetype start = selStart();
    m_anchor = start;
    m_caret = start + qBound<qsizetype>(0, count, length - start);
}

void CaretModel::step(bool forward, bool word, bool extend, const ByteStore &text)
{
    // A word move ignores any selection and starts from the caret; only a plain one-byte move
    // collapses a selection to its end.
    qsizetype to = m_caret + (forward ? 1 : -1);
    if (word)
        to = forward ? nextWordStart(text, m_caret) : wordStartBefore(text, m_caret);
    else if (!extend && hasSelection())
        to = forward ? selEnd() : selStart();
    moveTo(to, extend, text.size());
}

void CaretModel::selectWordAt(qsizetype cell, const ByteStore &text)
{
    const qsizetype length = text.size();
    if (length == 0)
        return;
    // A click past the last byte still selects the last run: in a 5-byte text, cell 9 becomes cell
    // 4.
    cell = qBound<qsizetype>(0, cell, length - 1);
    const CharClass c = classAt(text, cell);
    qsizetype start = cell;
    while (start > 0 && classAt(text, start - 1) == c)
        --start;
    qsizetype end = cell + 1;
    while (end < length && classAt(text, end) == c)
        ++end;
    m_anchor = start;
    m_caret = end;
}

void CaretModel::keepInView(qsizetype fit, qsizetype length)
{
    // First the caret is brought into view, then blanks on the right are removed. With fit 10 and
    // length 12, scroll 8 and caret 3 give scroll 3; then 12 - 3 = 9 is less than 10, so scroll
    // becomes 2.
    if (m_caret < m_scroll)
        m_scroll = m_caret;
    else if (m_caret > m_scroll + fit)
        m_scroll = m_caret - fit;
    if (length - m_scroll < fit)
        m_scroll = qMax<qsizetype>(0, length - fit);
}

qsizetype CaretModel::positionAt(int offset, int cellWidth, qsizetype length) const
{
    // Nearest boundary: a click on the right half of a cell puts the caret
    // after it, as in any line edit.
    const qsizetype cells
        = offset >= 0 ? (offset + cellWidth / 2) / cellWidth : -((-offset + cellWidth / 2) / cellWidth);
    return qBound<qsizetype>(0, m_scroll + cells, length);
}

qsizetype CaretModel::cellAt(int offset, int cellWidth, qsizetype length) const
{
    // Any point left of the view counts as one cell before it. The upper bound is the last byte,
    // or 0 for an empty text.
    const qsizetype cells = offset >= 0 ? offset / cellWidth : -1;
    return qBound<qsizetype>(0, m_scroll + cells, qMax<qsizetype>(0, length - 1));
}

qsizetype CaretModel::wordStartBefore(const ByteStore &text, qsizetype position)
{
    if (position <= 0 || text.size() == 0)
        return 0;
    qsizetype i = qMin(position, text.size()) - 1;
    while (i > 0 && classAt(text, i) == Space)
        --i;
    const CharClass c = classAt(text, i);
    // Only blanks lie before the position, so the move goes to the start.
    if (c == Space)
        return 0;
    while (i > 0 && classAt(text, i - 1) == c)
        --i;
    return i;
}

qsizetype CaretModel::nextWordStart(const ByteStore &text, qsizetype position)
{
    const qsizetype length = text.size();
    if (position >= length)
        return length;
    qsizetype i = qMax<qsizetype>(0, position);
    const CharClass c = classAt(text, i);
    // Skips the rest of the run the position is in, then the blanks after it.
    if (c != Space) {
        while (i < length && classAt(text, i) == c)
            ++i;
    }
    while (i < length && classAt(text, i) == Space)
        ++i;
    return i;
}
