#include "ringfiles.h"

#include "fddevice.h"
#include "pcapng.h"
#include "userfile.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <utility>
#include <unistd.h>

namespace {

quint32 u32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

bool isPacket(QByteArrayView block)
{
    return block.size() >= Pcapng::PayloadOffset && u32(block, 0) == Pcapng::EnhancedPacketType;
}

quint8 linesOf(QByteArrayView packet)
{
    return quint8(packet[Pcapng::PacketDataOffset + 9]);
}

quint32 interfaceOf(QByteArrayView packet)
{
    return u32(packet, 8);
}

} // namespace

RingFiles::RingFiles(const QString &path, const RingLimits &ring, SessionFormat format)
    : m_path(path)
    , m_ring(ring)
    , m_format(format)
{}

RingFiles::~RingFiles()
{
    close();
}

QString RingFiles::fileName(const QString &path, qint64 sequence, const QDateTime &time)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot that begins the name is no ending (".pcapng" alone is a name).
    const bool ending = dot > slash + 1;
    return QStringLiteral("%1_%2_%3%4")
        .arg(ending ? path.left(dot) : path)
        .arg(sequence, 5, 10, QLatin1Char('0'))
        .arg(time.toString(QStringLiteral("yyyyMMdd'T'HHmmss")), ending ? path.mid(dot) : QString());
}

qsizetype RingFiles::pieceBytes(const RingLimits &ring)
{
    return qBound<qsizetype>(1, ring.bytes / 8, Pcapng::MaxPayload);
}

bool RingFiles::start(QString *why)
{
    close();
    m_sequence = 0;
    m_head.clear();
    m_headDone = false;
    m_partial.clear();
    if (!beginFile(QByteArrayView())) {
        *why = errorString();
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void RingFiles::close()
{
    if (isOpen())
        QIODevice::close();
    m_file.reset();
}

qint64 RingFiles::readData(char *, qint64)
{
    return -1;
}

bool RingFiles::fail(const QString &why)
{
    setErrorString(why);
    m_file.reset();
    return false;
}

qint64 RingFiles::unitLength(QByteArrayView bytes) const
{
    switch (m_format) {
    case SessionFormat::Raw:
        return bytes.size();
    case SessionFormat::TextLog: {
        const qsizetype end = bytes.indexOf('\n');
        return end < 0 ? 0 : end + 1;
    }
    case SessionFormat::Pcapng:
        break;
    }
    if (bytes.size() < 8)
        return 0;
    const qint64 length = u32(bytes, 4);
    // The writer gives whole blocks; anything else is passed on as it is
    // rather than held for good.
    if (length < 12 || length % 4 != 0)
        return bytes.size();
    return length <= bytes.size() ? length : 0;
}

QByteArray RingFiles::lineState(QByteArrayView next) const
{
    QByteArray out;
    if (!isPacket(next))
        return out;
    const qint64 wallNs = qint64(quint64(u32(next, 12)) << 32 | u32(next, 16));
    // Each interface (each tapped port) tells its own lines: a packet
    // carries the lines in force at it; a line change carries them as they
    // became, so before one the last packet's hold.
    std::map<quint32, quint8> lines = m_lines;
    const quint32 own = interfaceOf(next);
    const bool change = quint8(next[Pcapng::PacketDataOffset + 8]) == Pcapng::StatusChange
                        && (Pcapng::packetComment(next.toByteArray()).startsWith(QLatin1String("DTR "))
                            || Pcapng::packetComment(next.toByteArray()).startsWith(QLatin1String("CTS ")));
    if (!change || !lines.count(own))
        lines[own] = linesOf(next);
    for (const auto &[interfaceId, held] : lines) {
        for (quint8 kind : {RecordEvent::OutputLines, RecordEvent::InputLines})
            Pcapng::appendPacket(out, wallNs, Pcapng::StatusChange, held, nullptr, 0,
                                 SessionRecord::linesText(kind, held), QString(), interfaceId);
    }
    return out;
}

bool RingFiles::beginFile(QByteArrayView next)
{
    m_file.reset();
    const QString name = fileName(m_path, ++m_sequence, QDateTime::currentDateTime());
    auto file = std::make_unique<FdDevice>();
    QString why;
    // Another ring of the same name begun in the same second: its file is
    // not emptied.
    if (!UserFile::createNew(file.get(), name, &why))
        return fail(QStringLiteral("%1: %2").arg(name, why));
    m_files.push_back(name);
    const QByteArray start
        = next.isNull() || m_format != SessionFormat::Pcapng ? QByteArray() : m_head + lineState(next);
    if (!start.isEmpty() && file->write(start) != start.size())
        return fail(QStringLiteral("%1: %2").arg(name, file->errorString()));
    m_file = std::move(file);
    m_fileBytes = start.size();
    m_fileHasData = false;
    // Only now that its successor is in place does the oldest go.
    while (qsizetype(m_files.size()) > m_ring.files) {
        const QString oldest = m_files.front();
        if (::unlink(QFile::encodeName(oldest).constData()) != 0 && errno != ENOENT)
            return fail(QStringLiteral("cannot remove %1: %2").arg(oldest, UserFile::reason(errno)));
        m_files.pop_front();
    }
    return true;
}

qint64 RingFiles::writeData(const char *data, qint64 size)
{
    if (!m_file)
        return -1;
    if (!m_partial.isEmpty())
        m_partial.append(data, size);
    const QByteArrayView in = m_partial.isEmpty() ? QByteArrayView(data, size) : QByteArrayView(m_partial);
    qint64 at = 0;
    while (at < in.size()) {
        // The run of whole units from `at` that the file still takes.
        qint64 end = at;
        bool full = false;
        // The lines in force, told before the first packet of a capture
        // that begins in the middle of a session.
        bool tellLines = false;
        for (qint64 n; end < in.size() && (n = unitLength(in.sliced(end))) > 0;) {
            const QByteArrayView unit = in.sliced(end, n);
            if (m_format == SessionFormat::Pcapng && !m_headDone) {
                const quint32 type = u32(unit, 0);
                if (type == Pcapng::SectionHeaderType || type == Pcapng::InterfaceType) {
                    m_head += unit;
                    end += n;
                    continue;
                }
                m_headDone = true;
                if (std::exchange(m_linesAtStart, false)) {
                    tellLines = true;
                    break;
                }
            }
            const qint64 room = m_ring.bytes - m_fileBytes - (end - at);
            // Raw bytes fill the file to the last byte; any other unit goes
            // whole into the next file, or alone into one too small for it.
            if (m_format == SessionFormat::Raw && n > room) {
                end += qMax<qint64>(0, room);
                full = true;
                break;
            }
            if (n > room && m_fileHasData) {
                full = true;
                break;
            }
            if (isPacket(unit))
                m_lines[interfaceOf(unit)] = linesOf(unit);
            end += n;
            m_fileHasData = true;
        }
        const QByteArray told = tellLines ? lineState(in.sliced(end, unitLength(in.sliced(end)))) : QByteArray();
        for (const QByteArrayView run : {in.sliced(at, end - at), QByteArrayView(told)}) {
            if (!run.isEmpty() && m_file->write(run.data(), run.size()) != run.size()) {
                fail(QStringLiteral("%1: %2").arg(m_files.back(), m_file->errorString()));
                return -1;
            }
            m_fileBytes += run.size();
        }
        at = end;
        if (tellLines)
            continue;
        if (!full)
            break;
        if (!beginFile(in.sliced(at, unitLength(in.sliced(at)))))
            return -1;
    }
    // What is left is the start of a unit still to come.
    m_partial = in.sliced(at).toByteArray();
    return size;
}
