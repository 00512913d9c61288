/*
 * Derives serial line timings from a mode string and cuts the record's events into packets.
 * IdleGapSplitter feeds each event in record order through PacketEdge: joins() decides whether it
 * extends the last packet, and take() then records that event's kind, direction, port, time and
 * the packet's running byte count. settle() closes the edge once the gap has passed, and setGap()
 * empties everything so the next update() refeeds from event 0.
 */
#include "idlegapsplitter.h"

#include <QStringList>

#include <cmath>

double bitsPerCharacter(const QString &mode)
{
    const QStringList f = mode.split(QLatin1Char(','));
    if (f.size() != 4)
        return 0;
    bool ok = false;
    const int data = f[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return 0;
    const QString parity = f[1].trimmed().toUpper();
    // Exactly one of the letters N, O, E, M or S; only N adds no parity bit.
    if (parity.size() != 1 || !QStringLiteral("NOEMS").contains(parity))
        return 0;
    const double stop = f[3].trimmed().toDouble(&ok);
    // Only 1, 1.5 or 2 stop bits are accepted. For "9600,N,8,1" this returns 1 + 8 + 0 + 1 = 10
    // bits.
    if (!ok || (stop != 1.0 && stop != 1.5 && stop != 2.0))
        return 0;
    return 1 + data + (parity == QLatin1String("N") ? 0 : 1) + stop;
}

qint64 characterTimeNs(const QString &mode)
{
    bool ok = false;
    const qint64 baud = mode.section(QLatin1Char(','), 0, 0).trimmed().toLongLong(&ok);
    const double bits = bitsPerCharacter(mode);
    if (!ok || baud <= 0 || bits == 0)
        return 0;
    // At "9600,N,8,1": 10 × 1e9 / 9600 rounds to 1041667 ns. idleGapNs at 3.5 characters then
    // gives 3645835 ns.
    return qint64(std::llround(bits * 1e9 / double(baud)));
}

qint64 idleGapNs(const QString &mode, double characters)
{
    return qint64(std::llround(double(characterTimeNs(mode)) * characters));
}

PacketEdge::Kind PacketEdge::kindOf(const RecordEvent &e)
{
    if (e.flags & RecordEvent::FlagLost)
        return Lost;
    return e.isData() ? Data : Other;
}

bool PacketEdge::joins(const RecordEvent &e, qint64 gapNs) const
{
    switch (kindOf(e)) {
    case Data:
        // The summed length must still fit the 32-bit packet length. Otherwise a new packet
        // starts.
        return m_kind == Data && e.kind == m_dataKind && e.port() == m_port
               && quint64(m_length) + e.length <= 0xFFFFFFFFu && e.time - m_lastTime <= gapNs;
    case Lost:
        return m_kind == Lost;
    case Other:
        // The record's word on what it lost closes the run it tells of.
        return m_kind == Lost && (e.flags & RecordEvent::FlagLossMarker);
    default:
        return false;
    }
}

void PacketEdge::take(const RecordEvent &e, quint32 packetLength)
{
    const Kind kind = kindOf(e);
    // An Other event is its own packet, so the edge goes back to None and the next event starts
    // afresh.
    m_kind = kind == Other ? None : kind;
    m_dataKind = e.kind;
    m_port = e.port();
    m_lastTime = e.time;
    m_length = packetLength;
}

bool PacketEdge::openAt(qint64 now, qint64 gapNs) const
{
    return m_kind == Data && now - m_lastTime <= gapNs;
}

bool IdleGapSplitter::settle(qint64 now)
{
    // A lost run is never closed by time alone. Only the record's loss marker ends it.
    if (m_edge.kind() == PacketEdge::Lost || m_edge.openAt(now, m_gapNs))
        return false;
    m_edge.close();
    return true;
}

void IdleGapSplitter::setGap(qint64 gapNs)
{
    m_gapNs = gapNs;
    clear();
}

void IdleGapSplitter::clear()
{
    m_packets.clear();
    m_fed = 0;
    m_edge.close();
}

bool IdleGapSplitter::append(const RecordEvent &e, qint64 index)
{
    // Counts the event as fed, so that update() resumes just after it.
    m_fed = index + 1;
    // A lost chunk's length is what the run did not keep.
    const quint32 length = e.isData() ? e.length : 0;
    const bool joined = m_edge.joins(e, m_gapNs);
    if (joined) {
        RecordPacket &p = m_packets.last();
        ++p.eventCount;
        p.length += length;
        m_edge.take(e, p.length);
    } else {
        m_packets.append(RecordPacket{index, 1, length});
        m_edge.take(e, length);
    }
    return !joined;
}

void IdleGapSplitter::update(const EventSource &source, qint64 end)
{
    for (qint64 i = m_fed; i < end; ++i)
        append(source.event(i), i);
}
