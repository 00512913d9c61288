#include "triggerwatch.h"

#include "eventsource.h"
#include "framedrows.h"
#include "patternmatcher.h"
#include "rowfilter.h"

namespace {

// Characters kept before where the next match is looked for, so that a
// look-behind or \b sees what came before.
constexpr qsizetype kContext = 64;
// Events framed per update() at most.
constexpr qint64 kFrameSlice = 65536;
// The mode a source that tells none is framed with, as in the timeline.
const QString kDefaultMode = QStringLiteral("9600,N,8,1");

} // namespace

void StreamRegex::restart()
{
    m_start += m_buffer.size();
    m_buffer.clear();
    m_from = m_start;
}

void StreamRegex::feed(QStringView text, const Found &found)
{
    m_buffer += text;
    qsizetype keep = m_buffer.size(); // where a growing match begins
    for (;;) {
        const qsizetype from = m_from - m_start;
        if (from > m_buffer.size())
            break;
        const QRegularExpressionMatch m = m_regex.match(m_buffer, from, QRegularExpression::PartialPreferFirstMatch);
        if (m.hasPartialMatch()) {
            keep = m.capturedStart();
            if (m_buffer.size() - keep > MaxMatch) {
                // Too long to be waited for: looked for again one on.
                m_from = m_start + keep + 1;
                keep = m_buffer.size();
                continue;
            }
            // No match begins before it, whatever comes.
            m_from = m_start + keep;
            break;
        }
        if (!m.hasMatch()) {
            // Not even the start of one: none begins in what has come.
            m_from = m_start + m_buffer.size();
            break;
        }
        const qint64 start = m_start + m.capturedStart();
        const qint64 end = m_start + m.capturedEnd();
        found(start, end);
        // An empty match moves on by one, as a search of the whole text does.
        m_from = end > start ? end : end + 1;
    }
    const qsizetype cut = qMax<qsizetype>(0, qMin<qsizetype>(keep, m_from - m_start) - kContext);
    if (cut > 0) {
        m_buffer.remove(0, cut);
        m_start += cut;
    }
}

TriggerWatch::TriggerWatch(const TriggerCondition &condition, const TriggerFraming &framing)
    : m_condition(condition)
    , m_framing(framing)
{}

TriggerWatch::~TriggerWatch() = default;

void TriggerWatch::reset(const EventSource *source, qint64 first, const QString &scratchFolder)
{
    m_source = source;
    m_first = first;
    m_next = first;
    m_hits = 0;
    m_fired.reset();
    m_offset = {0, 0};
    m_lines = -1;
    m_rows.reset();
    m_rowsDone = 0;
    m_frames = 0;
    for (int d = 0; d < 2; ++d) {
        m_matchers[d].reset();
        m_regex[d].reset();
        m_pieces[d].clear();
        if (m_condition.kind == TriggerCondition::Kind::Bytes)
            m_matchers[d] = std::make_unique<PatternMatcher>(m_condition.pattern);
        if (m_condition.kind == TriggerCondition::Kind::Text)
            m_regex[d] = std::make_unique<StreamRegex>(m_condition.regex);
    }
    if (m_condition.needsFrames() && source) {
        m_rows = std::make_unique<FramedRows>(scratchFolder);
        m_rows->reset(source, m_framing.framing, source->mode().isEmpty() ? kDefaultMode : source->mode());
    }
}

void TriggerWatch::hit(TriggerHit h, const HitFound &found)
{
    h.number = ++m_hits;
    if (m_hits == m_condition.nth)
        m_fired = h;
    if (found)
        found(h);
}

void TriggerWatch::restartStreams()
{
    for (int d = 0; d < 2; ++d) {
        if (m_matchers[d])
            m_matchers[d]->restart();
        if (m_regex[d]) {
            m_regex[d]->restart();
            m_pieces[d].clear();
        }
    }
}

void TriggerWatch::feedData(qint64 i, qint64 time, bool sent, QByteArrayView bytes, const HitFound &found)
{
    const int d = sent ? 1 : 0;
    const qint64 start = m_offset[d];
    m_offset[d] += bytes.size();
    switch (m_condition.kind) {
    case TriggerCondition::Kind::Bytes:
        m_matchers[d]->feed(bytes, start, [&](qint64 tag, qsizetype offset) {
            hit({i, time, tag + offset, sent, 0}, found);
        });
        break;
    case TriggerCondition::Kind::Text: {
        std::deque<Piece> &pieces = m_pieces[d];
        pieces.push_back({start, i, time});
        m_regex[d]->feed(QString::fromLatin1(bytes.data(), bytes.size()), [&](qint64 s, qint64 e) {
            // Completed by the event holding its last byte (an empty match:
            // the byte it stands before).
            const qint64 last = qMax(s, e - 1);
            auto p = pieces.rbegin();
            while (p + 1 != pieces.rend() && p->start > last)
                ++p;
            hit({p->event, p->time, s, sent, 0}, found);
        });
        const qint64 kept = m_regex[d]->keptFrom();
        while (pieces.size() > 1 && pieces[1].start <= kept)
            pieces.pop_front();
        break;
    }
    case TriggerCondition::Kind::ByteCount:
        if (start < m_condition.count && m_condition.count <= m_offset[d])
            hit({i, time, m_condition.count - 1, sent, 0}, found);
        break;
    default:
        break;
    }
}

void TriggerWatch::update(const HitFound &found)
{
    if (!m_source)
        return;
    const qint64 end = m_source->readableCount();
    const bool bytes = m_condition.kind == TriggerCondition::Kind::Bytes
                       || m_condition.kind == TriggerCondition::Kind::Text
                       || m_condition.kind == TriggerCondition::Kind::ByteCount;
    for (; m_next < end; ++m_next) {
        const RecordEvent e = m_source->event(m_next);
        if (m_condition.kind == TriggerCondition::Kind::Line) {
            const bool lineEvent = e.kind == RecordEvent::InputLines || e.kind == RecordEvent::OutputLines;
            if (lineEvent && m_lines >= 0 && ((e.lines ^ m_lines) & m_condition.line)) {
                const int now = (e.lines & m_condition.line) ? 1 : 0;
                if (m_condition.lineState < 0 || m_condition.lineState == now)
                    hit({m_next, e.time, m_next, false, 0}, found);
            }
            m_lines = e.lines;
            continue;
        }
        if (!bytes)
            continue;
        if (e.isData() && !(e.flags & RecordEvent::FlagLost)) {
            const bool sent = e.kind == RecordEvent::Sent;
            if (m_condition.watches(sent))
                feedData(m_next, e.time, sent, m_source->payload(m_next), found);
        } else if (e.isData() || e.kind == RecordEvent::NotKept || e.kind == RecordEvent::Opened
                   || e.kind == RecordEvent::Reopened || e.kind == RecordEvent::Closed
                   || e.kind == RecordEvent::PortLost) {
            // The stream broke here: nothing matches across the break.
            restartStreams();
        }
    }
    if (m_rows) {
        // Framing starts at the record's first event: a watch armed late in
        // a long session catches up a slice per call, so the window that
        // armed it goes on answering.
        m_rows->update(kFrameSlice);
        takeRows(found);
    }
}

void TriggerWatch::settle(qint64 time, const HitFound &found)
{
    if (m_rows && m_rows->eventsFed() == m_source->readableCount()) {
        m_rows->settle(time);
        takeRows(found);
    }
}

void TriggerWatch::takeRows(const HitFound &found)
{
    RowCriteria criteria;
    criteria.otherEvents = false;
    criteria.decodeAs = m_framing.decodeAs;
    if (m_condition.kind == TriggerCondition::Kind::Problem)
        criteria.problemsOnly = true;
    if (m_condition.kind == TriggerCondition::Kind::Field)
        criteria.expression = m_condition.filter;
    const qint64 count = m_rows->rowCount();
    for (; m_rowsDone < count; ++m_rowsDone) {
        const TimelineRow row = m_rows->row(m_rowsDone);
        // Frames begun before the watch started are not its own.
        if (!row.isData() || row.firstEvent < m_first)
            continue;
        const bool sent = row.kind == RecordEvent::Sent;
        if (!m_condition.watches(sent))
            continue;
        const TriggerHit h{row.lastEvent, m_source->event(row.lastEvent).time, m_rowsDone, sent, 0};
        if (m_condition.kind == TriggerCondition::Kind::FrameCount) {
            if (++m_frames == m_condition.count)
                hit(h, found);
        } else if (RowFilter::matches(*m_rows, m_rowsDone, criteria)) {
            hit(h, found);
        }
    }
}
