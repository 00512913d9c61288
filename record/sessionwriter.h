#pragma once

#include "idlegapsplitter.h"
#include "pcapng.h"
#include "sessionrecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

class QSettings;

// The file formats a session is saved or captured in.
enum class SessionFormat {
    Raw,     // the bytes of one direction, exactly, nothing else
    TextLog, // one line per chunk or event (see textLogLine)
    Pcapng,  // link type 250, the idle-gap packets of the record
};

// ISO 8601 local time with microseconds and the UTC offset
// ("2026-12-08T14:03:07.123456+01:00") of nanoseconds since the epoch.
QByteArray isoTimeMicros(qint64 wallNs);

// C-style escaping for the text log: printable ASCII as it is, \\ \" \r \n \t,
// every other byte as \xhh (always two lower-case hex digits); the rules of
// ByteExport::EscapedString, without its quotes.
QByteArray escapeBytes(const QByteArray &bytes);

// One text log line (without the line end) for event `i`:
//   2026-12-08T14:03:07.123456+01:00 RX 5 48 65 6c 6c 6f "Hello"
//   2026-12-08T14:03:07.125000+01:00 LINE DTR on, RTS off
// Tags: RX, TX (length, hex, escaped bytes), LINE (control lines), PORT
// (opened, reopened, closed, lost), ERRORS (error counters), BREAK, NOTKEPT.
QByteArray textLogLine(const SessionRecord &record, qint64 i);

// One pcapng packet's bytes written out in pieces no reader refuses
// (Pcapng::MaxPayload, or fewer bytes where the file is to be small), each stamped with the time the chunk holding its
// first byte was seen, so every stamp is an observed one and the file is in
// time order; only the piece being filled is held in memory, however long
// the packet.
class PacketPieces
{
public:
    explicit PacketPieces(qsizetype pieceBytes = Pcapng::MaxPayload);
    // The packet's next chunk, seen at `wallNs` (nanoseconds since the epoch)
    // with `lines` in force; the first chunk gives the packet's event type.
    // A user's `note` on the chunk (null: none) goes on the piece holding
    // its first byte.
    // The piece goes on `interfaceId`, its port's interface.
    void add(QByteArray &out, QByteArrayView bytes, qint64 wallNs, quint8 eventType, quint8 lines,
             const QString &note = QString(), quint32 interfaceId = 0);
    // The packet ends: its last piece goes out.
    void close(QByteArray &out);

private:
    QByteArray m_piece;
    QString m_note;
    qsizetype m_pieceBytes;
    qint64 m_wallNs = 0;
    quint8 m_type = 0;
    quint8 m_lines = 0;
    quint32 m_interface = 0;
};

// Writes out what `buffer` holds and empties it; false, with `error`, when
// the device refuses (and at once when `error` already holds a failure).
bool writeBuffered(QIODevice *out, QByteArray &buffer, QString *error);

// A run of events the spool could not keep, as the capture-data-lost packet
// that stands for it tells it.
class NotKeptRun
{
public:
    // Counts in event `e` of the run; the record's own word on a loss (a
    // NotKept event, lost with the run or not) is no lost event.
    void take(const RecordEvent &e);
    // The packet, stamped with the time of the run's first event, with the
    // notes on the run's events (null: none). It goes on the interface of
    // the port whose events were lost; on the first where they were of
    // several ports (or none), which cannot be put on one.
    void append(QByteArray &out, qint64 wallNs, quint8 lines, const QString &note = QString()) const;

private:
    static constexpr int NoPort = -1;
    static constexpr int SeveralPorts = -2;

    qint64 m_events = 0;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    int m_port = NoPort;
};

// `note` added to the notes already gathered in `notes` for one packet.
void addNote(QString &notes, const QString &note);

// Writes the events of a record to a file in one format, in pieces: a save
// feeds everything at once, a live capture feeds what arrives as it comes.
// Reads the record only below its committedCount(), so a save may run on
// another thread while the record grows.
//
// A pcapng file holds the record's packets as PacketEdge cuts them. A packet
// longer than a reader takes goes out in pieces, each stamped with the time
// its first byte's chunk was seen, so every stamp is an observed one and the
// file is in time order; only the piece being filled is held in memory,
// however long the packet or the capture. Every run of events the spool
// could not keep becomes one capture-data-lost packet. The record's
// bookmarks go on the packets holding their events' first bytes as notes.
class SessionWriter
{
public:
    struct Options
    {
        SessionFormat format = SessionFormat::Pcapng;
        quint8 rawKind = RecordEvent::Received; // the direction a raw file keeps
        qint64 gapNs = 0;                       // idle-gap packets (pcapng)
        // The most line bytes one pcapng packet carries: a packet longer
        // goes out in pieces (a ring of small files asks for smaller ones).
        qsizetype pieceBytes = Pcapng::MaxPayload;
    };

    SessionWriter(const SessionRecord &record, QIODevice *out, const Options &options);

    // Starts at event `first` (a live capture starts at the present).
    bool begin(qint64 first = 0);
    // Writes the events up to `end` (exclusive). The open pcapng packet's
    // last piece goes out when the packet ends; see settle() and finish().
    bool write(qint64 end);
    // Ends the open pcapng packet once the gap has passed at `now`.
    bool settle(qint64 now);
    // Writes what is left and flushes.
    bool finish();

    qint64 eventsDone() const { return m_next; }
    QString errorString() const { return m_error; }

private:
    void writePcapng(qint64 i, const RecordEvent &e);
    void takeData(qint64 i, const RecordEvent &e);
    void takeLost(qint64 i, const RecordEvent &e);
    // Writes out the open packet's last piece, or the marker of a lost run.
    void closePacket();
    bool flushBuffer();

    const SessionRecord &m_record;
    QIODevice *m_out;
    Options m_options;
    qint64 m_next = 0;
    QByteArray m_buffer;
    QString m_error;

    // The open pcapng packet.
    PacketEdge m_edge;
    PacketEdge::Kind m_open = PacketEdge::None;
    quint32 m_packetLength = 0;
    PacketPieces m_pieces;
    struct LostRun
    {
        qint64 time = 0;
        quint8 lines = 0;
        NotKeptRun run;
        QString note;
    } m_lost;
    // The record's bookmarks as the latest write() found them.
    Bookmarks::Notes m_notes;
};

// The silence on the line that ends a packet, as the user gives it: in
// character times at the port's mode (3.5 by default: the silence that ends a
// Modbus RTU frame) or in milliseconds. The timeline keeps it in the
// settings as [Timeline] Gap and GapUnit.
struct PacketGap
{
    enum class Unit { Characters, Milliseconds };
    // The largest gap the timeline offers, in either unit.
    static constexpr double Largest = 1000000;

    double value = 3.5;
    Unit unit = Unit::Characters;

    // The gap kept in `settings`; the default where it holds none, or a
    // value that is no number from above 0 to Largest (null: the default).
    static PacketGap fromSettings(QSettings *settings);
    // The gap a timeline tells with packetGapChanged(): 0 is the default,
    // anything else that many nanoseconds.
    static PacketGap fromTimeline(qint64 gapNs);
    // In nanoseconds at `mode` ("9600,N,8,1"); a mode that cannot be read
    // counts character times at 9600,N,8,1, the mode a port opens with.
    qint64 ns(const QString &mode) const;
};

// What a capture of the record is written with: the one rule that the
// window's saves and live captures, a run without a window, the capture for
// Wireshark and the two-port monitor follow, so that the same bytes at the
// same times on a port at `mode` make the same packets in each.
SessionWriter::Options captureOptions(SessionFormat format, quint8 rawKind, const QString &mode, const PacketGap &gap);
