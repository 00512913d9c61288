#include "rowfilter.h"

namespace {

bool holds(const QByteArray &bytes, const BytePattern &pattern)
{
    const qsizetype n = pattern.size();
    for (qsizetype at = 0; at + n <= bytes.size(); ++at) {
        if (pattern.matchesAt(bytes.constData() + at))
            return true;
    }
    return false;
}

// Whether `text` is in `decode`, in either case, and not as part of a longer
// number: "unit 1" is not in "unit 15", "12" not in "0123".
bool holds(const QString &decode, const QString &text)
{
    const auto digitAt = [&](qsizetype k) { return k >= 0 && k < decode.size() && decode[k].isDigit(); };
    const bool digitFirst = text.front().isDigit();
    const bool digitLast = text.back().isDigit();
    for (qsizetype at = decode.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
         at = decode.indexOf(text, at + 1, Qt::CaseInsensitive)) {
        if (!(digitFirst && digitAt(at - 1)) && !(digitLast && digitAt(at + text.size())))
            return true;
    }
    return false;
}

bool holds(const QList<DecodedField> &fields, const QString &text)
{
    for (const DecodedField &f : fields) {
        if (holds(f.value, text) || holds(f.children, text))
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

bool RowFilter::matches(const FramedRows &rows, qint64 i, const RowCriteria &c, bool *problem)
{
    const TimelineRow r = rows.row(i);
    const bool decoding = r.isData() && c.decodeAs != DecodeAs::None;
    const bool kindShown = r.isData() ? (r.kind == RecordEvent::Sent ? c.sent : c.received) : c.otherEvents;
    // The facts at hand and the verdict first; the row is decoded only when
    // they leave the answer open, and only as far as it needs. Where no
    // verdict could settle it, the decode comes first and gives the verdict
    // too.
    std::optional<FilterRow> facts;
    std::optional<FilterRow> decoded;
    if (kindShown && !c.expression.isEmpty()) {
        facts = factsOf(rows, i, c.decodeAs, std::nullopt);
        facts->known = FilterRow::Verdict;
        if (r.isData() && c.expression.detail()) {
            FilterRow other = *facts;
            other.failed = !other.failed;
            if (!c.expression.decide(*facts) && !c.expression.decide(other))
                decoded = factsOf(rows, i, c.decodeAs, c.expression.detail());
        }
    }
    // Whether it tells of a problem is asked whatever else is chosen, so
    // the count of problems is the same for every filter.
    const bool failed = decoded ? decoded->failed : r.failed() || (decoding && rows.decodeFailed(i, c.decodeAs));
    const bool trouble = plainProblem(rows, r) || failed;
    if (problem)
        *problem = trouble;
    if (!kindShown)
        return false;
    if (c.problemsOnly && !trouble)
        return false;
    if (!c.pattern.isEmpty() && (!r.isData() || !holds(rows.rawBytes(i), c.pattern)))
        return false;
    if (facts) {
        facts->failed = failed;
        std::optional<bool> answer = decoded ? c.expression.matches(*decoded) : c.expression.decide(*facts);
        if (!answer)
            answer = c.expression.matches(factsOf(rows, i, c.decodeAs, c.expression.detail()));
        if (!*answer)
            return false;
    }
    if (!c.decodeText.isEmpty()) {
        if (!decoding)
            return false;
        const Decoded d = rows.decode(i, c.decodeAs);
        if (!holds(d.summary, c.decodeText) && !holds(d.fields, c.decodeText))
            return false;
    }
    return true;
}

FilterRow RowFilter::factsOf(const FramedRows &rows, qint64 i, DecodeAs as, std::optional<DecodeDetail> detail)
{
    const TimelineRow r = rows.row(i);
    FilterRow f;
    f.number = i + 1;
    f.length = r.length;
    f.data = r.isData();
    f.sent = r.kind == RecordEvent::Sent;
    if (const EventSource *source = rows.source()) {
        f.time = double(source->event(r.firstEvent).time - source->startEventTime()) / 1e9;
        f.port = source->portName(r.port);
    }
    f.failed = r.failed();
    f.known = FilterRow::Facts;
    if (f.data && detail) {
        // A decode of None still says what framing found.
        f.decoded = rows.decode(i, as, *detail);
        f.failed = f.decoded.failed;
        f.problem = f.decoded.problem;
        f.known
            = *detail == DecodeDetail::Full || *detail == DecodeDetail::Fields ? FilterRow::Fields : FilterRow::Problem;
    }
    return f;
}

bool RowFilter::update(qint64 budgetRows)
{
    if (!m_rows)
        return false;
    const qint64 end = qMin(m_rows->rowCount(), m_tested + qMax<qint64>(budgetRows, 0));
    for (; m_tested < end; ++m_tested) {
        // Every row's problem is counted, shown or not, so the count is the
        // same whatever the filter.
        bool problem = false;
        if (matches(*m_rows, m_tested, m_criteria, &problem) && !m_all)
            m_shown.append(m_tested);
        m_problems += problem ? 1 : 0;
    }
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
