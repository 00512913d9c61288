/*
 * Collects statistics of a framed conversation row by row and presents them as tables, text, JSON
 * and CSV. update() walks the FramedRows from m_next onward. take() counts each data row by
 * direction, port, time and failure. takeDecoded() then runs the chosen decoder with a state
 * carried from row to row, counts each counted field's value and pairs requests with responses by
 * key through m_pending. Each row is taken once and in order, so decoder state, gaps and
 * per-second peaks depend on that order, and reset() must come before the first update(). The
 * output methods only read the counters, so between slices they show the rows taken so far.
 */
#include "conversationstats.h"

#include "framedrows.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Us is one microsecond in nanoseconds; every time here is in nanoseconds.
constexpr qint64 Us = 1000;
constexpr qint64 Second = 1'000'000'000;

// Below 10 µs, then 1-2-5 steps up to 2 s, then the rest.
constexpr qint64 Edges[TimeHistogram::Bins - 1] = {
    10 * Us,     20 * Us,     50 * Us,     100 * Us,    200 * Us,   500 * Us,   1000 * Us, 2000 * Us,  5000 * Us,
    10'000 * Us, 20'000 * Us, 50'000 * Us, Second / 10, Second / 5, Second / 2, Second,    2 * Second,
};

// Picks the unit by size and uses fewer decimals as values grow: 850 gives "850 ns", 12'345 gives
// "12.3 µs", 250'000 gives "250 µs", 4'500'000 gives "4.500 ms", 250'000'000 gives "250.0 ms" and
// 3'000'000'000 gives "3.000 s".
QString duration(qint64 ns)
{
    // Negative values come out with a leading minus.
    if (ns < 0)
        return QStringLiteral("-") + duration(-ns);
    if (ns < Us)
        return QStringLiteral("%1 ns").arg(ns);
    if (ns < 1000 * Us)
        return QStringLiteral("%1 µs").arg(double(ns) / 1e3, 0, 'f', ns < 100 * Us ? 1 : 0);
    if (ns < Second)
        return QStringLiteral("%1 ms").arg(double(ns) / 1e6, 0, 'f', ns < 100'000 * Us ? 3 : 1);
    return QStringLiteral("%1 s").arg(double(ns) / 1e9, 0, 'f', 3);
}

// Integer division is exact for every edge, since each is a whole number of its unit: Second / 10
// reads "100 ms".
QString edgeText(qint64 ns)
{
    if (ns >= Second)
        return QStringLiteral("%1 s").arg(ns / Second);
    if (ns >= 1000 * Us)
        return QStringLiteral("%1 ms").arg(ns / (1000 * Us));
    return QStringLiteral("%1 µs").arg(ns / Us);
}

// A field's value as a table shows it and a key counts it.
QString valueText(const QVariant &v)
{
    // The text key that FieldCounts::find() uses for a value that is not a number is this same
    // text.
    return v.isValid() ? v.toString() : QStringLiteral("(none)");
}

// Whether a decoder's reason for failing a frame is its check (a frame whose
// framing left the check to the decoder).
bool isCheckProblem(const QString &problem)
{
    // Only these four prefixes count as a check failure; any other problem text from a decoder
    // counts as malformed in takeDecoded().
    return problem.startsWith(QLatin1String("CRC ")) || problem.startsWith(QLatin1String("LRC "))
           || problem.startsWith(QLatin1String("checksum")) || problem.startsWith(QLatin1String("bad checksum"));
}

// Percentile fields are left out when nothing was measured, and only bins with a count are listed;
// the last bin gets no belowNs, because upperEdgeNs() gives -1 there.
QJsonObject summaryJson(const TimeSeries &series)
{
    const TimeSeries::Summary s = series.summary();
    QJsonObject o{{QStringLiteral("count"), s.count}};
    if (s.count > 0) {
        o[QStringLiteral("minNs")] = s.min;
        o[QStringLiteral("p50Ns")] = s.p50;
        o[QStringLiteral("p95Ns")] = s.p95;
        o[QStringLiteral("p99Ns")] = s.p99;
        o[QStringLiteral("maxNs")] = s.max;
    }
    QJsonArray bins;
    for (int b = 0; b < TimeHistogram::Bins; ++b) {
        if (series.histogram.count(b) == 0)
            continue;
        QJsonObject bin{{QStringLiteral("bin"), TimeHistogram::label(b)},
                        {QStringLiteral("count"), series.histogram.count(b)}};
        if (TimeHistogram::upperEdgeNs(b) > 0)
            bin[QStringLiteral("belowNs")] = TimeHistogram::upperEdgeNs(b);
        bins.append(bin);
    }
    o[QStringLiteral("histogram")] = bins;
    return o;
}

QList<qint64> toList(const std::vector<qint64> &rows)
{
    return QList<qint64>(rows.begin(), rows.end());
}

} // namespace

// Bins out of range also give -1.
qint64 TimeHistogram::upperEdgeNs(int bin)
{
    return bin >= 0 && bin < Bins - 1 ? Edges[bin] : -1;
}

// upper_bound counts the edges at or below ns, so an edge value belongs to the bin it opens: 9'999
// ns is bin 0, 10'000 ns is bin 1, anything from 2 s up is bin 17, and negative values fall in bin
// 0.
int TimeHistogram::binOf(qint64 ns)
{
    return int(std::upper_bound(std::begin(Edges), std::end(Edges), ns) - std::begin(Edges));
}

QString TimeHistogram::label(int bin)
{
    // A bin below the range is labelled as the first bin and one above it as the last.
    if (bin <= 0)
        return QStringLiteral("< ") + edgeText(Edges[0]);
    if (bin >= Bins - 1)
        return QStringLiteral(">= ") + edgeText(Edges[Bins - 2]);
    return edgeText(Edges[bin - 1]) + QStringLiteral(" - ") + edgeText(Edges[bin]);
}

// values keeps arrival order, which rowsOf() relies on to match each gap value with m_gapRows at
// the same index.
void TimeSeries::add(qint64 ns)
{
    values.push_back(ns);
    histogram.add(ns);
}

TimeSeries::Summary TimeSeries::summary() const
{
    Summary s;
    s.count = qint64(values.size());
    if (values.empty())
        return s;
    // Sorts a copy on every call, so values stays in arrival order.
    std::vector<qint64> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](double q) {
        // Nearest rank: with 10 values, p50 takes rank ceil(5.0) = 5, the 5th smallest, and p95
        // takes ceil(9.5) = 10, the largest; the clamp keeps the rank between 1 and n.
        const qint64 r = qint64(std::ceil(q * double(sorted.size())));
        return sorted[size_t(std::clamp<qint64>(r, 1, qint64(sorted.size())) - 1)];
    };
    s.min = sorted.front();
    s.p50 = rank(0.50);
    s.p95 = rank(0.95);
    s.p99 = rank(0.99);
    s.max = sorted.back();
    return s;
}

// Assigning a fresh object drops every count, the pending requests and the decoder state, so the
// new rows start from nothing.
void ConversationStats::reset(const FramedRows *rows, const Options &options)
{
    *this = ConversationStats();
    m_rows = rows;
    m_options = options;
}

bool ConversationStats::upToDate() const
{
    // With no rows there is nothing to take, so it counts as up to date.
    return !m_rows || m_next >= m_rows->rowCount();
}

qint64 ConversationStats::update(qint64 maxRows)
{
    if (!m_rows)
        return 0;
    // A negative maxRows takes nothing, and a slice never runs past the rows framed so far, so the
    // next call picks up where this one stopped.
    const qint64 end = std::min(m_rows->rowCount(), m_next + std::max<qint64>(0, maxRows));
    const qint64 first = m_next;
    for (; m_next < end; ++m_next)
        take(m_next);
    return end - first;
}

void ConversationStats::take(qint64 i)
{
    const TimelineRow r = m_rows->row(i);
    // Rows that are not data are only counted.
    if (!r.isData()) {
        ++m_otherEvents;
        return;
    }
    const EventSource *source = m_rows->source();
    const qint64 firstNs = source->wallTimeNs(source->event(r.firstEvent).time);
    // A row of one event reuses the first time instead of looking up the same event again.
    const qint64 lastNs = r.lastEvent == r.firstEvent ? firstNs : source->wallTimeNs(source->event(r.lastEvent).time);
    const bool sent = r.kind == RecordEvent::Sent;
    // Anything that is not Sent counts as received (direction 1).
    const int dir = sent ? 0 : 1;
    ++m_frames[dir];
    m_bytes[dir] += r.length;
    ++m_portFrames[r.port];
    m_portBytes[r.port] += r.length;
    // m_frames was just incremented, so this is the first data frame, and it fixes the start of
    // the span that the rates use.
    if (dataFrames() == 1)
        m_firstNs = firstNs;
    m_lastNs = std::max(m_lastNs, lastNs);
    const qint64 second = firstNs / Second;
    // Counts frames per whole second of the wall clock, by each frame's first byte: frames at 4.9
    // s and 5.1 s land in different seconds although they are 0.2 s apart. The count restarts
    // whenever a frame's second differs from the previous one in that direction.
    if (second != m_second[dir]) {
        m_second[dir] = second;
        m_inSecond[dir] = 0;
    }
    m_peak[dir] = std::max(m_peak[dir], ++m_inSecond[dir]);
    // The first data frame has no gap, so m_gapRows stays one shorter than the frame count; each
    // gap is recorded under the row that ends it.
    if (m_prevLastNs >= 0) {
        // Frames of the two directions may overlap on a full-duplex line.
        m_gaps.add(std::max<qint64>(0, firstNs - m_prevLastNs));
        m_gapRows.push_back(i);
    }
    // Keeping the latest last byte seen, not this frame's own, means a short frame inside a longer
    // one in the other direction cannot shorten the next gap.
    m_prevLastNs = std::max(m_prevLastNs, lastNs);

    // This is the framing's own verdict: BadCheck counts as a check failure and every other
    // problem as malformed.
    if (r.failed()) {
        m_failedRows.push_back(i);
        (r.problem == Frame::BadCheck ? m_checkRows : m_malformedRows).push_back(i);
    }
    takeDecoded(i, firstNs, lastNs, sent);
}

void ConversationStats::takeDecoded(qint64 i, qint64 firstNs, qint64 lastNs, bool sent)
{
    const TimelineRow r = m_rows->row(i);
    const DecodeAs &as = m_options.decodeAs;
    // Nothing is decoded when decoding is off and no port has its own decoder.
    if (as.isNone() && as.perPort().empty())
        return;
    const QByteArray payload = m_rows->payload(i);
    const std::shared_ptr<const Decoder> decoder = m_rows->decoderFor(i, as, payload);
    if (!decoder)
        return;
    DecodeFrame df;
    df.bytes = payload;
    df.direction = sent ? FrameDirection::Sent : FrameDirection::Received;
    df.timeNs = firstNs;
    df.framing = &m_rows->settingsOf(r.port);
    // The rows come in order, so the state the row before left is at hand:
    // each frame decodes once, as FramedRows::decode() pairs it.
    if (decoder != m_decoder) {
        // A change of decoder, the first one included, starts a fresh state and replays the
        // previous decoded row's payload into it at Verdict detail, so the state holds what the
        // row before left, as it does when the decoder stays the same.
        m_state = decoder->newState();
        if (m_state && !m_lastPayload.isNull()) {
            DecodeFrame before = df;
            before.bytes = m_lastPayload;
            decoder->decode(before, DecodeDetail::Verdict, m_state.get());
        }
        m_decoder = decoder;
        m_fieldSlots.clear();
        // Maps each of the decoder's counted fields to a slot in m_fields by name, adding the
        // field and its FieldCounts on first sight; decoders that share a field name share its
        // table, and m_fieldSlots[k] is where the decoder's k-th value goes.
        for (const QString &field : decoder->countedFields()) {
            qsizetype f = m_fields.indexOf(field);
            if (f < 0) {
                m_fields << field;
                m_keys.append(FieldCounts());
                f = m_fields.size() - 1;
            }
            m_fieldSlots << int(f);
        }
    }
    const Decoded d = decoder->decode(df, decoder->countingDetail(), m_state.get());
    // Only rows that reach the decoder update m_lastPayload.
    m_lastPayload = payload;
    const bool failed = d.failed || r.failed();
    // A frame the framing already failed is not listed twice; a failure found only by the decoder
    // is classified by isCheckProblem() from its problem text.
    if (d.failed && !r.failed()) {
        m_failedRows.push_back(i);
        (isCheckProblem(d.problem) ? m_checkRows : m_malformedRows).push_back(i);
    }
    const std::optional<PairKey> pair = decoder->pairKey(df, d);
    if (!m_fieldSlots.isEmpty()) {
        // values.value(k) gives an invalid QVariant when the decoder returns fewer values than
        // fields, and that value counts as "(none)".
        const QVariantList values = decoder->countedValues(df, d);
        for (int k = 0; k < m_fieldSlots.size(); ++k)
            addKey(m_fieldSlots[k], values.value(k), i, failed, pair);
    }

    if (!pair)
        return;
    // A second request with the same key arriving before any response pushes the first one out as
    // unanswered, and the newer one waits in its place.
    if (pair->role == PairKey::Request) {
        ++m_requests;
        const auto it = m_pending.constFind(pair->key);
        if (it != m_pending.cend())
            m_expiredRows.push_back(it->row);
        m_pending.insert(pair->key, Pending{i, firstNs, lastNs});
        return;
    }
    ++m_responses;
    // Exception responses also count as responses.
    if (pair->role == PairKey::ExceptionResponse)
        m_exceptionRows.push_back(i);
    const auto it = m_pending.find(pair->key);
    if (it == m_pending.end()) {
        m_unmatchedRows.push_back(i);
        return;
    }
    const Pending p = *it;
    m_pending.erase(it);
    // The timeout runs from the request's last byte to the response's first; only a longer wait
    // fails, so a response exactly at the timeout still pairs. A late response leaves its request
    // unanswered and is itself unmatched.
    if (firstNs - p.lastNs > m_options.timeoutNs) {
        m_expiredRows.push_back(p.row);
        m_unmatchedRows.push_back(i);
        return;
    }
    // Example: a request from 0 to 5 ms answered at 12 ms gives lastToFirst 7 ms and firstToFirst
    // 12 ms.
    const Pair done{p.row, i, firstNs - p.lastNs, firstNs - p.firstNs};
    m_pairs.push_back(done);
    m_response[0].add(done.lastToFirstNs);
    m_response[1].add(done.firstToFirstNs);
}

int ConversationStats::FieldCounts::find(const QVariant &value) const
{
    bool number = false;
    // A string is always looked up by text, even "12"; any other value that converts to an integer
    // is looked up by number, so an int 5 and a qint64 5 share one entry.
    const qint64 n = value.typeId() == QMetaType::QString ? 0 : value.toLongLong(&number);
    if (number)
        return byNumber.value(n, -1);
    return byText.value(valueText(value), -1);
}

void ConversationStats::addKey(int field, const QVariant &value, qint64 row, bool failed,
                               const std::optional<PairKey> &pair)
{
    FieldCounts &fc = m_keys[field];
    int at = fc.find(value);
    if (at < 0) {
        // values and counts grow together, so an entry has the same index in both.
        at = int(fc.counts.size());
        fc.counts.emplace_back();
        fc.values << value;
        bool number = false;
        // This number-or-text rule must match find(), or a stored value would never be found again
        // and would get a new entry on every frame.
        const qint64 n = value.typeId() == QMetaType::QString ? 0 : value.toLongLong(&number);
        if (number)
            fc.byNumber.insert(n, at);
        else
            fc.byText.insert(valueText(value), at);
    }
    KeyCount &k = fc.counts[size_t(at)];
    ++k.frames;
    k.failed += failed ? 1 : 0;
    if (pair) {
        k.requests += pair->role == PairKey::Request ? 1 : 0;
        // Every role that is not a request counts as a response, so an exception response counts
        // in both responses and exceptions.
        k.responses += pair->role != PairKey::Request ? 1 : 0;
        k.exceptions += pair->role == PairKey::ExceptionResponse ? 1 : 0;
    }
    k.rows.push_back(row);
}

std::vector<qint64> ConversationStats::unansweredRows() const
{
    std::vector<qint64> out = m_expiredRows;
    // The source has ended when there are no rows, or when it has no source or no longer grows and
    // every row has been taken. At that point every pending request is unanswered; before it, only
    // those whose last byte is more than the timeout before the latest frame time.
    const bool ended = !m_rows || ((!m_rows->source() || !m_rows->source()->isGrowing()) && upToDate());
    for (const Pending &p : m_pending) {
        if (ended || m_lastNs - p.lastNs > m_options.timeoutNs)
            out.push_back(p.row);
    }
    // m_expiredRows is not in row order and m_pending is a hash, hence the sort.
    std::sort(out.begin(), out.end());
    return out;
}

double ConversationStats::framesPerSecond(int direction) const
{
    // Example: 100 sent frames over a 2 s span give 50 frames/s; a span of zero (one frame, or all
    // frames at one instant) gives 0.
    return spanNs() > 0 ? double(m_frames[direction]) * 1e9 / double(spanNs()) : 0.0;
}

double ConversationStats::bytesPerSecond(int direction) const
{
    return spanNs() > 0 ? double(m_bytes[direction]) * 1e9 / double(spanNs()) : 0.0;
}

QList<QVariant> ConversationStats::countedValues(int field) const
{
    // A field out of range gives an empty list.
    QList<QVariant> values = field >= 0 && field < m_keys.size() ? m_keys[field].values : QList<QVariant>();
    std::sort(values.begin(), values.end(), [](const QVariant &a, const QVariant &b) {
        // Valid values come before invalid ones, so "(none)" ends the list; two values that both
        // convert to integers, strings such as "9" and "10" included, compare as numbers, and
        // anything else compares by text.
        if (a.isValid() != b.isValid())
            return a.isValid();
        bool na = false;
        bool nb = false;
        const qint64 x = a.toLongLong(&na);
        const qint64 y = b.toLongLong(&nb);
        if (na && nb)
            return x < y;
        return a.toString() < b.toString();
    });
    return values;
}

const ConversationStats::KeyCount *ConversationStats::keyCount(int field, const QVariant &value) const
{
    // The pointer goes into a vector that grows as rows are taken, so it holds only until the next
    // update(); it is null for an unknown field or value.
    if (field < 0 || field >= m_keys.size())
        return nullptr;
    const int at = m_keys[field].find(value);
    return at < 0 ? nullptr : &m_keys[field].counts[size_t(at)];
}

QList<qint64> ConversationStats::rowsOf(const StatsSelection &s) const
{
    QList<qint64> out;
    switch (s.kind) {
    case StatsSelection::None:
        break;
    case StatsSelection::Direction:
        // Direction and port selections scan the taken rows again instead of keeping lists; with
        // no rows m_next is 0 and nothing is scanned. Index 0 selects sent frames.
        for (qint64 i = 0; i < m_next; ++i) {
            const TimelineRow r = m_rows->row(i);
            if (r.isData() && (r.kind == RecordEvent::Sent) == (s.index == 0))
                out << i;
        }
        break;
    case StatsSelection::Port:
        for (qint64 i = 0; i < m_next; ++i) {
            const TimelineRow r = m_rows->row(i);
            if (r.isData() && r.port == s.index)
                out << i;
        }
        break;
    case StatsSelection::Failed:
        // These lists were filled in row order as rows were taken, so they come out in order.
        out = toList(m_failedRows);
        break;
    case StatsSelection::CheckFailed:
        out = toList(m_checkRows);
        break;
    case StatsSelection::Malformed:
        out = toList(m_malformedRows);
        break;
    case StatsSelection::Exception:
        out = toList(m_exceptionRows);
        break;
    case StatsSelection::Unanswered:
        out = toList(unansweredRows());
        break;
    case StatsSelection::Unmatched:
        out = toList(m_unmatchedRows);
        break;
    case StatsSelection::KeyValue:
        if (const KeyCount *k = keyCount(s.index, s.value))
            out = toList(k->rows);
        break;
    case StatsSelection::ResponseBin: {
        // The bin of each pair is computed again from its stored time, and each matching pair adds
        // both its request row and its response row, sorted afterwards.
        const int bin = s.value.toInt();
        for (const Pair &p : m_pairs) {
            if (TimeHistogram::binOf(s.index == 0 ? p.lastToFirstNs : p.firstToFirstNs) == bin)
                out << p.requestRow << p.responseRow;
        }
        std::sort(out.begin(), out.end());
        break;
    }
    case StatsSelection::GapBin: {
        const int bin = s.value.toInt();
        for (size_t g = 0; g < m_gapRows.size(); ++g) {
            // take() pushes m_gaps.values and m_gapRows together, so index g names the same gap in
            // both.
            if (TimeHistogram::binOf(m_gaps.values[g]) == bin)
                out << m_gapRows[g];
        }
        break;
    }
    }
    return out;
}

QString ConversationStats::percent(qint64 part) const
{
    const qint64 all = dataFrames();
    // Example: 3 of 400 data frames give "0.75 %"; with no data frames the result is "-".
    return all > 0 ? QStringLiteral("%1 %").arg(100.0 * double(part) / double(all), 0, 'f', 2) : QStringLiteral("-");
}

QList<StatsTable> ConversationStats::tables() const
{
    QList<StatsTable> out;
    using S = StatsSelection;
    {
        StatsTable t;
        t.title = QStringLiteral("Frames");
        t.header = {QStringLiteral("What"), QStringLiteral("Count"), QStringLiteral("Of frames")};
        // Each row gets its selection at the same time, keeping one selection per row.
        const auto add = [&](const QString &what, qint64 n, S s, bool share = true) {
            t.rows << QStringList{what, QString::number(n), share ? percent(n) : QString()};
            t.selections << s;
        };
        add(QStringLiteral("Sent"), m_frames[0], S{S::Direction, 0, {}});
        add(QStringLiteral("Received"), m_frames[1], S{S::Direction, 1, {}});
        add(QStringLiteral("Failed"), failed(), S{S::Failed, 0, {}});
        add(QStringLiteral("  check failures"), checkFailed(), S{S::CheckFailed, 0, {}});
        add(QStringLiteral("  malformed"), malformed(), S{S::Malformed, 0, {}});
        // Requests and responses get the empty selection, for which rowsOf() returns no rows.
        add(QStringLiteral("Requests"), m_requests, S{});
        add(QStringLiteral("Responses"), m_responses, S{});
        add(QStringLiteral("  exceptions"), exceptions(), S{S::Exception, 0, {}});
        add(QStringLiteral("Requests unanswered (%1)").arg(duration(m_options.timeoutNs)), unanswered(),
            S{S::Unanswered, 0, {}});
        add(QStringLiteral("Responses to no request"), unmatched(), S{S::Unmatched, 0, {}});
        // Other events are not data frames, so no share is shown for them.
        add(QStringLiteral("Other events"), m_otherEvents, S{}, false);
        out << t;
    }
    {
        StatsTable t;
        t.title = QStringLiteral("Rates");
        t.header = {QStringLiteral("Direction"), QStringLiteral("Frames"),  QStringLiteral("Bytes"),
                    QStringLiteral("Frames/s"),  QStringLiteral("Bytes/s"), QStringLiteral("Peak frames/s")};
        for (int dir = 0; dir < 2; ++dir) {
            t.rows << QStringList{QLatin1String(dir == 0 ? "Sent" : "Received"),
                                  QString::number(m_frames[dir]),
                                  QString::number(m_bytes[dir]),
                                  QString::number(framesPerSecond(dir), 'f', 1),
                                  QString::number(bytesPerSecond(dir), 'f', 1),
                                  QString::number(m_peak[dir])};
            t.selections << S{S::Direction, dir, {}};
        }
        out << t;
    }
    if (const TappedPorts ports = m_rows && m_rows->source() ? m_rows->source()->ports() : TappedPorts();
        !ports.isEmpty()) {
        // A record of several tapped ports: each port's share.
        StatsTable t;
        t.title = QStringLiteral("By port");
        t.header = {QStringLiteral("Port"), QStringLiteral("Device"), QStringLiteral("Frames"), QStringLiteral("Bytes"),
                    QStringLiteral("Of frames")};
        for (qsizetype k = 0; k < ports.size(); ++k) {
            // The k-th tapped port is counted under port number k + 1.
            const quint8 port = quint8(k + 1);
            t.rows << QStringList{ports[k].name, ports[k].device, QString::number(m_portFrames[port]),
                                  QString::number(m_portBytes[port]), percent(m_portFrames[port])};
            t.selections << S{S::Port, port, {}};
        }
        out << t;
    }
    for (int f = 0; f < m_fields.size(); ++f) {
        StatsTable t;
        t.title = QStringLiteral("By %1").arg(m_fields[f]);
        t.header = {m_fields[f],
                    QStringLiteral("Frames"),
                    QStringLiteral("Requests"),
                    QStringLiteral("Responses"),
                    QStringLiteral("Exceptions"),
                    QStringLiteral("Failed")};
        for (const QVariant &v : countedValues(f)) {
            // Never null here, since v came from this field's own values.
            const KeyCount *k = keyCount(f, v);
            t.rows << QStringList{valueText(v),
                                  QString::number(k->frames),
                                  QString::number(k->requests),
                                  QString::number(k->responses),
                                  QString::number(k->exceptions),
                                  QString::number(k->failed)};
            t.selections << S{S::KeyValue, f, v};
        }
        out << t;
    }
    {
        StatsTable t;
        t.title = QStringLiteral("Response times");
        t.header = {QStringLiteral("Measure"), QStringLiteral("Count"), QStringLiteral("Min"), QStringLiteral("p50"),
                    QStringLiteral("p95"),     QStringLiteral("p99"),   QStringLiteral("Max")};
        const auto add = [&](const QString &what, const TimeSeries &series) {
            const TimeSeries::Summary s = series.summary();
            // When nothing was measured, every time cell shows "-".
            const auto cell = [&](qint64 v) { return s.count ? duration(v) : QStringLiteral("-"); };
            t.rows << QStringList{
                what, QString::number(s.count), cell(s.min), cell(s.p50), cell(s.p95), cell(s.p99), cell(s.max)};
            t.selections << S{};
        };
        add(QStringLiteral("request's last byte to response's first"), m_response[0]);
        add(QStringLiteral("request's first byte to response's first (as tshark)"), m_response[1]);
        add(QStringLiteral("gap between frames"), m_gaps);
        out << t;
    }
    return out;
}

StatsTable ConversationStats::responseHistogram(int measure) const
{
    StatsTable t;
    t.title = measure == 0 ? QStringLiteral("Response times (last byte to first byte)")
                           : QStringLiteral("Response times (first byte to first byte)");
    t.header = {QStringLiteral("Time"), QStringLiteral("Responses")};
    // Every bin is listed, empty ones included; toText() trims the empty ones at both ends.
    // measure must be 0 or 1, as it indexes m_response.
    for (int b = 0; b < TimeHistogram::Bins; ++b) {
        t.rows << QStringList{TimeHistogram::label(b), QString::number(m_response[measure].histogram.count(b))};
        t.selections << StatsSelection{StatsSelection::ResponseBin, measure, b};
    }
    return t;
}

StatsTable ConversationStats::gapHistogram() const
{
    StatsTable t;
    t.title = QStringLiteral("Gaps between frames");
    t.header = {QStringLiteral("Gap"), QStringLiteral("Frames")};
    for (int b = 0; b < TimeHistogram::Bins; ++b) {
        t.rows << QStringList{TimeHistogram::label(b), QString::number(m_gaps.histogram.count(b))};
        t.selections << StatsSelection{StatsSelection::GapBin, 0, b};
    }
    return t;
}

QString ConversationStats::toText() const
{
    QString out;
    QList<StatsTable> all = tables();
    all << responseHistogram(0) << responseHistogram(1) << gapHistogram();
    for (const StatsTable &t : all) {
        QList<int> widths;
        for (const QString &h : t.header)
            widths << int(h.size());
        for (const QStringList &row : t.rows)
            for (int c = 0; c < row.size() && c < widths.size(); ++c)
                widths[c] = std::max(widths[c], int(row[c].size()));
        const auto line = [&](const QStringList &cells) {
            QString l;
            for (int c = 0; c < cells.size(); ++c)
                l += c == 0 ? cells[c].leftJustified(widths[c])
                            : QStringLiteral("  ") + cells[c].rightJustified(widths[c]);
            while (l.endsWith(QLatin1Char(' ')))
                l.chop(1);
            return l + QLatin1Char('\n');
        };
        // A histogram shows from its first bin counted to its last.
        qsizetype from = 0;
        qsizetype to = t.rows.size();
        // For a table whose first selection is of kind ResponseBin or later, the rows at either
        // end whose last cell is "0" are dropped: counts only in bins 3 and 5 print bins 3 to 5,
        // with the empty bin 4 kept.
        if (!t.selections.isEmpty() && t.selections.front().kind >= StatsSelection::ResponseBin) {
            while (from < to && t.rows[from].back() == QLatin1String("0"))
                ++from;
            while (to > from && t.rows[to - 1].back() == QLatin1String("0"))
                --to;
        }
        out += t.title + QLatin1Char('\n') + line(t.header);
        for (qsizetype r = from; r < to; ++r)
            out += line(t.rows[r]);
        out += QLatin1Char('\n');
    }
    return out;
}

QJsonObject ConversationStats::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("decode")] = m_options.decodeAs.toText();
    o[QStringLiteral("timeoutNs")] = m_options.timeoutNs;
    for (int dir = 0; dir < 2; ++dir) {
        o[QLatin1String(dir == 0 ? "sent" : "received")] = QJsonObject{
            {QStringLiteral("frames"), m_frames[dir]},
            {QStringLiteral("bytes"), m_bytes[dir]},
            {QStringLiteral("framesPerSecond"), framesPerSecond(dir)},
            {QStringLiteral("bytesPerSecond"), bytesPerSecond(dir)},
            {QStringLiteral("peakFramesPerSecond"), m_peak[dir]},
        };
    }
    o[QStringLiteral("frames")] = dataFrames();
    o[QStringLiteral("spanNs")] = spanNs();
    o[QStringLiteral("otherEvents")] = m_otherEvents;
    o[QStringLiteral("failed")] = failed();
    o[QStringLiteral("checkFailed")] = checkFailed();
    o[QStringLiteral("malformed")] = malformed();
    o[QStringLiteral("requests")] = m_requests;
    o[QStringLiteral("responses")] = m_responses;
    o[QStringLiteral("exceptions")] = exceptions();
    o[QStringLiteral("unanswered")] = unanswered();
    o[QStringLiteral("unmatchedResponses")] = unmatched();
    QJsonObject keys;
    for (int f = 0; f < m_fields.size(); ++f) {
        QJsonArray values;
        // Values come in the same order the tables show them.
        for (const QVariant &v : countedValues(f)) {
            const KeyCount *k = keyCount(f, v);
            values.append(QJsonObject{{QStringLiteral("value"), QJsonValue::fromVariant(v)},
                                      {QStringLiteral("frames"), k->frames},
                                      {QStringLiteral("requests"), k->requests},
                                      {QStringLiteral("responses"), k->responses},
                                      {QStringLiteral("exceptions"), k->exceptions},
                                      {QStringLiteral("failed"), k->failed}});
        }
        keys[m_fields[f]] = values;
    }
    o[QStringLiteral("by")] = keys;
    // Each time series is summarized by summaryJson(), which lists only the bins that have a
    // count.
    o[QStringLiteral("responseTimeLastToFirst")] = summaryJson(m_response[0]);
    o[QStringLiteral("responseTimeFirstToFirst")] = summaryJson(m_response[1]);
    o[QStringLiteral("gaps")] = summaryJson(m_gaps);
    return o;
}

QByteArray csvOf(const StatsTable &table)
{
    QByteArray out;
    const auto line = [&](const QStringList &cells) {
        for (qsizetype c = 0; c < cells.size(); ++c) {
            // Cells are trimmed first; a cell holding a comma, a quote or a line end is quoted
            // with its inner quotes doubled, so a"b becomes "a""b".
            QString cell = cells[c].trimmed();
            if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n'))
                || cell.contains(QLatin1Char('\r')))
                cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            if (c > 0)
                out += ',';
            out += cell.toUtf8();
        }
        // Every line, the last one included, ends in CR LF.
        out += "\r\n";
    };
    line(table.header);
    for (const QStringList &row : table.rows)
        line(row);
    return out;
}
