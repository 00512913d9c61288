/*
 * Turns a SessionRecord's events into a raw, text-log or pcapng file, reading only events below
 * committedCount() so the record can keep growing meanwhile. Callers run begin(), then write() as
 * events arrive, settle() while the line is idle, and finish() at the end. Each call adds output
 * to m_buffer, which is flushed through writeBuffered(); once m_error is set every later flush
 * fails at once, so one failed write stops the writer for good. In pcapng, PacketEdge decides
 * whether each event joins the open packet. Data chunks go through PacketPieces, lost events
 * gather in a NotKeptRun, and other events copy their spool block with any bookmark note.
 */
#include "sessionwriter.h"

#include "byteexport.h"
#include "pcapng.h"

#include <QDateTime>
#include <QSettings>

#include <cmath>

namespace {

// write() flushes whenever the buffer reaches 1 MiB, so memory stays bounded however far `end`
// reaches.
constexpr qsizetype BufferBytes = 1 << 20;

// Event kinds not listed here (port opened, reopened, closed, lost) fall to "PORT".
const char *tagOf(quint8 kind)
{
    switch (kind) {
    case RecordEvent::Received:
        return "RX";
    case RecordEvent::Sent:
        return "TX";
    case RecordEvent::OutputLines:
    case RecordEvent::InputLines:
        return "LINE";
    case RecordEvent::Errors:
    case RecordEvent::NoErrorCounters:
        return "ERRORS";
    case RecordEvent::BreakSent:
        return "BREAK";
    case RecordEvent::NotKept:
        return "NOTKEPT";
    default:
        return "PORT";
    }
}

} // namespace

// Qt works in milliseconds, so wallNs is truncated for it, and the next three digits come from
// (wallNs / 1000) % 1000. For example, 1700000000123456789 gives ".123" then "456"; an offset of
// -19800 s gives 330 minutes, written "-05:30".
QByteArray isoTimeMicros(qint64 wallNs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(wallNs / 1000000);
    const int offset = t.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    // Qt gives milliseconds; the microseconds are added by hand.
    return (t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + QStringLiteral("%1%2%3:%4")
                  .arg((wallNs / 1000) % 1000, 3, 10, QLatin1Char('0'))
                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                  .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                  .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

QByteArray escapeBytes(const QByteArray &bytes)
{
    QByteArray out;
    // Twice the size is only a first guess: a byte escaped as \xhh takes four.
    out.reserve(bytes.size() * 2);
    ByteExport::AppendEscaped(out, bytes, true);
    return out;
}

QByteArray textLogLine(const SessionRecord &record, qint64 i)
{
    const RecordEvent e = record.event(i);
    const qint64 wall = record.wallTimeNs(e.time);
    QByteArray line = isoTimeMicros(wall);
    line += ' ';
    line += tagOf(e.kind);
    line += ' ';
    if (e.isData()) {
        line += QByteArray::number(e.length);
        // A lost data event has no payload to show, so only its length and the reason are written.
        if (e.flags & RecordEvent::FlagLost) {
            line += " (not kept: disk full)";
            return line;
        }
        const QByteArray bytes = record.payload(i);
        line += ' ';
        line += bytes.toHex(' ');
        line += " \"";
        line += escapeBytes(bytes);
        line += '"';
    } else {
        line += record.describe(i).toUtf8();
    }
    return line;
}

// The piece size is clamped to 1..MaxPayload, so 0 or a negative value gives one-byte pieces.
PacketPieces::PacketPieces(qsizetype pieceBytes)
    : m_pieceBytes(qBound<qsizetype>(1, pieceBytes, Pcapng::MaxPayload))
{
    m_piece.reserve(2 * m_pieceBytes);
}

void addNote(QString &notes, const QString &note)
{
    // A null note is ignored but an empty non-null one is still added; notes are joined with
    // newlines.
    if (note.isNull())
        return;
    notes = notes.isNull() ? note : notes + QLatin1Char('\n') + note;
}

void PacketPieces::add(QByteArray &out, QByteArrayView bytes, qint64 wallNs, quint8 eventType, quint8 lines,
                       const QString &note, quint32 interfaceId)
{
    // Type, lines, time and interface are taken only when the piece is empty. Type and interface
    // then hold for every piece of the packet, while time and lines move on per piece below.
    if (m_piece.isEmpty()) {
        m_wallNs = wallNs;
        m_type = eventType;
        m_lines = lines;
        m_interface = interfaceId;
    }
    // Less than a piece is held, so the chunk's first byte is in the next
    // piece to go out.
    addNote(m_note, note);
    m_piece += bytes;
    // What was held before this chunk is less than a piece, so every piece
    // after the first begins inside this chunk, and takes its time.
    while (m_piece.size() >= m_pieceBytes) {
        // With 4-byte pieces, 3 bytes held from t1 and a 6-byte chunk at t2 give 9 bytes: a piece
        // stamped t1, a piece stamped t2, and 1 byte held at t2. The note goes only on the first
        // piece sent after it arrived.
        Pcapng::appendPacket(out, m_wallNs, m_type, m_lines, m_piece.constData(), m_pieceBytes, QString(), m_note,
                             m_interface);
        m_note = QString();
        m_piece.remove(0, m_pieceBytes);
        m_wallNs = wallNs;
        m_lines = lines;
    }
}

void PacketPieces::close(QByteArray &out)
{
    // With nothing held, nothing is written, so closing twice is harmless.
    if (m_piece.isEmpty())
        return;
    Pcapng::appendPacket(out, m_wallNs, m_type, m_lines, m_piece.constData(), m_piece.size(), QString(), m_note,
                         m_interface);
    m_note = QString();
    m_piece.truncate(0);
}

void NotKeptRun::take(const RecordEvent &e)
{
    // Only events flagged lost count, and the record's own NotKept marker never does. A run whose
    // events span ports ends as SeveralPorts.
    if (!(e.flags & RecordEvent::FlagLost) || e.kind == RecordEvent::NotKept)
        return;
    ++m_events;
    if (e.kind == RecordEvent::Received)
        m_received += e.length;
    else if (e.kind == RecordEvent::Sent)
        m_sent += e.length;
    if (m_port == NoPort)
        m_port = e.port();
    else if (m_port != e.port())
        m_port = SeveralPorts;
}

void NotKeptRun::append(QByteArray &out, qint64 wallNs, quint8 lines, const QString &note) const
{
    // The marker is a zero-length packet whose comment carries the counts. NoPort and SeveralPorts
    // are negative, so both go on interface 0.
    Pcapng::appendPacket(out, wallNs, Pcapng::CaptureDataLost, lines, nullptr, 0,
                         QStringLiteral("Not kept (disk full): %1 events, %2 bytes received, %3 bytes sent")
                             .arg(m_events)
                             .arg(m_received)
                             .arg(m_sent),
                         note, m_port >= 0 ? interfaceOfPort(quint8(m_port)) : 0);
}

SessionWriter::SessionWriter(const SessionRecord &record, QIODevice *out, const Options &options)
    : m_record(record)
    , m_out(out)
    , m_options(options)
    , m_pieces(options.pieceBytes)
{}

bool SessionWriter::begin(qint64 first)
{
    m_next = first;
    if (m_options.format == SessionFormat::Pcapng)
        m_buffer += Pcapng::fileHeader(m_record.headerComment(), m_record.ports());
    return flushBuffer();
}

bool SessionWriter::write(qint64 end)
{
    // Clamping to committedCount() keeps reads within events already on the spool, which is what
    // makes another thread's save possible.
    end = qMin(end, m_record.committedCount());
    if (m_options.format == SessionFormat::Pcapng)
        m_notes = m_record.bookmarks().snapshot();
    for (; m_next < end; ++m_next) {
        const RecordEvent e = m_record.event(m_next);
        switch (m_options.format) {
        case SessionFormat::Raw:
            // A raw file keeps only the kept, non-empty payloads of one direction; every other
            // event is dropped.
            if (e.kind == m_options.rawKind && e.length && !(e.flags & RecordEvent::FlagLost))
                m_buffer += m_record.payload(m_next);
            break;
        case SessionFormat::TextLog:
            m_buffer += textLogLine(m_record, m_next);
            m_buffer += '\n';
            break;
        case SessionFormat::Pcapng:
            writePcapng(m_next, e);
            break;
        }
        // On a failed flush the return skips the increment, so m_next still points at the event
        // just buffered.
        if (m_buffer.size() >= BufferBytes && !flushBuffer())
            return false;
    }
    return flushBuffer();
}

void SessionWriter::writePcapng(qint64 i, const RecordEvent &e)
{
    // The join is decided before closing, and m_packetLength sums data lengths over joined events.
    // For example, 10 then 5 bytes give 15, and a non-joining event restarts the sum from its own
    // length.
    const bool joined = m_edge.joins(e, m_options.gapNs);
    if (!joined)
        closePacket();
    m_packetLength = (joined ? m_packetLength : 0) + (e.isData() ? e.length : 0);
    m_edge.take(e, m_packetLength);
    switch (PacketEdge::kindOf(e)) {
    case PacketEdge::Data:
        m_open = PacketEdge::Data;
        takeData(i, e);
        break;
    case PacketEdge::Lost:
        // Time and lines come from the first event only, since a run stays open across following
        // lost events.
        if (m_open != PacketEdge::Lost) {
            // A run begins where its first lost event was.
            m_lost = LostRun();
            m_lost.time = e.time;
            m_lost.lines = e.lines;
        }
        m_open = PacketEdge::Lost;
        takeLost(i, e);
        break;
    default:
        // Every lost run gets its own marker here, whether or not the
        // spool's came after it, so the spool's is not written twice.
        if (!(e.flags & RecordEvent::FlagLossMarker))
            m_buffer += Pcapng::withNote(m_record.spoolBlock(i), m_notes.value(i));
        break;
    }
}

void SessionWriter::takeData(qint64 i, const RecordEvent &e)
{
    // Received data starts an RX packet; every other data kind is stamped as TX.
    m_pieces.add(m_buffer, m_record.payload(i), m_record.wallTimeNs(e.time),
                 e.kind == RecordEvent::Received ? Pcapng::DataRxStart : Pcapng::DataTxStart, e.lines, m_notes.value(i),
                 interfaceOfPort(e.port()));
}

void SessionWriter::takeLost(qint64 i, const RecordEvent &e)
{
    addNote(m_lost.note, m_notes.value(i));
    m_lost.run.take(e);
}

void SessionWriter::closePacket()
{
    if (m_open == PacketEdge::Data) {
        m_pieces.close(m_buffer);
    } else if (m_open == PacketEdge::Lost) {
        m_lost.run.append(m_buffer, m_record.wallTimeNs(m_lost.time), m_lost.lines, m_lost.note);
        m_lost = LostRun();
    }
    // Resetting here means the next event always opens a fresh packet.
    m_open = PacketEdge::None;
    m_packetLength = 0;
}

bool SessionWriter::settle(qint64 now)
{
    if (m_options.format != SessionFormat::Pcapng || m_open == PacketEdge::None)
        return true;
    // The packet stays open while the gap has not yet passed at `now`.
    if (m_edge.openAt(now, m_options.gapNs))
        return true;
    // What is written stays written: the next event starts a new packet.
    closePacket();
    m_edge.close();
    return flushBuffer();
}

bool SessionWriter::finish()
{
    if (m_options.format == SessionFormat::Pcapng) {
        // Unlike settle(), the open packet is closed whether or not the gap has passed.
        closePacket();
        m_edge.close();
    }
    return flushBuffer();
}

bool writeBuffered(QIODevice *out, QByteArray &buffer, QString *error)
{
    // A stored error makes every later call fail without writing. A short write counts as a
    // failure, and the buffer is then left unchanged.
    if (!error->isEmpty())
        return false;
    if (!buffer.isEmpty() && out->write(buffer) != buffer.size()) {
        *error = out->errorString();
        return false;
    }
    buffer.clear();
    return true;
}

bool SessionWriter::flushBuffer()
{
    return writeBuffered(m_out, m_buffer, &m_error);
}

PacketGap PacketGap::fromSettings(QSettings *settings)
{
    PacketGap gap;
    if (!settings)
        return gap;
    bool ok = false;
    const double value = settings->value(QStringLiteral("Timeline/Gap")).toString().toDouble(&ok);
    // The negated test also rejects NaN, which fails every comparison.
    if (!ok || !(value > 0 && value <= Largest))
        return gap;
    gap.value = value;
    // A missing or unknown unit counts as character times.
    gap.unit = settings->value(QStringLiteral("Timeline/GapUnit")).toString().trimmed() == QLatin1String("ms")
                   ? Unit::Milliseconds
                   : Unit::Characters;
    return gap;
}

PacketGap PacketGap::fromTimeline(qint64 gapNs)
{
    if (gapNs <= 0)
        return PacketGap();
    // For example, 1750000 ns becomes 1.75 ms.
    return PacketGap{double(gapNs) / 1e6, Unit::Milliseconds};
}

qint64 PacketGap::ns(const QString &mode) const
{
    if (unit == Unit::Milliseconds)
        return qint64(std::llround(value * 1e6));
    // A mode whose character time cannot be worked out is replaced by 9600,N,8,1.
    return idleGapNs(characterTimeNs(mode) > 0 ? mode : QStringLiteral("9600,N,8,1"), value);
}

SessionWriter::Options captureOptions(SessionFormat format, quint8 rawKind, const QString &mode, const PacketGap &gap)
{
    // Fields not set here keep their defaults, so pieceBytes stays at Pcapng::MaxPayload.
    SessionWriter::Options o;
    o.format = format;
    o.rawKind = rawKind;
    o.gapNs = gap.ns(mode);
    return o;
}
