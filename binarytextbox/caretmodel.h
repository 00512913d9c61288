#pragma once

#include <QtGlobal>

class ByteStore;

// The caret, the selection and the horizontal view of a single-line byte box,
// without the widget: positions are byte positions from 0 to the text's
// length, the anchor is the selection's fixed end and the caret its moving
// end, and the view is the first cell shown. Every operation is given the
// text (or its length) as it is at that moment and clamps what it is handed
// to it, so a position read from the model is always inside the text.
class CaretModel
{
public:
    qsizetype anchor() const { return m_anchor; }
    qsizetype caret() const { return m_caret; }
    qsizetype firstVisible() const { return m_scroll; }

    qsizetype selStart() const { return qMin(m_anchor, m_caret); }
    qsizetype selEnd() const { return qMax(m_anchor, m_caret); }
    qsizetype selLength() const { return selEnd() - selStart(); }
    bool hasSelection() const { return m_anchor != m_caret; }

    // Caret at 0, nothing selected, the view at the start: a new text.
    void reset() { m_anchor = m_caret = m_scroll = 0; }

    // Moves the caret; with `extend` the anchor stays, else it follows.
    void moveTo(qsizetype position, bool extend, qsizetype length);
    // Selects from `anchor` to `caret`.
    void select(qsizetype anchor, qsizetype caret, qsizetype length);
    // Selects `count` bytes from the selection's start on, the caret at
    // their end (a negative count selects nothing).
    void setSelLength(qsizetype count, qsizetype length);

    // The arrow keys' move, left or right: by one byte, or to a word start.
    // Without `extend` a selection collapses to the end the move points at.
    void step(bool forward, bool word, bool extend, const ByteStore &text);

    // Selects the word (or run of blanks, or of punctuation) that holds
    // `cell`: what a double click selects.
    void selectWordAt(qsizetype cell, const ByteStore &text);

    // Scrolls so that the caret is in view when `fit` cells fit, without
    // leaving blank cells on the right while text is hidden on the left.
    void keepInView(qsizetype fit, qsizetype length);

    // The caret position nearest to `offset` pixels from the left of the
    // first visible cell, and the cell under it.
    qsizetype positionAt(int offset, int cellWidth, qsizetype length) const;
    qsizetype cellAt(int offset, int cellWidth, qsizetype length) const;

    // Word boundaries, by what each byte's glyph shows: letters and digits,
    // blanks, the rest.
    static qsizetype wordStartBefore(const ByteStore &text, qsizetype position);
    static qsizetype nextWordStart(const ByteStore &text, qsizetype position);

private:
    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    qsizetype m_scroll = 0;
};
