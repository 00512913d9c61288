/*
 * Filters the timeline rows of a FramedRows against a RowCriteria a budget at a time. reset stores
 * the rows and criteria and clears all progress. Each update call then tests the next rows,
 * appends the matching row numbers to m_shown in ascending order, and counts problem rows. When
 * the criteria accept everything, no list is built: every row counts as shown and only problems
 * are counted. shownRow and shownIndexOf map between a position in the filtered list and a row
 * number.
 */
#include "rowfilter.h"

namespace {

// Tries every start position where the whole pattern fits. A pattern longer than the bytes has no
// such position and never matches.
bool holds(const QByteArray &bytes, const BytePattern &pattern)
{
    const qsizetype n = pattern.size();
    for (qsizetype at = 0; at + n <= bytes.size(); ++at) {
        if (pattern.matchesAt(bytes.constData() + at))
            return true;
    }
    return false;
}

// Recurses into each field's children, comparing case-insensitively.
bool holds(const QList<DecodedField> &fields, const QString &text)
{
    for (const DecodedField &f : fields) {
        if (f.value.contains(text, Qt::CaseInsensitive) || holds(f.children, text))
            return true;
    }
    return false;
}

// What a row tells of without its bytes being read.
bool plainProblem(const FramedRows &rows, const TimelineRow &r)
{
    if (r.failed() || (r.flags & TimelineRow::FlagLost))
        return true;
    switch (r.kind) {
    case RecordEvent::Skipped:
    case RecordEvent::PortLost:
        return true;
    case RecordEvent::Errors:
        return rows.source() && rows.source()->errorsGrew(r.firstEvent);
    default:
        return false;
    }
}

} // namespace

RowFilter::RowFilter() = default;
RowFilter::~RowFilter() = default;

void RowFilter::reset(const FramedRows *rows, const RowCriteria &criteria)
{
    m_rows = rows;
    m_criteria = criteria;
    m_all = criteria.isAll();
    m_tested = 0;
    m_problems = 0;
    m_shown.clear();
}

// Tests, in order: the row's direction or kind, the byte pattern, the decoded text, and then
// problems-only. The result lambda sets *problem on every return, including the early rejections.
bool RowFilter::matches(const FramedRows &rows, qint64 i, const RowCriteria &c, bool *problem)
{
    const TimelineRow r = rows.row(i);
    bool trouble = plainProblem(rows, r);
    const auto result = [&](bool shown) {
        if (problem)
            *problem = trouble;
        return shown;
    };
    if (r.isData() ? !(r.kind == RecordEvent::Sent ? c.sent : c.received) : !c.otherEvents)
        return result(false);
    // When a pattern is given, a row that is not data can never match.
    if (!c.pattern.isEmpty() && (!r.isData() || !holds(rows.rawBytes(i), c.pattern)))
        return result(false);
    const bool wantText = !c.decodeText.isEmpty();
    // The decode runs only to learn whether it fails, and only when no plain problem has already
    // been found.
    if (r.isData() && c.decodeAs != DecodeAs::None && !wantText && c.problemsOnly && !trouble) {
        // Only whether the decode fails: no text made for it.
        trouble = rows.decodeFailed(i, c.decodeAs);
    } else if (r.isData() && c.decodeAs != DecodeAs::None && wantText) {
        const Decoded d = rows.decode(i, c.decodeAs);
        trouble = trouble || d.failed;
        if (wantText && !d.summary.contains(c.decodeText, Qt::CaseInsensitive) && !holds(d.fields, c.decodeText))
            return result(false);
    } else if (wantText) {
        // Decoded text was asked for, but this row is not data or no decoding is chosen, so it
        // cannot match.
        return result(false);
    }
    return result(!c.problemsOnly || trouble);
}

bool RowFilter::update(qint64 budgetRows)
{
    if (!m_rows)
        return false;
    // A negative budget counts as 0. Example: with 1000 rows, 900 tested and a budget of 250, end
    // is 1000.
    const qint64 end = qMin(m_rows->rowCount(), m_tested + qMax<qint64>(budgetRows, 0));
    for (; m_tested < end; ++m_tested) {
        if (m_all) {
            m_problems += plainProblem(*m_rows, m_rows->row(m_tested)) ? 1 : 0;
            continue;
        }
        bool problem = false;
        if (matches(*m_rows, m_tested, m_criteria, &problem))
            m_shown.append(m_tested);
        m_problems += problem ? 1 : 0;
    }
    // True means rows remain untested and update should be called again.
    return m_tested < m_rows->rowCount();
}

qint64 RowFilter::shownCount() const
{
    if (!m_rows)
        return 0;
    return m_all ? m_rows->rowCount() : m_shown.size();
}

qint64 RowFilter::shownRow(qint64 k) const
{
    if (k < 0 || k >= shownCount())
        return -1;
    return m_all ? k : m_shown[k];
}

qint64 RowFilter::shownIndexOf(qint64 row) const
{
    if (!m_rows || row < 0)
        return -1;
    if (m_all)
        return row < m_rows->rowCount() ? row : -1;
    // This lower-bound search relies on m_shown being ascending. Example: for [2,5,9], row 5 gives
    // 1; row 6 ends at lo=2, where 9≠6, so it gives -1.
    qint64 lo = 0;
    qint64 hi = m_shown.size();
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (m_shown[mid] < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < m_shown.size() && m_shown[lo] == row ? lo : -1;
}
