/*
 * Writes chosen rows of a FramedRows as pcapng into a byte buffer that is flushed to the output
 * device. begin() writes the file header and takes the bookmark notes, step() writes rows in the
 * order rowAt gives, flushing whenever the buffer reaches its threshold, and finish() flushes the
 * rest. run() drives these in slices, reporting progress and checking for cancellation between
 * slices. A data row becomes one packet or several pieces, a row of lost data becomes one marker,
 * and other rows become one packet per event.
 */
#include "framesaver.h"

#include "pcapng.h"
#include "sessionrecord.h"
#include "sessionwriter.h"

#include <QDateTime>

namespace {

// Once the buffer holds 1 MiB it is written out, so a large save never holds the whole file in
// memory.
constexpr qsizetype BufferBytes = 1 << 20;

// The serial header's event type of an event with no bytes.
quint8 eventTypeOf(const RecordEvent &e)
{
    // A sent break and both loss kinds get their own type; every other kind without bytes is
    // written as a status change.
    switch (e.kind) {
    case RecordEvent::BreakSent:
        return Pcapng::SerialBreak;
    case RecordEvent::NotKept:
    case RecordEvent::Skipped:
        return Pcapng::CaptureDataLost;
    default:
        return Pcapng::StatusChange;
    }
}

} // namespace

// A negative count is treated as 0 rows to save.
FrameSaver::FrameSaver(const FramedRows &rows, RowAt rowAt, qint64 count, QIODevice *out)
    : m_rows(rows)
    , m_rowAt(std::move(rowAt))
    , m_count(qMax<qint64>(count, 0))
    , m_out(out)
{}

bool FrameSaver::begin()
{
    const EventSource *source = m_rows.source();
    // An explicit comment wins; otherwise a SessionRecord supplies its own header comment, and any
    // other source gets its start time, converted from nanoseconds to milliseconds, in ISO form at
    // its UTC offset.
    QString comment = m_comment;
    if (comment.isEmpty()) {
        if (const auto *record = qobject_cast<const SessionRecord *>(source)) {
            comment = record->headerComment();
        } else if (source) {
            const QDateTime start
                = QDateTime::fromMSecsSinceEpoch(source->wallTimeNs(source->startEventTime()) / 1000000);
            comment = QStringLiteral("Portlark session started %1")
                          .arg(start.toOffsetFromUtc(start.offsetFromUtc()).toString(Qt::ISODateWithMs));
        }
    }
    m_buffer += Pcapng::fileHeader(comment, source ? source->ports() : TappedPorts());
    m_done = 0;
    if (source)
        m_notes = source->bookmarks().snapshot();
    return flushBuffer();
}

bool FrameSaver::step(qint64 budgetRows)
{
    // For example, count 10, done 8 and budget 4 give end 10; a negative budget writes nothing.
    const qint64 end = qMin(m_count, m_done + qMax<qint64>(budgetRows, 0));
    for (; m_done < end && m_error.isEmpty(); ++m_done) {
        writeRow(m_rowAt(m_done));
        if (m_buffer.size() >= BufferBytes && !flushBuffer())
            return false;
    }
    // This returns false both when every row is done and when a flush fails; run() tells the two
    // cases apart by m_error.
    return flushBuffer() && m_done < m_count;
}

bool FrameSaver::finish()
{
    return flushBuffer();
}

bool FrameSaver::run(const std::atomic<bool> *cancel, const std::function<void(qint64, qint64)> &progress)
{
    if (!begin())
        return false;
    // Progress and cancellation are checked once per 4096 rows, so a cancel takes effect at most
    // one slice late.
    constexpr qint64 Slice = 4096;
    while (step(Slice)) {
        if (progress)
            progress(m_done, m_count);
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            m_error = QStringLiteral("cancelled");
            return false;
        }
    }
    if (!m_error.isEmpty())
        return false;
    if (progress)
        progress(m_done, m_count);
    return finish();
}

void FrameSaver::writeRow(qint64 i)
{
    const EventSource *source = m_rows.source();
    // A missing source or an out-of-range row writes nothing, so the file can hold fewer rows than
    // count.
    if (!source || i < 0 || i >= m_rows.rowCount())
        return;
    const TimelineRow r = m_rows.row(i);
    const RecordEvent first = source->event(r.firstEvent);
    // A bookmark is on the row whose first byte its event holds.
    const QString note = m_notes.value(r.firstEvent);
    if (r.isData()) {
        const quint8 type = r.kind == RecordEvent::Received ? Pcapng::DataRxStart : Pcapng::DataTxStart;
        if (r.length <= Pcapng::MaxPayload) {
            const QByteArray bytes = m_rows.rawBytes(i);
            Pcapng::appendPacket(m_buffer, source->wallTimeNs(first.time), type, first.lines, bytes.constData(),
                                 bytes.size(), QString(), note, interfaceOfPort(r.port));
            return;
        }
        // Longer than a reader takes: each piece stamped with the time its
        // first byte was seen.
        PacketPieces pieces;
        // The first firstOffset bytes of matching events belong to an earlier row; with
        // firstOffset 3 and events of 2 and 5 bytes, the first event is skipped whole and copying
        // starts 1 byte into the second.
        qint64 skip = r.firstOffset;
        qint64 left = r.length;
        for (qint64 j = r.firstEvent; j <= r.lastEvent && left > 0; ++j) {
            const RecordEvent e = source->event(j);
            // Only this row's direction and port count, and empty or lost events carry none of its
            // bytes.
            if (e.kind != r.kind || e.port() != r.port || e.length == 0 || (e.flags & RecordEvent::FlagLost))
                continue;
            if (skip >= e.length) {
                skip -= e.length;
                continue;
            }
            const QByteArray bytes = source->payload(j);
            const qint64 take = qMin<qint64>(bytes.size() - skip, left);
            pieces.add(m_buffer, QByteArrayView(bytes).sliced(skip, take), source->wallTimeNs(e.time), type, e.lines,
                       j == r.firstEvent ? note : QString(), interfaceOfPort(r.port));
            left -= take;
            skip = 0;
            // When a flush fails, writeRow returns with the error kept, and that error ends
            // step()'s loop.
            if (m_buffer.size() >= BufferBytes && !flushBuffer())
                return;
        }
        pieces.close(m_buffer);
        return;
    }
    // A row of lost data collects all of its events into a single marker, stamped with the first
    // event's time.
    if (r.flags & TimelineRow::FlagLost) {
        NotKeptRun run;
        for (qint64 j = r.firstEvent; j <= r.lastEvent; ++j)
            run.take(source->event(j));
        run.append(m_buffer, source->wallTimeNs(first.time), first.lines, note);
        return;
    }
    for (qint64 j = r.firstEvent; j <= r.lastEvent; ++j) {
        const RecordEvent e = source->event(j);
        // Every lost run has its marker written above.
        if (e.flags & RecordEvent::FlagLossMarker)
            continue;
        const QString eventNote = j == r.firstEvent ? note : QString();
        // A SessionRecord's events are copied as its spool blocks with the note added; any other
        // source gets an empty packet carrying the event's description.
        if (const auto *record = qobject_cast<const SessionRecord *>(source))
            m_buffer += Pcapng::withNote(record->spoolBlock(j), eventNote);
        else
            Pcapng::appendPacket(m_buffer, source->wallTimeNs(e.time), eventTypeOf(e), e.lines, nullptr, 0,
                                 source->describe(j), eventNote, interfaceOfPort(e.port()));
    }
}

bool FrameSaver::flushBuffer()
{
    return writeBuffered(m_out, m_buffer, &m_error);
}
