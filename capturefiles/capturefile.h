#pragma once

#include "chunkedarray.h"
#include "recordevent.h"
#include "tappedport.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// A capture file opened for reading: indexed, not loaded. The index holds one
// RecordEvent per event (its wall-clock time in nanoseconds since the epoch,
// the file offset and length of its bytes, its kind and control lines); the
// bytes and the comments stay in the file and are read when asked for.
//
// Reads pcapng (any number of sections and interfaces, either byte order,
// enhanced, simple and obsolete packet blocks) and classic pcap (either byte
// order, microsecond or nanosecond stamps) of link type 250, RTAC serial, as
// the program's own session files and spools are; any other file is taken as
// the plain bytes of one received stream, without times.
//
// A damaged file never stops the reading short of what can be read: a block
// whose length is impossible is passed over up to the next block that reads
// whole (its bytes become one Skipped event), a block the reader cannot take
// (unknown type, options running past its end, a packet longer than its
// block) becomes a Skipped event, and a file that ends inside a block (as a
// spool does after a crash) ends with a Skipped event saying so. A classic
// pcap file has no block lengths to check a record by, so there a record of
// impossible length ends the reading with a Skipped event over the rest.
// Packets of interfaces of other link types are left out, with one Skipped
// event at the interface that says so. Damage of one kind running on
// (millions of empty records in a file full of zeros) is one Skipped event.
//
// The index is bounded: past eventLimit() events (fewer when it cannot be
// kept in its scratch file and has to stay in memory) the reading stops, and
// notIndexed() says what was left.
class CaptureFile
{
public:
    enum class Format { None, Pcapng, Pcap, Raw };

    // What a Skipped event stands for, kept in the high byte of its flags.
    enum class Damage : quint8 {
        None = 0,
        CutShort,           // the file ends inside this block
        NoBlock,            // bytes that hold no readable block
        RestUnreadable,     // a pcap record of impossible length: the rest
        UnknownBlock,       // a block of a type this reader does not know
        OptionsPastEnd,     // options that run past the end of their block
        PacketPastEnd,      // a packet longer than its block
        BlockTooShort,      // a block shorter than its type needs
        UnknownInterface,   // a packet of an interface never described
        NotSerialInterface, // an interface of another link type
        TooManyInterfaces,  // more interfaces than the reader keeps
        ShortPacket,        // a packet too short for the serial header
        TooLarge,           // a packet larger than the reader takes
        UnknownEvent,       // a serial event type this reader does not know
        UnknownVersion,     // a section of a pcapng version not known
    };

    // The largest line bytes one packet may carry; a larger one is skipped
    // rather than read into memory whole.
    static constexpr quint32 MaxPacket = 16u << 20;
    // A plain binary file is cut into events of this many bytes.
    static constexpr quint32 RawEventBytes = 65536;
    // Events an index keeps in its scratch file (24 B each: 1.5 GiB), and
    // in memory when the scratch file cannot take them (96 MiB).
    static constexpr qint64 MaxEvents = qint64(1) << 26;
    static constexpr qint64 MaxMemoryEvents = qint64(1) << 22;

    // Keeps the index in a scratch file in `scratchFolder` (an existing
    // folder, e.g. the cache folder) so that only its newest part stays in
    // memory; without one, the index is in memory.
    explicit CaptureFile(const QString &scratchFolder = QString());
    ~CaptureFile();
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    // Opens `path`, a regular file, and tells its format by its first bytes.
    // Nothing is indexed yet (see indexMore()). False, with `error`, when the
    // file cannot be opened.
    bool open(const QString &path, QString *error = nullptr);
    // The same, of an open descriptor (duplicated; the caller keeps its own),
    // e.g. a memfd holding bytes that are in memory.
    bool open(int fd, QString *error = nullptr);
    void close();

    Format format() const { return m_format; }

    // Indexes up to `maxBlocks` more blocks (or their worth of work), so a
    // caller can show the first events at once and progress on a long file.
    // False once the whole file is indexed.
    bool indexMore(qint64 maxBlocks = 65536);
    bool atEnd() const { return m_done; }
    qint64 bytesIndexed() const { return m_done ? m_size : m_pos; }
    qint64 fileSize() const { return m_size; }

    // Other bounds than MaxEvents and MaxMemoryEvents (before open()).
    void setEventLimits(qint64 events, qint64 memoryEvents);
    // Where indexing stopped at the bound, or -1 when it did not.
    qint64 notIndexedFrom() const { return m_notIndexedFrom; }
    // What was left unindexed, in words, or empty.
    QString notIndexed() const;

    qint64 eventCount() const { return m_index.size(); }
    // Event `i`: `time` in nanoseconds since the epoch (FlagNoTime: the file
    // gives the event no time of its own; `time` then repeats the previous
    // event's, or is 0), `offset` and `length` where its line bytes are in
    // the file (for a Skipped event, the bytes it passes over).
    RecordEvent event(qint64 i) const;
    // The line bytes of a data event, read from the file.
    QByteArray payload(qint64 i) const;
    // The packet's comment, or words for what the event is; for a Skipped
    // event, why.
    QString describe(qint64 i) const;
    static Damage damageOf(const RecordEvent &e) { return Damage(e.flags >> 8); }
    // The serial event type (Pcapng::EventType) stored with event `i`, or
    // 0xFF where the file keeps none (plain bytes, a Skipped event).
    quint8 eventType(qint64 i) const;

    // The events whose packets carry a note (a comment beyond an event's own
    // words: see Pcapng::noteOf()), in order; at most MaxNoted of them.
    static constexpr qsizetype MaxNoted = 100000;
    const std::vector<qint64> &notedEvents() const { return m_noted; }
    // The note of event `i`'s packet, read from the file; null for none.
    QString note(qint64 i) const;

    // The open file, for a reader that wants its own duplicate; -1 when none.
    int descriptor() const { return m_fd; }

    // A section of several serial interfaces (link type 250; others are
    // left out) is a record of several tapped
    // ports: interface k's packets are port k+1's (RecordEvent::port()),
    // named by its if_name and if_description. Empty while the file read so
    // far has one interface per section.
    TappedPorts ports() const;

    // Packets of interfaces of other link types, left out of the index.
    qint64 packetsLeftOut() const { return m_leftOut; }

private:
    struct Interface
    {
        quint16 linkType = 0;
        quint32 snapLength = 0;
        // Timestamp units to nanoseconds: ((ts * multiply) / divide) >> shift.
        quint64 multiply = 1000;
        quint64 divide = 1;
        int shift = 0;
        qint64 offsetSeconds = 0;
        QString name;        // if_name
        QString description; // if_description
    };

    bool openDescriptor(int fd, QString *error);
    // The file's bytes [at, at + n) in the read buffer (n at most its size),
    // or nullptr when they cannot be read.
    const uchar *view(qint64 at, qint64 n);
    bool readAt(qint64 at, void *to, qint64 n) const;
    quint32 u32(const uchar *p) const;
    quint16 u16(const uchar *p) const;

    void indexPcapng(qint64 &budget);
    void indexPcap(qint64 &budget);
    void indexRaw(qint64 &budget);
    // Looks for the next block that reads whole after damage at m_damageAt.
    void resynchronise(qint64 &budget);
    bool plausibleBlock(qint64 at);
    void takeBlock(qint64 at, quint32 type, qint64 length);
    void takeSectionHeader(qint64 at, qint64 length);
    void takeInterface(qint64 at, qint64 length);
    // The packet whose data (`captured` bytes) starts at `dataAt`; options
    // run from `optionsAt` to `blockEnd` (equal when there are none).
    void takePacket(qint64 at, qint64 length, quint32 interface, qint64 dataAt, quint32 captured, quint64 timestamp,
                    bool hasTime, qint64 optionsAt, qint64 blockEnd);
    void takeSkipped(qint64 at, qint64 length, Damage why);
    void append(RecordEvent e, bool hasTime);
    // Puts the Skipped event held back (to take in more of the same damage)
    // in the index.
    void flushSkipped();
    // Whether the index has reached its bound; then stops at `at`.
    bool stopAtLimit(qint64 at);
    // Takes in a file cut shorter since it was opened.
    void checkShrunk();
    // `cutShort`: the block looked whole but for the file ending inside it.
    void startDamage(qint64 at, bool cutShort);
    qint64 toNs(const Interface &ifc, quint64 ts) const;
    // The comments of the packet of `e`, a pcapng packet with a time.
    QStringList commentsAt(const RecordEvent &e) const;

    static constexpr qint64 IndexChunk = 16384;
    ChunkedArray<RecordEvent, IndexChunk> m_index;
    int m_fd = -1;
    Format m_format = Format::None;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    bool m_done = true;

    std::vector<uchar> m_buffer;
    qint64 m_bufferAt = 0;
    qint64 m_bufferLength = 0;

    bool m_bigEndian = false;
    bool m_pcapNanoseconds = false;
    bool m_sectionUnknown = false; // blocks of a section of unknown version
    std::vector<Interface> m_interfaces;
    int m_serialInterfaces = 0; // of the section
    mutable QMutex m_portsLock; // ports() may be asked while indexing goes on
    TappedPorts m_ports;
    qint64 m_damageAt = -1; // where unreadable bytes began, while looking past them
    qint64 m_scanAt = 0;
    bool m_damageCutShort = false; // what the damage becomes if no block follows

    qint64 m_lastTime = 0;
    quint8 m_lines = 0;
    qint64 m_leftOut = 0;
    std::vector<qint64> m_noted;

    RecordEvent m_skipped; // held back while more of its damage may follow
    bool m_holdingSkipped = false;
    bool m_scratchWanted = false;
    qint64 m_maxEvents = MaxEvents;
    qint64 m_maxMemoryEvents = MaxMemoryEvents;
    qint64 m_notIndexedFrom = -1;
    bool m_stoppedInMemory = false;
};
