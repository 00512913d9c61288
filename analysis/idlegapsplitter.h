#pragma once

#include "chunkedarray.h"
#include "eventsource.h"

#include <QString>
#include <QtGlobal>

// Bits on the line per character of a mode string ("9600,N,8,1": start bit,
// data bits, parity bit unless N, stop bits), or 0 when it cannot be read.
double bitsPerCharacter(const QString &mode);
// The time one character takes on the line at the mode, in nanoseconds, or 0.
qint64 characterTimeNs(const QString &mode);
// An idle gap of `characters` character times at the mode (3.5 by default:
// the silence that ends a Modbus RTU frame), in nanoseconds, or 0.
qint64 idleGapNs(const QString &mode, double characters = 3.5);

// One packet of the record: consecutive events that belong together.
struct RecordPacket
{
    qint64 firstEvent = 0;  // index in the record of its first event
    quint32 eventCount = 0; // events in it (all of one direction for data)
    quint32 length = 0;     // bytes in it (0 for a line event); for a run
                            // the spool could not keep, the bytes lost
};
static_assert(sizeof(RecordPacket) == 16);

// Whether an event belongs to the packet before it, as the record is cut into
// packets: the one rule that the timeline and every saved file follow.
//
// Data of one direction of one port joins while the times the chunks were seen lie no
// further apart than the idle gap. Only observed times count: how long bytes
// took on the line cannot be known from the nominal rate (pseudo-terminals
// and USB adapters ignore it), so no chunk is moved back or forward in time
// by it. A run of events the spool could not keep is one packet, with the
// record's own marker for it; every other event stands alone.
class PacketEdge
{
public:
    enum Kind : quint8 {
        None,  // no packet open: the next event starts one
        Data,  // received or sent bytes
        Lost,  // events the spool could not keep
        Other, // a line change, an open, an error report, a marker
    };

    static Kind kindOf(const RecordEvent &e);

    // Whether `e`, the next event, joins the open packet.
    bool joins(const RecordEvent &e, qint64 gapNs) const;
    // Takes `e` in; `packetLength` is the bytes of its packet with it.
    void take(const RecordEvent &e, quint32 packetLength);
    // Whether the open packet can still grow when the next event comes at
    // `now` or later: false once the gap has passed since its last chunk.
    bool openAt(qint64 now, qint64 gapNs) const;
    // The open packet is complete: the next event starts a new one.
    void close() { m_kind = None; }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind = None;
    quint8 m_dataKind = 0;
    quint8 m_port = 0;
    qint64 m_lastTime = 0;
    quint32 m_length = 0;
};

// Cuts the record's events into packets by PacketEdge's rule and keeps them,
// for a view that moves about the whole record.
//
// Incremental: events are fed in record order and only the last packet ever
// changes.
class IdleGapSplitter
{
public:
    explicit IdleGapSplitter(qint64 gapNs = 0)
        : m_gapNs(gapNs)
    {}

    qint64 gapNs() const { return m_gapNs; }
    // A new gap; the packets are cut again from the record's start.
    void setGap(qint64 gapNs);
    void clear();
    // Keeps the packets in a scratch file in `folder`, so that only the
    // newest stay resident (see ChunkedArray); false when it cannot be made.
    bool useScratchFile(const QString &folder) { return m_packets.useScratchFile(folder); }

    // Feeds event `index` (the next one in record order). Returns true when it
    // started a new packet, false when it joined the last one.
    bool append(const RecordEvent &e, qint64 index);
    // Feeds the source's events from the first not yet fed up to its
    // readable end.
    void update(const EventSource &source) { update(source, source.readableCount()); }
    // The same, up to event `end` (exclusive).
    void update(const EventSource &source, qint64 end);

    // Nothing came up to `now`: when nothing that comes from then on can
    // join the last packet (its gap has passed, or it is a line event), it
    // is complete, and closed so that nothing does. Returns whether it is.
    bool settle(qint64 now);

    qint64 packetCount() const { return m_packets.size(); }
    RecordPacket packet(qint64 i) const { return m_packets[i]; }
    // Events fed so far.
    qint64 eventsFed() const { return m_fed; }

private:
    qint64 m_gapNs;
    ChunkedArray<RecordPacket> m_packets;
    qint64 m_fed = 0;
    PacketEdge m_edge;
};
