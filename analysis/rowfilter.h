#pragma once

#include "bytepattern.h"
#include "chunkedarray.h"
#include "fieldfilter.h"
#include "framedrows.h"

#include <QString>

// Which timeline rows to show.
struct RowCriteria
{
    bool received = true;
    bool sent = true;
    // Rows that are no frame: line changes, opens and closes, error reports,
    // runs the spool could not keep, damaged parts of a file.
    bool otherEvents = true;
    // Only rows that tell of a problem: a frame whose framing failed (or,
    // when decoding, whose decode failed), a run not kept, a damaged part of
    // a file, error counters that grew, a port lost.
    bool problemsOnly = false;
    // Frames whose decode (summary or any field's value) holds this text,
    // in either case, and not inside a longer number ("unit 1" does not
    // match "unit 15").
    QString decodeText;
    // Frames whose bytes on the line hold this pattern.
    BytePattern pattern;
    // Rows a filter expression holds for, their frames decoded only as far
    // as it reads them.
    FieldFilter expression;
    // How frames are decoded for decodeText, problemsOnly and the
    // expression (None: a problem is only what framing finds, no frame
    // matches a text, and no decoded field occurs).
    DecodeAs decodeAs = DecodeAs::Auto;

    bool isAll() const
    {
        return received && sent && otherEvents && !problemsOnly && decodeText.isEmpty() && pattern.isEmpty()
               && expression.isEmpty();
    }
};

// The rows of a FramedRows that meet a RowCriteria, found a budget of rows
// at a time (the rows may go on growing), so a window shows its progress.
// Tests of kind and framing status read only the rows; a text or a byte
// pattern reads the frames' bytes.
class RowFilter
{
public:
    RowFilter();
    ~RowFilter();
    // Keeps the rows shown in a scratch file in `folder` (see ChunkedArray).
    bool useScratchFile(const QString &folder) { return m_shown.useScratchFile(folder); }
    RowFilter(const RowFilter &) = delete;
    RowFilter &operator=(const RowFilter &) = delete;

    // Starts over over `rows` (may be null).
    void reset(const FramedRows *rows, const RowCriteria &criteria);
    const RowCriteria &criteria() const { return m_criteria; }

    // Tests up to `budgetRows` of the rows not yet tested. Returns true
    // while rows remain untested.
    bool update(qint64 budgetRows);

    qint64 testedCount() const { return m_tested; }
    qint64 shownCount() const;
    // The row shown `k`th.
    qint64 shownRow(qint64 k) const;
    // Where row `row` is among those shown, or -1.
    qint64 shownIndexOf(qint64 row) const;
    // Rows tested so far that tell of a problem (those whose decode fails
    // counted only when the criteria decode).
    qint64 problemCount() const { return m_problems; }

    // Whether row `i` meets the criteria; `problem` tells whether it tells
    // of a problem as far as the test looked.
    static bool matches(const FramedRows &rows, qint64 i, const RowCriteria &criteria, bool *problem = nullptr);
    // What a filter expression reads of row `i`: its frame facts, and its
    // decode as `as` says made with `detail` (none: not decoded).
    static FilterRow factsOf(const FramedRows &rows, qint64 i, DecodeAs as, std::optional<DecodeDetail> detail);

private:
    const FramedRows *m_rows = nullptr;
    RowCriteria m_criteria;
    bool m_all = true;
    qint64 m_tested = 0;
    qint64 m_problems = 0;
    ChunkedArray<qint64> m_shown;
};
