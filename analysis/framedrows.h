#pragma once

#include "chunkedarray.h"
#include "decode.h"
#include "decoderregistry.h"
#include "eventsource.h"
#include "framing.h"
#include "idlegapsplitter.h"

#include <QByteArray>
#include <QString>

#include <limits>
#include <memory>

// One row of a timeline: a frame of one direction's bytes as the framing cut
// it, or an event that stands alone (a line change, an open, an error report,
// a run the spool could not keep, a damaged part of a file).
struct TimelineRow
{
    qint64 firstEvent = 0;   // the event holding its first byte (or the event)
    qint64 lastEvent = 0;    // the event holding its last byte
    quint32 firstOffset = 0; // its first byte's offset among firstEvent's bytes
    quint32 length = 0;      // bytes on the line, framing bytes included; for
                             // a lost run, the bytes lost; 0 for other events
    quint8 kind = 0;         // RecordEvent kind of its first event
    quint8 status = 0;       // Frame::Status
    quint8 problem = 0;      // Frame::Problem
    quint8 flags = 0;        // see below
    quint8 port = 0;         // RecordEvent::port() of its events

    // Flag: a run of events the spool could not keep.
    static constexpr quint8 FlagLost = 0x01;
    // Flag: still open at the end of what was fed (see openRows()).
    static constexpr quint8 FlagOpen = 0x02;

    bool isData() const { return RecordEvent::isDataKind(kind) && !(flags & FlagLost); }
    bool failed() const { return status != 0; }
    bool operator==(const TimelineRow &) const = default;
};
static_assert(sizeof(TimelineRow) == 32);

// A source's events cut into rows by a framing: the protocol's own frames of
// each direction of each port, every other event a row of its own. A frame
// holds the bytes of one direction of one port only, and a silence that ends
// one is judged on that port's bytes alone: for a record of several tapped
// ports the idle-gap framing, too, cuts each port's stream by itself. Incremental: events are
// fed in order as the source grows, and rows are only ever appended.
//
// Rows are in the order they became complete: a frame when its last byte is
// seen (or, for framings cut by silences, when a later event of either
// direction shows the silence has passed), an event when it comes. A frame
// still open when the source stops growing is closed there and marked
// incomplete; a port opened, closed or lost, or a run the spool could not
// keep, closes the open frames too (the stream broke there).
//
// The idle-gap framing gives exactly the packets IdleGapSplitter cuts. Only
// the rows are kept (32 bytes each, and 8 more to find an event's row); a
// frame's bytes, payload and decode are worked out again from the source
// when asked for.
//
// One thread feeds it (reset(), update()); the readers below may be called
// from other threads too, for rows below a rowCount() already seen.
class FramedRows
{
public:
    // Keeps the rows in scratch files in `scratchFolder` (an existing folder)
    // so that only the newest stay in memory; without one, in memory.
    explicit FramedRows(const QString &scratchFolder = QString());
    ~FramedRows();
    FramedRows(const FramedRows &) = delete;
    FramedRows &operator=(const FramedRows &) = delete;

    // Frames `source`'s events (may be null) by `settings`, from the start.
    // `portMode` stands in for a mode the settings leave to the port.
    void reset(const EventSource *source, const FramingSettings &settings, const QString &portMode);
    const FramingSettings &settings() const { return m_settings; }
    // What port `port`'s streams are framed by (a port of several may be
    // framed by settings of its own).
    const FramingSettings &settingsOf(quint8 port) const;
    const EventSource *source() const;

    // Feeds the source's events from the first not yet fed up to its
    // readableCount(), at most `maxEvents` of them (so a long file can be
    // framed in slices); once all are fed and the source no longer grows,
    // closes the open frames. Returns the number of rows appended.
    qint64 update(qint64 maxEvents = std::numeric_limits<qint64>::max());
    qint64 eventsFed() const;
    // Nothing more came up to `time` (the record's clock) of a source still
    // growing: a frame that a silence ends (idle gaps, Modbus RTU) and whose
    // silence has passed by then is closed, though no later event shows it.
    // Once all events are fed only. Returns the number of rows appended.
    qint64 settle(qint64 time);

    qint64 rowCount() const;
    TimelineRow row(qint64 i) const;
    // The row holding event `event`'s bytes (the first such), or -1.
    qint64 rowOfEvent(qint64 event) const;

    // What is still open at the end of what was fed, as rows flagged
    // FlagOpen in the order of their first event: each direction's frame
    // (or the idle-gap packet) still growing, a run not kept still going.
    // They are what update() would append were the source to stop growing
    // now, so a live view shows them after the rows; they change as events
    // come. None while events remain to be fed.
    QList<TimelineRow> openRows() const;
    // Up to `limit` of a row's bytes on the line (an open row's too).
    QByteArray bytesOf(const TimelineRow &row, qint64 limit) const;

    // The row's bytes as they were on the line (framing bytes included); line
    // event rows give none.
    QByteArray rawBytes(qint64 i) const;
    // Its first `count` bytes on the line (for a cell), cheaply.
    QByteArray firstBytes(qint64 i, qsizetype count) const;
    // The row's payload as a decoder is given it, cheaply where the framing
    // takes nothing off.
    QByteArray payload(qint64 i) const;
    // The row's frame again, with its payload and check result (its start
    // and end count from the row's first byte).
    Frame frame(qint64 i) const;

    // The decode of row `i` as `as` says (for the row's port, when it says
    // so apart); a Modbus response is paired with
    // the request before it. A row that failed framing has failed = true
    // and its framing reason first in `problem`. `detail` leaves out what is
    // not shown (the field tree of every row but the one in a detail pane);
    // Fields is asked of the decoders that give it, Full of the others.
    Decoded decode(qint64 i, const DecodeAs &as, DecodeDetail detail = DecodeDetail::Full) const;
    // Whether row `i` fails, by its framing or its decode, without a text
    // being made for it.
    bool decodeFailed(qint64 i, const DecodeAs &as) const;
    // The decoder row `i` (whose payload is `payload`) decodes with under
    // `as`: Auto's choice for it, or null for None.
    std::shared_ptr<const Decoder> decoderFor(qint64 i, const DecodeAs &as, const QByteArray &payload) const;

private:
    // (implementation detail)
    struct Impl;
    std::unique_ptr<Impl> d;
    FramingSettings m_settings;
};
