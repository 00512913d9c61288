/*
 * Indexes a capture file (pcapng, classic pcap, or any other bytes taken as raw data) into
 * RecordEvents, a bounded number of blocks per indexMore() call so the caller can spread the work
 * out. open() chooses the format from the first bytes; each indexMore() then resumes at m_pos in
 * that format's reader. The reader checks each block, hands packets to takePacket and damage to
 * takeSkipped, and m_index grows only through append and flushSkipped, so a held skipped run lands
 * before any later event. Reads use pread, mostly through view(), a one-MiB window whose pointers
 * last only until the next view call. Because the index keeps offsets rather than bytes, event,
 * payload, note and describe reread the file on demand.
 */
#include "capturefile.h"

#include "pcapng.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Pcapng::ByteOrderMagic;
using Pcapng::EnhancedPacketType;
using Pcapng::IfTsResol;
using Pcapng::InterfaceType;
using Pcapng::OptComment;
using Pcapng::OptEnd;
using Pcapng::SectionHeaderType;

// Further pcapng block types this reader recognises, besides those taken from Pcapng.
constexpr quint32 ObsoletePacketType = 0x00000002;
constexpr quint32 SimplePacketType = 0x00000003;
constexpr quint32 NameResolutionType = 0x00000004;
constexpr quint32 InterfaceStatisticsType = 0x00000005;
constexpr quint32 JournalExportType = 0x00000009;
constexpr quint32 DecryptionSecretsType = 0x0000000A;
constexpr quint32 CustomType = 0x00000BAD;
constexpr quint32 CustomNoCopyType = 0x40000BAD;

// Classic pcap magics, tried in both byte orders; the second marks nanosecond fractions in record
// timestamps.
constexpr quint32 PcapMicroMagic = 0xA1B2C3D4;
constexpr quint32 PcapNanoMagic = 0xA1B23C4D;
// In the pcap file header the snapshot length sits at offset 16 and the link type at 20; in a
// record header the seconds, fraction and captured length sit at 0, 4 and 8.
constexpr qint64 PcapHeaderSize = 24;
constexpr qint64 PcapRecordHeaderSize = 16;

// Interface option whose 8-byte value, in seconds, is added to every timestamp of that interface.
constexpr quint16 IfTsOffset = 14;

// The smallest pcapng block: type, length and trailing length, four bytes each.
constexpr qint64 BlockMinimum = 12;
// Size of view()'s single read window; blocks longer than this have their trailing length read
// directly.
constexpr qint64 BufferBytes = qint64(1) << 20;
// Interfaces kept per section: far more than any capture has, few enough
// that a file of nothing but interface descriptions cannot fill memory.
constexpr size_t MaxInterfaces = 65536;
// A Skipped event's byte order, for reading its block again to describe it.
constexpr quint16 SkippedBigEndian = 0x0080;
// Of a block's options, what describe() reads when it looks for a comment.
constexpr qint64 MaxOptionsRead = qint64(1) << 20;
// Bytes of a comment enough to tell the program's own event texts apart.
constexpr qint64 CommentPrefix = 64;

// Rounds up to a multiple of four, as pcapng pads data and options: 5 gives 8, and 8 stays 8.
qint64 padded(qint64 n)
{
    return (n + 3) & ~qint64(3);
}

quint32 read32(const uchar *p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
}

quint16 read16(const uchar *p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
}

// The type of the block at `h` and the byte order it is read in: the
// section's, unless the block starts a new section, whose magic says. False
// for a section header whose magic is neither order's.
bool readBlockHead(const uchar *h, bool sectionBigEndian, quint32 *type, bool *bigEndian)
{
    *bigEndian = sectionBigEndian;
    *type = read32(h, sectionBigEndian);
    // Only the little-endian reading is compared here, so a section header is recognised whatever
    // the current section's order, and the magic at offset 8 then sets the new order.
    if (qFromLittleEndian<quint32>(h) != SectionHeaderType)
        return true;
    *type = SectionHeaderType;
    if (qFromLittleEndian<quint32>(h + 8) == ByteOrderMagic)
        *bigEndian = false;
    else if (qFromBigEndian<quint32>(h + 8) == ByteOrderMagic)
        *bigEndian = true;
    else
        return false;
    return true;
}

// Types treated as real blocks when rescanning damaged bytes; plausibleBlock rejects any other
// type.
bool knownType(quint32 type)
{
    switch (type) {
    case SectionHeaderType:
    case InterfaceType:
    case ObsoletePacketType:
    case SimplePacketType:
    case NameResolutionType:
    case InterfaceStatisticsType:
    case EnhancedPacketType:
    case JournalExportType:
    case DecryptionSecretsType:
    case CustomType:
    case CustomNoCopyType:
        return true;
    default:
        return false;
    }
}

// Least length that holds each type's fixed fields, checked before those fields are read; an
// unknown type needs only the 12-byte frame.
qint64 minimumLength(quint32 type)
{
    switch (type) {
    case SectionHeaderType:
        return 28;
    case InterfaceType:
        return 20;
    case ObsoletePacketType:
    case EnhancedPacketType:
        return 32;
    case SimplePacketType:
    case NameResolutionType:
    case CustomType:
    case CustomNoCopyType:
        return 16;
    case InterfaceStatisticsType:
        return 24;
    case DecryptionSecretsType:
        return 20;
    default:
        return BlockMinimum;
    }
}

// Block types that carry a packet and so need an interface described before them.
bool isPacketType(quint32 type)
{
    return type == EnhancedPacketType || type == ObsoletePacketType || type == SimplePacketType;
}

// The record kind of a status event whose comment begins with `text`, as
// the program writes them; 0xFF when the comment is none of those.
quint8 kindOfComment(const char *text, qint64 length)
{
    static const struct
    {
        const char *prefix;
        quint8 kind;
    } known[] = {
        {"DTR ", RecordEvent::OutputLines},
        {"CTS ", RecordEvent::InputLines},
        {"Port opened", RecordEvent::Opened},
        {"Port reopened", RecordEvent::Reopened},
        {"Port closed", RecordEvent::Closed},
        {"Port lost", RecordEvent::PortLost},
        {"Line errors: this device keeps no error counters", RecordEvent::NoErrorCounters},
        {"Line errors", RecordEvent::Errors},
        {"Break sent", RecordEvent::BreakSent},
        {"Not kept", RecordEvent::NotKept},
        {"Interposed", RecordEvent::Interposed},
        {"Mark: ", RecordEvent::Marked},
    };
    // The first match wins, so the longer "Line errors: this device…" entry must stay before the
    // bare "Line errors".
    for (const auto &k : known) {
        const qint64 n = qint64(std::strlen(k.prefix));
        if (length >= n && std::memcmp(text, k.prefix, size_t(n)) == 0)
            return k.kind;
    }
    return 0xFF;
}

// The record kind of an RTAC serial event type when no comment says more;
// 0xFF for a type this reader does not know.
quint8 kindOfEventType(quint8 type)
{
    switch (type) {
    case Pcapng::DataTxStart:
    case Pcapng::DataTxEnd:
        return RecordEvent::Sent;
    case Pcapng::DataRxStart:
    case Pcapng::DataRxEnd:
        return RecordEvent::Received;
    case Pcapng::StatusChange:
        return RecordEvent::InputLines;
    case Pcapng::CaptureDataLost:
        return RecordEvent::NotKept;
    case Pcapng::CaptureComplete:
        return RecordEvent::Closed;
    case Pcapng::FramingError:
    case Pcapng::ParityError:
    case Pcapng::SerialOverflow:
        return RecordEvent::Errors;
    case Pcapng::SerialBreak:
        return RecordEvent::BreakSent;
    default:
        return 0xFF;
    }
}

// Timestamps in units as fine as 2^-127 s scale through 128 bits.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Saturates instead of wrapping when an offset pushes a timestamp past the range of qint64.
qint64 clampNs(Int128 v)
{
    if (v > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (v < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

// With a scratch folder the index can spill to a file there; with an empty path it stays wholly in
// memory, and stopAtLimit counts all of it against the memory limit.
CaptureFile::CaptureFile(const QString &scratchFolder)
    : m_buffer(size_t(BufferBytes))
{
    m_scratchWanted = !scratchFolder.isEmpty();
    if (m_scratchWanted)
        m_index.useScratchFile(scratchFolder);
}

// Both limits are at least one event, so a zero or negative setting cannot stop indexing before
// the first event.
void CaptureFile::setEventLimits(qint64 events, qint64 memoryEvents)
{
    m_maxEvents = qMax<qint64>(1, events);
    m_maxMemoryEvents = qMax<qint64>(1, memoryEvents);
}

CaptureFile::~CaptureFile()
{
    close();
}

bool CaptureFile::open(const QString &path, QString *error)
{
    close();
    // Not blocking on a pipe or a device's open: only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!openDescriptor(fd, error)) {
        // openDescriptor reports its error without the path, so the path is prefixed here.
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool CaptureFile::open(int fd, QString *error)
{
    close();
    // Works on a close-on-exec duplicate, so the caller keeps its own descriptor and close() here
    // only ever closes the copy.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return openDescriptor(own, error);
}

bool CaptureFile::openDescriptor(int fd, QString *error)
{
    struct stat st
    {};
    // Pipes, devices and directories are refused and the descriptor closed, since st_size serves
    // as the bound for every later read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error)
            *error = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    // All parse state returns to the start, because the object may have read another file before;
    // the kernel is also told the file will be read front to back.
    m_fd = fd;
    m_size = st.st_size;
    m_pos = 0;
    m_done = false;
    m_bufferAt = 0;
    m_bufferLength = 0;
    m_bigEndian = false;
    m_pcapNanoseconds = false;
    m_sectionUnknown = false;
    m_interfaces.clear();
    m_serialInterfaces = 0;
    {
        QMutexLocker lock(&m_portsLock);
        m_ports.clear();
    }
    m_damageAt = -1;
    m_lastTime = 0;
    m_lines = 0;
    m_leftOut = 0;
    m_noted.clear();
    m_holdingSkipped = false;
    m_notIndexedFrom = -1;
    m_stoppedInMemory = false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    uchar head[12] = {};
    // A file shorter than 12 bytes reads only what it has, and an empty file reads nothing and is
    // taken as raw.
    const qint64 n = qMin<qint64>(m_size, sizeof head);
    // A read that hits end of file sets no errno, so EIO is reported for it.
    if (!readAt(0, head, n)) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        close();
        return false;
    }
    m_format = Format::Raw;
    // Pcapng needs the section header type and a byte-order magic at offset 8 in either order;
    // failing that, a pcap magic in either order is looked for; anything else is read as raw
    // bytes.
    if (n >= 12 && qFromLittleEndian<quint32>(head) == SectionHeaderType
        && (qFromLittleEndian<quint32>(head + 8) == ByteOrderMagic
            || qFromBigEndian<quint32>(head + 8) == ByteOrderMagic)) {
        m_format = Format::Pcapng;
    } else if (n >= 4) {
        for (bool big : {false, true}) {
            const quint32 magic = read32(head, big);
            if (magic == PcapMicroMagic || magic == PcapNanoMagic) {
                m_format = Format::Pcap;
                m_bigEndian = big;
                m_pcapNanoseconds = magic == PcapNanoMagic;
            }
        }
    }
    return true;
}

void CaptureFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Leaves the object as if it had never opened a file; indexMore then sees m_done and does
    // nothing.
    m_fd = -1;
    m_format = Format::None;
    m_size = 0;
    m_pos = 0;
    m_done = true;
    m_bufferLength = 0;
    m_interfaces.clear();
    m_interfaces.shrink_to_fit();
    m_serialInterfaces = 0;
    {
        QMutexLocker lock(&m_portsLock);
        m_ports.clear();
    }
    m_index.clear();
    m_noted.clear();
    m_holdingSkipped = false;
    m_notIndexedFrom = -1;
}

// Calls pread in a loop: a short read continues from where it stopped, EINTR retries, and end of
// file or an error returns false. The file offset never moves.
bool CaptureFile::readAt(qint64 at, void *to, qint64 n) const
{
    auto *p = static_cast<char *>(to);
    while (n > 0) {
        const ssize_t got = ::pread(m_fd, p, size_t(n), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        at += got;
        n -= got;
    }
    return true;
}

const uchar *CaptureFile::view(qint64 at, qint64 n)
{
    // The bound is written as at > m_size - n so that at + n cannot overflow; a range past the
    // file's end or wider than the buffer gives null.
    if (at < 0 || n < 0 || n > BufferBytes || at > m_size - n)
        return nullptr;
    // A range inside the current window costs no read.
    if (at >= m_bufferAt && at + n <= m_bufferAt + m_bufferLength)
        return m_buffer.data() + (at - m_bufferAt);
    // On a miss the whole window is refilled from `at`, so any pointer from an earlier view() no
    // longer points at its bytes.
    const qint64 want = qMin(BufferBytes, m_size - at);
    // The window is marked empty first, so a failed read leaves no stale window behind.
    m_bufferLength = 0;
    if (!readAt(at, m_buffer.data(), want))
        return nullptr;
    m_bufferAt = at;
    m_bufferLength = want;
    return m_buffer.data();
}

quint32 CaptureFile::u32(const uchar *p) const
{
    return read32(p, m_bigEndian);
}

quint16 CaptureFile::u16(const uchar *p) const
{
    return read16(p, m_bigEndian);
}

bool CaptureFile::indexMore(qint64 maxBlocks)
{
    // At least one block of work per call, so every call moves forward.
    qint64 budget = qMax<qint64>(1, maxBlocks);
    if (m_fd < 0)
        m_done = true;
    if (m_done)
        return false;
    // Each call first checks whether the file was cut since the last one.
    checkShrunk();
    switch (m_format) {
    case Format::Pcapng:
        indexPcapng(budget);
        break;
    case Format::Pcap:
        indexPcap(budget);
        break;
    case Format::Raw:
        indexRaw(budget);
        break;
    case Format::None:
        m_done = true;
        break;
    }
    // A damage run held for merging is written out only once the whole file has been read; a true
    // return asks the caller to call again.
    if (m_done)
        flushSkipped();
    return !m_done;
}

void CaptureFile::checkShrunk()
{
    // A file cut while it is read (a spool another run truncates, a copy
    // started again) must not yield packets of bytes no longer there, nor
    // ones still in the read buffer.
    struct stat st
    {};
    // Only a shrink is handled; a file that grew keeps the size it had when opened.
    if (::fstat(m_fd, &st) != 0 || st.st_size >= m_size)
        return;
    m_size = st.st_size;
    // The window is cut to end at the new size: a 4096-byte window at offset 1000, in a file now
    // 3000 bytes long, keeps 2000 bytes.
    m_bufferLength = qBound<qint64>(0, m_size - m_bufferAt, m_bufferLength);
    if (m_damageAt > m_size)
        m_damageAt = m_size;
    if (m_pos > m_size)
        m_pos = m_size;
}

bool CaptureFile::stopAtLimit(qint64 at)
{
    // Indexing stops once the whole index reaches m_maxEvents or the part held in memory reaches
    // m_maxMemoryEvents; with a scratch file only the chunks the file could not take count, in
    // whole chunks of IndexChunk events.
    const qint64 n = m_index.size();
    // Chunks the scratch file could not take stay in memory, as does the
    // whole index when there is no scratch file.
    const qint64 inMemory = m_scratchWanted ? m_index.memoryOnlyChunks() * IndexChunk : n;
    if (n < m_maxEvents && inMemory < m_maxMemoryEvents)
        return false;
    // Records which limit stopped indexing, for notIndexed's wording, and leaves the rest of the
    // file from `at` unread.
    m_stoppedInMemory = n < m_maxEvents;
    m_notIndexedFrom = at;
    // Clearing m_damageAt ends any rescan, so indexPcapng cannot resume one.
    m_damageAt = -1;
    m_pos = m_size;
    m_done = true;
    flushSkipped();
    return true;
}

// Empty unless stopAtLimit cut indexing short; otherwise it gives the count indexed, the bytes
// left over and the limit that applied.
QString CaptureFile::notIndexed() const
{
    if (m_notIndexedFrom < 0)
        return QString();
    const QString error = m_index.storageError();
    const QString why = m_stoppedInMemory
                            ? QStringLiteral("the index could not be kept in the cache folder%1, and in memory it "
                                             "holds at most %2 events")
                                  .arg(error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error))
                                  .arg(m_maxMemoryEvents)
                            : QStringLiteral("an index holds at most %1 events").arg(m_maxEvents);
    return QStringLiteral("Indexed the first %1 packets; the rest was not indexed: %2 bytes from offset %3, as %4")
        .arg(m_index.size())
        .arg(m_size - m_notIndexedFrom)
        .arg(m_notIndexedFrom)
        .arg(why);
}

void CaptureFile::indexRaw(qint64 &budget)
{
    // A raw file becomes untimed Received events of RawEventBytes each, the last one possibly
    // shorter.
    for (; budget > 0 && m_pos < m_size; --budget) {
        if (stopAtLimit(m_pos))
            return;
        RecordEvent e;
        e.offset = m_pos;
        e.length = quint32(qMin<qint64>(RawEventBytes, m_size - m_pos));
        e.kind = RecordEvent::Received;
        append(e, false);
        m_pos += e.length;
    }
    m_done = m_pos >= m_size;
}

void CaptureFile::indexPcap(qint64 &budget)
{
    // The pcap file header is read once, on the first call, and becomes interface 0.
    if (m_pos == 0) {
        const uchar *h = view(0, PcapHeaderSize);
        if (!h) {
            takeSkipped(0, m_size, Damage::CutShort);
            m_done = true;
            return;
        }
        Interface ifc;
        ifc.linkType = quint16(u32(h + 20) & 0xFFFF);
        ifc.snapLength = u32(h + 16);
        ifc.multiply = 1; // records are turned into nanoseconds as they are read
        m_interfaces.assign(1, ifc);
        // A non-serial link type is reported once, as a skipped header; its records still pass
        // through takePacket, which only counts them as left out.
        if (ifc.linkType != Pcapng::LinkTypeRtacSerial)
            takeSkipped(0, PcapHeaderSize, Damage::NotSerialInterface);
        m_pos = PcapHeaderSize;
    }
    while (budget > 0 && !m_done) {
        const qint64 at = m_pos;
        const qint64 rest = m_size - at;
        if (rest == 0) {
            m_done = true;
            return;
        }
        if (stopAtLimit(at))
            return;
        --budget;
        const uchar *h = view(at, PcapRecordHeaderSize);
        if (!h) {
            takeSkipped(at, rest, Damage::CutShort);
            m_done = true;
            return;
        }
        const quint32 seconds = u32(h);
        const quint32 fraction = u32(h + 4);
        const quint32 captured = u32(h + 8);
        // Nothing in a record checks its length; one beyond any packet this
        // reader takes means the rest cannot be trusted to be records.
        if (captured > MaxPacket + Pcapng::RtacHeaderSize) {
            takeSkipped(at, rest, Damage::RestUnreadable);
            m_done = true;
            return;
        }
        const qint64 length = PcapRecordHeaderSize + captured;
        if (length > rest) {
            takeSkipped(at, rest, Damage::CutShort);
            m_done = true;
            return;
        }
        // Seconds and fraction become nanoseconds: 2 s and 500 µs give 2,000,500,000 ns, and a
        // nanosecond file takes the fraction as it is.
        const quint64 ns = quint64(seconds) * 1000000000u + quint64(fraction) * (m_pcapNanoseconds ? 1u : 1000u);
        // Interface 0, data right after the record header, and both option bounds set to the
        // record's end, so takePacket reads no options.
        takePacket(at, length, 0, at + PcapRecordHeaderSize, captured, ns, true, at + length, at + length);
        m_pos = at + length;
    }
}

void CaptureFile::indexPcapng(qint64 &budget)
{
    // A rescan in progress comes first; it too can hit the event limit, counted from where the
    // damage began.
    while (budget > 0 && !m_done) {
        if (m_damageAt >= 0 && stopAtLimit(m_damageAt))
            return;
        if (m_damageAt >= 0) {
            resynchronise(budget);
            continue;
        }
        const qint64 at = m_pos;
        const qint64 rest = m_size - at;
        if (rest == 0) {
            m_done = true;
            return;
        }
        if (stopAtLimit(at))
            return;
        --budget;
        // Fewer than 12 bytes cannot hold a block frame, so the tail is reported as cut short and
        // indexing ends.
        const uchar *h = view(at, qMin<qint64>(rest, BlockMinimum));
        if (!h || rest < BlockMinimum) {
            takeSkipped(at, rest, Damage::CutShort);
            m_pos = m_size;
            m_done = true;
            return;
        }
        quint32 type = 0;
        bool big = false;
        // A section header with no valid byte-order magic starts a rescan.
        if (!readBlockHead(h, m_bigEndian, &type, &big)) {
            startDamage(at, false);
            continue;
        }
        const qint64 length = read32(h + 4, big);
        // A bad length starts a rescan. It counts as cut short only when the type is known and the
        // length well formed but runs past the file's end, as when writing stopped partway through
        // a block.
        if (length < BlockMinimum || length % 4 != 0 || length > rest) {
            startDamage(at, knownType(type) && length >= BlockMinimum && length % 4 == 0);
            continue;
        }
        uchar tail[4];
        // The trailing length copy must match the leading one. Blocks that fit the window read it
        // from there; blocks larger than BufferBytes read it straight from the file.
        if (length <= BufferBytes) {
            const uchar *whole = view(at, length);
            if (!whole) {
                startDamage(at, true);
                continue;
            }
            std::memcpy(tail, whole + length - 4, 4);
        } else if (!readAt(at + length - 4, tail, 4)) {
            startDamage(at, true);
            continue;
        }
        if (read32(tail, big) != quint32(length)) {
            startDamage(at, false);
            continue;
        }
        // A section header sets the byte order for the blocks after it and resets the interfaces;
        // while its version is unknown, every block up to the next section header is passed over
        // without events.
        if (type == SectionHeaderType) {
            if (length < minimumLength(type)) {
                takeSkipped(at, length, Damage::BlockTooShort);
            } else {
                m_bigEndian = big;
                takeSectionHeader(at, length);
            }
        } else if (!m_sectionUnknown) {
            takeBlock(at, type, length);
        }
        m_pos = at + length;
    }
}

void CaptureFile::startDamage(qint64 at, bool cutShort)
{
    m_damageAt = at;
    m_damageCutShort = cutShort;
    // The rescan starts one byte further on, since the block at `at` is already known to be bad.
    m_scanAt = at + 1;
}

void CaptureFile::resynchronise(qint64 &budget)
{
    // Byte by byte: blocks are whole multiples of four, but bytes lost or
    // added in a copy put what follows off that grid.
    for (qint64 p = m_scanAt;; ++p) {
        // When no block turns up before the last 12 bytes, everything from the damage on becomes
        // one skipped event, reported as cut short if the first bad block looked like one running
        // past the end.
        if (p > m_size - BlockMinimum) {
            takeSkipped(m_damageAt, m_size - m_damageAt, m_damageCutShort ? Damage::CutShort : Damage::NoBlock);
            m_damageAt = -1;
            m_pos = m_size;
            m_done = true;
            return;
        }
        // When a block is found, the bytes from the damage to it become one NoBlock event and
        // normal reading resumes there.
        if (plausibleBlock(p)) {
            takeSkipped(m_damageAt, p - m_damageAt, Damage::NoBlock);
            m_damageAt = -1;
            m_pos = p;
            return;
        }
        // Each 1024 bytes scanned cost one unit of budget; when the budget runs out the scan
        // position is kept for the next call.
        if (((p - m_damageAt) & 1023) == 0 && --budget <= 0) {
            m_scanAt = p + 1;
            return;
        }
    }
}

// Stricter than the main loop: it requires a known type, a length of at least the type's minimum
// that is a multiple of four and inside the file, an already described interface for a packet, and
// a matching trailing length.
bool CaptureFile::plausibleBlock(qint64 at)
{
    const uchar *h = view(at, BlockMinimum);
    if (!h)
        return false;
    quint32 type = 0;
    bool big = false;
    if (!readBlockHead(h, m_bigEndian, &type, &big) || !knownType(type))
        return false;
    const qint64 length = read32(h + 4, big);
    if (length < minimumLength(type) || length % 4 != 0 || length > m_size - at)
        return false;
    if (isPacketType(type)) {
        // A packet needs an interface described before it.
        const quint32 interface = type == EnhancedPacketType   ? read32(h + 8, big)
                                  : type == ObsoletePacketType ? read16(h + 8, big)
                                                               : 0;
        if (interface >= m_interfaces.size())
            return false;
    }
    uchar tail[4];
    const qint64 tailAt = at + length - 4;
    // The tail is taken from the window when the window holds it, which spares a read for most
    // candidate offsets.
    if (tailAt >= m_bufferAt && tailAt + 4 <= m_bufferAt + m_bufferLength)
        std::memcpy(tail, m_buffer.data() + (tailAt - m_bufferAt), 4);
    else if (!readAt(tailAt, tail, 4))
        return false;
    return read32(tail, big) == quint32(length);
}

void CaptureFile::takeSectionHeader(qint64 at, qint64 length)
{
    const uchar *h = view(at, 16);
    if (!h)
        return;
    m_interfaces.clear();
    m_serialInterfaces = 0;
    // The major version, at offset 12, must be 1.
    m_sectionUnknown = u16(h + 12) != 1;
    if (m_sectionUnknown)
        takeSkipped(at, length, Damage::UnknownVersion);
}

void CaptureFile::takeBlock(qint64 at, quint32 type, qint64 length)
{
    // Fields are read only after the block is known to be long enough to hold them.
    if (length < minimumLength(type)) {
        takeSkipped(at, length, Damage::BlockTooShort);
        return;
    }
    switch (type) {
    case InterfaceType:
        takeInterface(at, length);
        break;
    case EnhancedPacketType:
    case ObsoletePacketType: {
        const uchar *h = view(at, Pcapng::PacketDataOffset);
        if (!h)
            return;
        // An obsolete packet block holds a 16-bit interface number where an enhanced one holds 32
        // bits; the timestamp is split into high and low words at 12 and 16.
        const quint32 interface = type == EnhancedPacketType ? u32(h + 8) : u16(h + 8);
        const quint64 ts = quint64(u32(h + 12)) << 32 | u32(h + 16);
        const quint32 captured = u32(h + 20);
        // The captured bytes must fit between the fixed fields and the trailing length.
        if (captured > length - Pcapng::PacketDataOffset - 4) {
            takeSkipped(at, length, Damage::PacketPastEnd);
            return;
        }
        const qint64 dataAt = at + Pcapng::PacketDataOffset;
        // Options start after the data padded to four bytes and end before the trailing length.
        takePacket(at, length, interface, dataAt, captured, ts, true, dataAt + padded(captured), at + length - 4);
        break;
    }
    case SimplePacketType: {
        const uchar *h = view(at, 12);
        if (!h)
            return;
        if (m_interfaces.empty()) {
            takeSkipped(at, length, Damage::UnknownInterface);
            return;
        }
        // The packet is as long as the original, cut by the block and by
        // the interface's snapshot length.
        qint64 captured = qMin<qint64>(u32(h + 8), length - 16);
        if (m_interfaces[0].snapLength != 0)
            captured = qMin<qint64>(captured, m_interfaces[0].snapLength);
        // There is no timestamp and no options here, so the event takes the last known time.
        takePacket(at, length, 0, at + 12, quint32(captured), 0, false, at + length - 4, at + length - 4);
        break;
    }
    case SectionHeaderType:
    case NameResolutionType:
    case InterfaceStatisticsType:
    case JournalExportType:
    case DecryptionSecretsType:
    case CustomType:
    case CustomNoCopyType:
        break; // nothing a serial timeline shows
    default:
        // A block type this reader does not know is reported by its own type and skipped.
        takeSkipped(at, length, Damage::UnknownBlock);
        break;
    }
}

void CaptureFile::takeInterface(qint64 at, qint64 length)
{
    // Past MaxInterfaces a description is reported and not kept, so later packets that name it
    // find no interface.
    if (m_interfaces.size() >= MaxInterfaces) {
        takeSkipped(at, length, Damage::TooManyInterfaces);
        return;
    }
    const uchar *h = view(at, 16);
    if (!h)
        return;
    Interface ifc;
    // The link type sits at offset 8 of the block and the snapshot length at 12.
    ifc.linkType = u16(h + 8);
    ifc.snapLength = u32(h + 12);
    bool damaged = false;
    qint64 o = at + 16;
    const qint64 end = at + length - 4;
    while (o < end) {
        // Options are 4-byte code/length headers followed by padded values, running up to the
        // trailing length; a header or value that crosses that end marks the block damaged and
        // stops the walk.
        const uchar *p = end - o >= 4 ? view(o, 4) : nullptr;
        if (!p) {
            damaged = true;
            break;
        }
        const quint16 code = u16(p);
        const quint16 len = u16(p + 2);
        if (code == OptEnd)
            break;
        if (o + 4 + padded(len) > end) {
            damaged = true;
            break;
        }
        const uchar *v = view(o + 4, len);
        // With the high bit set, if_tsresol means units of 2^-n s, scaled by 10^9 and then shifted
        // down; otherwise units of 10^-n s. So 6 (µs) multiplies by 1000, 12 divides by 1000, and
        // 0x86 turns 64 units into 64×10^9 >> 6 = 10^9 ns.
        if (code == IfTsResol && len >= 1 && v) {
            const quint8 r = v[0];
            ifc.multiply = 1;
            ifc.divide = 1;
            ifc.shift = 0;
            if (r & 0x80) {
                ifc.multiply = 1000000000u;
                ifc.shift = r & 0x7F;
            } else if (r <= 9) {
                for (int k = r; k < 9; ++k)
                    ifc.multiply *= 10;
            } else if (r - 9 <= 19) {
                for (int k = 9; k < r; ++k)
                    ifc.divide *= 10;
            } else {
                // With multiply 0, toNs gives 0 ns for every timestamp before any offset is added.
                ifc.multiply = 0; // units too fine to tell a nanosecond apart
            }
        } else if ((code == Pcapng::IfName || code == Pcapng::IfDescription) && v) {
            (code == Pcapng::IfName ? ifc.name : ifc.description)
                = QString::fromUtf8(reinterpret_cast<const char *>(v), len);
        } else if (code == IfTsOffset && len == 8 && v) {
            // The offset is read in the section's byte order.
            ifc.offsetSeconds = qint64(m_bigEndian ? qFromBigEndian<quint64>(v) : qFromLittleEndian<quint64>(v));
        }
        o += 4 + padded(len);
    }
    // Kept even when its options are damaged: the packets that follow
    // number their interface by its place.
    m_interfaces.push_back(ifc);
    // Once a second serial interface appears, the port list is rebuilt over every interface in
    // order, so a place in the list matches an interface number. Nameless interfaces are named by
    // that place, and the list stops at 255 entries.
    m_serialInterfaces += ifc.linkType == Pcapng::LinkTypeRtacSerial ? 1 : 0;
    if (m_serialInterfaces > 1) {
        TappedPorts ports;
        for (const Interface &i : m_interfaces) {
            if (ports.size() < 255)
                ports.append(
                    {i.name.isEmpty() ? QStringLiteral("Interface %1").arg(ports.size()) : i.name, i.description});
        }
        // Swapped in under m_portsLock, the lock ports() takes to copy the list.
        QMutexLocker lock(&m_portsLock);
        m_ports = ports;
    }
    // A kept interface can still be reported: damaged options take precedence, then a non-serial
    // link type.
    if (damaged)
        takeSkipped(at, length, Damage::OptionsPastEnd);
    else if (ifc.linkType != Pcapng::LinkTypeRtacSerial)
        takeSkipped(at, length, Damage::NotSerialInterface);
}

qint64 CaptureFile::toNs(const Interface &ifc, quint64 ts) const
{
    // Scaling runs in 128 bits, so a 64-bit timestamp times 10^9 cannot overflow; 1,500,000 µs
    // units times 1000 give 1.5×10^9 ns.
    UInt128 v = ts;
    if (ifc.multiply != 1)
        v *= ifc.multiply;
    if (ifc.divide != 1)
        v /= ifc.divide;
    v >>= ifc.shift;
    // The value is clamped before the offset is added, and the sum is clamped again.
    if (v > UInt128(std::numeric_limits<qint64>::max()))
        v = std::numeric_limits<qint64>::max();
    if (ifc.offsetSeconds == 0)
        return qint64(v);
    return clampNs(Int128(v) + Int128(ifc.offsetSeconds) * 1000000000);
}

void CaptureFile::takePacket(qint64 at, qint64 length, quint32 interface, qint64 dataAt, quint32 captured,
                             quint64 timestamp, bool hasTime, qint64 optionsAt, qint64 blockEnd)
{
    // Packets naming no described interface are reported; packets of a non-serial interface are
    // only counted in m_leftOut.
    if (interface >= m_interfaces.size()) {
        takeSkipped(at, length, Damage::UnknownInterface);
        return;
    }
    const Interface &ifc = m_interfaces[interface];
    if (ifc.linkType != Pcapng::LinkTypeRtacSerial) {
        ++m_leftOut;
        return;
    }
    // The serial header must be present, and the line bytes after it may not exceed MaxPacket.
    if (captured < quint32(Pcapng::RtacHeaderSize)) {
        takeSkipped(at, length, Damage::ShortPacket);
        return;
    }
    if (captured - Pcapng::RtacHeaderSize > MaxPacket) {
        takeSkipped(at, length, Damage::TooLarge);
        return;
    }
    const uchar *h = view(dataAt, Pcapng::RtacHeaderSize);
    if (!h)
        return;
    // Byte 8 of the serial header is the event type and byte 9 the line states.
    const quint8 type = h[8];
    const quint8 lines = h[9];
    quint8 kind = kindOfEventType(type);
    // Data and lost-data events are what their type says, whatever a
    // comment adds.
    const bool fixedKind = RecordEvent::isDataKind(kind) || kind == RecordEvent::NotKept;

    // The options must lie within the block; a status event's comment, as
    // the program writes them, says which event it is.
    qsizetype comments = 0;
    for (qint64 o = optionsAt; o < blockEnd;) {
        const uchar *p = blockEnd - o >= 4 ? view(o, 4) : nullptr;
        if (!p) {
            takeSkipped(at, length, Damage::OptionsPastEnd);
            return;
        }
        const quint16 code = u16(p);
        const quint16 len = u16(p + 2);
        if (code == OptEnd)
            break;
        if (o + 4 + padded(len) > blockEnd) {
            takeSkipped(at, length, Damage::OptionsPastEnd);
            return;
        }
        comments += code == OptComment ? 1 : 0;
        // Only the first comment, and only its first CommentPrefix bytes, may set the kind; a
        // comment that begins with none of the known texts keeps the kind from the type.
        if (code == OptComment && !fixedKind && comments == 1) {
            const qint64 n = qMin<qint64>(len, CommentPrefix);
            if (const uchar *c = view(o + 4, n)) {
                const quint8 k = kindOfComment(reinterpret_cast<const char *>(c), n);
                if (k != 0xFF)
                    kind = k;
            }
        }
        o += 4 + padded(len);
    }
    // Neither the type nor a comment gave a kind.
    if (kind == 0xFF) {
        takeSkipped(at, length, Damage::UnknownEvent);
        return;
    }
    RecordEvent e;
    e.time = hasTime ? toNs(ifc, timestamp) : 0;
    // The offset points past the serial header at the line bytes, and only data events keep a
    // length.
    e.offset = dataAt + Pcapng::RtacHeaderSize;
    e.length = RecordEvent::isDataKind(kind) ? captured - Pcapng::RtacHeaderSize : 0;
    e.kind = kind;
    e.lines = lines;
    // Ports are numbered from 1 (interface 0 is port 1), capped at 255, and set only when the file
    // has more than one serial interface.
    if (m_serialInterfaces > 1)
        e.setPort(quint8(qMin<quint32>(interface + 1, 255)));
    // Skipped events after this one carry these line states.
    m_lines = lines;
    append(e, hasTime);
    // Events with comments beyond the one that named them are noted by index, up to MaxNoted: any
    // comment on a data event, a second one on a status event. The index is the entry just
    // appended.
    if (hasTime && comments > (RecordEvent::isDataKind(kind) ? 0 : 1) && qsizetype(m_noted.size()) < MaxNoted)
        m_noted.push_back(m_index.size() - 1);
}

void CaptureFile::takeSkipped(qint64 at, qint64 length, Damage why)
{
    // The damage goes in the flags' high byte beside the section's byte order, which describe()
    // needs to reread the block; a skipped event is always flagged as untimed.
    const quint16 flags = quint16(quint16(why) << 8) | (m_bigEndian ? SkippedBigEndian : 0) | RecordEvent::FlagNoTime;
    // The same damage straight after the last: one event for the run, so
    // that a file of empty records costs one entry, not one a record. (Not
    // for those whose words name what their own block holds.)
    const bool ownWords
        = why == Damage::UnknownBlock || why == Damage::NotSerialInterface || why == Damage::UnknownVersion;
    // A run merges when its flags match, it ends exactly at `at` and the sum still fits 32 bits:
    // ShortPacket at 100 for 40 bytes, then at 140 for 40 bytes, gives one event at 100 of 80
    // bytes.
    if (m_holdingSkipped && !ownWords && m_skipped.flags == flags && m_skipped.offset + m_skipped.length == at
        && length <= qint64(std::numeric_limits<quint32>::max() - m_skipped.length)) {
        m_skipped.length += quint32(length);
        return;
    }
    flushSkipped();
    RecordEvent e;
    e.time = m_lastTime;
    e.offset = at;
    // The length saturates at 32 bits for a longer stretch.
    e.length = quint32(qBound<qint64>(0, length, std::numeric_limits<quint32>::max()));
    e.kind = RecordEvent::Skipped;
    e.lines = m_lines;
    e.flags = flags;
    m_skipped = e;
    // The event is held rather than appended, so a following stretch with the same damage can join
    // it.
    m_holdingSkipped = true;
}

void CaptureFile::flushSkipped()
{
    if (!m_holdingSkipped)
        return;
    m_holdingSkipped = false;
    m_index.append(m_skipped);
}

void CaptureFile::append(RecordEvent e, bool hasTime)
{
    // A held skipped run goes in first, which keeps the index in file order.
    flushSkipped();
    if (hasTime) {
        m_lastTime = e.time;
    } else {
        // An untimed event takes the last timed event's time and is flagged, so readers can tell
        // it apart.
        e.time = m_lastTime;
        e.flags |= RecordEvent::FlagNoTime;
    }
    m_index.append(e);
}

TappedPorts CaptureFile::ports() const
{
    QMutexLocker lock(&m_portsLock);
    return m_ports;
}

RecordEvent CaptureFile::event(qint64 i) const
{
    // An index out of range gives a default event.
    if (i < 0 || i >= m_index.size())
        return {};
    return m_index[i];
}

QByteArray CaptureFile::payload(qint64 i) const
{
    const RecordEvent e = event(i);
    // Only data events whose bytes lie wholly inside the file are read; anything else, or a failed
    // read, gives an empty array.
    if (!e.isData() || e.length == 0 || e.offset < 0 || e.offset > m_size - qint64(e.length))
        return QByteArray();
    QByteArray bytes(qsizetype(e.length), Qt::Uninitialized);
    if (!readAt(e.offset, bytes.data(), e.length))
        return QByteArray();
    return bytes;
}

QStringList CaptureFile::commentsAt(const RecordEvent &e) const
{
    // The packet data of an enhanced (or obsolete) packet block starts at
    // the same place in it, and the serial header before the line bytes.
    const qint64 at = e.offset - Pcapng::PayloadOffset;
    uchar h[Pcapng::PacketDataOffset];
    if (at < 0 || !readAt(at, h, sizeof h))
        return {};
    bool big = false;
    const quint32 le = qFromLittleEndian<quint32>(h);
    const quint32 be = qFromBigEndian<quint32>(h);
    // The byte order comes from the block's own type word, since the event does not keep it.
    if (le == EnhancedPacketType || le == ObsoletePacketType)
        big = false;
    else if (be == EnhancedPacketType || be == ObsoletePacketType)
        big = true;
    else
        return {};
    const qint64 length = read32(h + 4, big);
    const qint64 captured = read32(h + 20, big);
    const qint64 from = at + Pcapng::PacketDataOffset + padded(captured);
    const qint64 end = at + length - 4;
    // A block that runs past the file or leaves no room for options gives no comments.
    if (length > m_size - at || from >= end)
        return {};
    // At most MaxOptionsRead bytes of options are read.
    QByteArray options(qsizetype(qMin(end - from, MaxOptionsRead)), Qt::Uninitialized);
    if (!readAt(from, options.data(), options.size()))
        return {};
    return Pcapng::commentsIn(options, big);
}

QString CaptureFile::note(qint64 i) const
{
    const RecordEvent e = event(i);
    // Only timed pcapng events come from enhanced or obsolete packet blocks, whose options
    // commentsAt can find.
    if (i < 0 || i >= eventCount() || m_format != Format::Pcapng || e.kind == RecordEvent::Skipped
        || (e.flags & RecordEvent::FlagNoTime))
        return QString();
    return Pcapng::noteOf(commentsAt(e), RecordEvent::isDataKind(e.kind));
}

quint8 CaptureFile::eventType(qint64 i) const
{
    const RecordEvent e = event(i);
    uchar h[Pcapng::RtacHeaderSize];
    // The serial header lies just before the event's line bytes; raw and skipped events have none
    // to read.
    if (i < 0 || i >= eventCount() || m_format == Format::Raw || e.kind == RecordEvent::Skipped
        || e.offset < Pcapng::RtacHeaderSize || !readAt(e.offset - Pcapng::RtacHeaderSize, h, sizeof h))
        return 0xFF;
    return h[8];
}

QString CaptureFile::describe(qint64 i) const
{
    const RecordEvent e = event(i);
    if (i < 0 || i >= eventCount())
        return QString();
    if (e.kind == RecordEvent::Skipped) {
        // Damage is described from the flags, and the byte order kept beside it lets the block's
        // own fields be read again.
        const bool big = e.flags & SkippedBigEndian;
        uchar h[24] = {};
        switch (damageOf(e)) {
        case Damage::CutShort:
            return QStringLiteral("Cut short: the file ends %1 bytes into this block, as it does after a crash")
                .arg(e.length);
        case Damage::NoBlock:
            return QStringLiteral("Damaged: %1 bytes that hold no readable block, skipped").arg(e.length);
        case Damage::RestUnreadable:
            return QStringLiteral("Damaged: a record of impossible length; the remaining %1 bytes cannot be read")
                .arg(e.length);
        case Damage::UnknownBlock:
            readAt(e.offset, h, 4);
            return QStringLiteral("Block of unknown type 0x%1 (%2 bytes), skipped")
                .arg(read32(h, big), 8, 16, QLatin1Char('0'))
                .arg(e.length);
        case Damage::OptionsPastEnd:
            return QStringLiteral("Damaged: a block whose options run past its end (%1 bytes)").arg(e.length);
        case Damage::PacketPastEnd:
            return QStringLiteral("Damaged: a packet longer than its block (%1 bytes), skipped").arg(e.length);
        case Damage::BlockTooShort:
            return QStringLiteral("Damaged: a block too short for its type (%1 bytes), skipped").arg(e.length);
        case Damage::UnknownInterface:
            return QStringLiteral("A packet of an interface no description names (%1 bytes), skipped").arg(e.length);
        case Damage::NotSerialInterface:
            if (m_format == Format::Pcap) {
                // In pcap the link type is in the file header, not in the skipped block.
                readAt(0, h, 24);
                return QStringLiteral("Link type %1, not RTAC serial: the file's packets are left out")
                    .arg(read32(h + 20, big) & 0xFFFF);
            }
            readAt(e.offset, h, 12);
            return QStringLiteral("An interface of link type %1, not RTAC serial: its packets are left out")
                .arg(read16(h + 8, big));
        case Damage::TooManyInterfaces:
            return QStringLiteral("An interface beyond the %1 a section may have here: its packets are skipped")
                .arg(MaxInterfaces);
        case Damage::ShortPacket:
            return QStringLiteral("A packet too short for the serial header (%1 bytes), skipped").arg(e.length);
        case Damage::TooLarge:
            return QStringLiteral("A packet of more than %1 MiB (%2 bytes), skipped")
                .arg(MaxPacket >> 20)
                .arg(e.length);
        case Damage::UnknownEvent:
            return QStringLiteral("A serial event of a type this reader does not know (%1 bytes), skipped")
                .arg(e.length);
        case Damage::UnknownVersion:
            return QStringLiteral("A section of a pcapng version this reader does not know: its blocks are left out");
        case Damage::None:
            break;
        }
        return QStringLiteral("Skipped (%1 bytes)").arg(e.length);
    }
    // A status event's first comment is the text it was written with, so it takes precedence over
    // a text built here.
    if (m_format == Format::Pcapng && !(e.flags & RecordEvent::FlagNoTime)) {
        const QString comment = commentsAt(e).value(0);
        if (!comment.isEmpty())
            return comment;
    }
    const quint8 type = eventType(i);
    // Each line bit reads "on" or "off".
    auto line = [&e](quint8 bit) { return onOff(e.lines & bit); };
    switch (e.kind) {
    case RecordEvent::Received:
        return QStringLiteral("Received %1 bytes").arg(e.length);
    case RecordEvent::Sent:
        return QStringLiteral("Sent %1 bytes").arg(e.length);
    case RecordEvent::OutputLines:
        return QStringLiteral("DTR %1, RTS %2").arg(line(RecordEvent::Dtr), line(RecordEvent::Rts));
    case RecordEvent::InputLines:
        return QStringLiteral("CTS %1, DSR %2, CD %3, RI %4")
            .arg(line(RecordEvent::Cts), line(RecordEvent::Dsr), line(RecordEvent::Cd), line(RecordEvent::Ri));
    case RecordEvent::Opened:
        return QStringLiteral("Port opened");
    case RecordEvent::Reopened:
        return QStringLiteral("Port reopened");
    case RecordEvent::Closed:
        // A Closed kind that came from the CaptureComplete type reads differently from a port
        // close.
        return type == Pcapng::CaptureComplete ? QStringLiteral("Capture complete") : QStringLiteral("Port closed");
    case RecordEvent::PortLost:
        return QStringLiteral("Port lost");
    case RecordEvent::Errors:
        switch (type) {
        case Pcapng::FramingError:
            return QStringLiteral("Line errors: framing error");
        case Pcapng::ParityError:
            return QStringLiteral("Line errors: parity error");
        case Pcapng::SerialOverflow:
            return QStringLiteral("Line errors: overrun");
        default:
            return QStringLiteral("Line errors");
        }
    case RecordEvent::NoErrorCounters:
        return QStringLiteral("Line errors: this device keeps no error counters");
    case RecordEvent::BreakSent:
        return QStringLiteral("Break");
    case RecordEvent::NotKept:
        return QStringLiteral("Capture data lost");
    default:
        return QString();
    }
}
