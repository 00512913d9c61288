/*
 * Feeds plot series from a source's frames. setSource() restarts the framing. setSeries() and
 * setRowFilter() drop the points and rewind the read position without framing again. step()
 * alternates between framing more events and reading more framed rows; each data row is decoded at
 * most once, and every value a series takes from it is appended at the row's time. finish()
 * repeats step() until nothing remains.
 */
#include "plotfeed.h"

#include "eventsource.h"

PlotFeed::PlotFeed() = default;
PlotFeed::~PlotFeed() = default;

void PlotFeed::setSource(const EventSource *source, const FramingSettings &framing, const DecodeAs &as,
                         const QString &portMode)
{
    m_source = source;
    m_framing = framing;
    m_as = as;
    m_portMode = portMode;
    restart();
}

void PlotFeed::setSeries(const QList<SeriesChoice> &series)
{
    // One SeriesPoints is made per choice, in the same order, so points(i) belongs to series i.
    m_choices = series;
    m_points.clear();
    for (qsizetype i = 0; i < series.size(); ++i)
        m_points.push_back(std::make_unique<SeriesPoints>());
    // The frames are cut already; only their numbers are read again.
    m_rowsRead = 0;
}

void PlotFeed::setRowFilter(RowKeep keep)
{
    m_keep = std::move(keep);
    for (auto &p : m_points)
        p->clear();
    m_rowsRead = 0;
}

void PlotFeed::restart()
{
    // The first event's time becomes x = 0; a null source gives origin 0.
    m_rows.reset(m_source, m_framing, m_portMode);
    m_start = m_source ? m_source->startEventTime() : 0;
    for (auto &p : m_points)
        p->clear();
    m_rowsRead = 0;
}

bool PlotFeed::step(qint64 maxEvents, qint64 maxRows)
{
    if (!m_source)
        return false;
    // Framing runs while events wait, and also on a source that no longer grows, even with nothing
    // new to frame.
    if (m_rows.eventsFed() < m_source->readableCount() || !m_source->isGrowing())
        m_rows.update(maxEvents);
    // Fields are decoded only for a filter or a Field series, and raw bytes are read only when
    // some series is not a Field.
    bool wantFields = bool(m_keep);
    bool wantText = false;
    for (const SeriesChoice &s : m_choices) {
        wantFields = wantFields || s.kind == SeriesChoice::Field;
        wantText = wantText || s.kind != SeriesChoice::Field;
    }
    // With no series there is nothing to read, so every row counts as read.
    if (m_choices.isEmpty())
        m_rowsRead = m_rows.rowCount();
    const qint64 end = std::min(m_rows.rowCount(), m_rowsRead + maxRows);
    for (; m_rowsRead < end; ++m_rowsRead) {
        const TimelineRow row = m_rows.row(m_rowsRead);
        // Rows that are not data give no points but still advance the read position.
        if (!row.isData())
            continue;
        const Decoded decoded = wantFields ? m_rows.decode(m_rowsRead, m_as, DecodeDetail::Full) : Decoded();
        if (m_keep && !m_keep(m_rows, m_rowsRead, decoded))
            continue;
        const QByteArray line = wantText ? m_rows.rawBytes(m_rowsRead) : QByteArray();
        m_values.read(decoded.fields, line, wantText);
        // x is in nanoseconds from the source's start, taken at the row's first event.
        const qint64 x = m_source->event(row.firstEvent).time - m_start;
        for (qsizetype s = 0; s < m_choices.size(); ++s) {
            m_scratch.clear();
            m_values.valuesFor(m_choices[s], &m_scratch);
            // One frame may give a series several values; each becomes a point with the same x and
            // row number.
            for (double y : std::as_const(m_scratch))
                m_points[size_t(s)]->append(x, y, m_rowsRead);
        }
    }
    return m_rows.eventsFed() < m_source->readableCount() || m_rowsRead < m_rows.rowCount();
}

void PlotFeed::finish()
{
    while (step(100000, 100000)) {
    }
}

// Takes each series' first and last point as its ends and widens the result across the series;
// series without points are skipped.
bool PlotFeed::timeRange(qint64 *first, qint64 *last) const
{
    bool any = false;
    for (const auto &p : m_points) {
        if (p->size() == 0)
            continue;
        const qint64 a = p->at(0).x;
        const qint64 b = p->at(p->size() - 1).x;
        *first = any ? std::min(*first, a) : a;
        *last = any ? std::max(*last, b) : b;
        any = true;
    }
    return any;
}
