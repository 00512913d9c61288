/*
 * Writes and edits pcapng bytes in the layout the header describes. fileHeader gives a section
 * header and one interface block per tapped port, appendPacket lays an enhanced packet block
 * straight into a growing buffer, and withNote rebuilds a block with one more comment. Every block
 * is type, total length, body, then the total again, with values padded to four bytes. Readers go
 * the other way: commentsIn walks the options, and packetComment and noteOf pick out a packet's
 * words and a user's note.
 */
#include "pcapng.h"

#include <QtEndian>

#include <cstring>

namespace Pcapng {

namespace {

using Pcapng::ByteOrderMagic;
using Pcapng::EnhancedPacketType;
using Pcapng::IfTsResol;
using Pcapng::InterfaceType;
using Pcapng::OptComment;
using Pcapng::OptEnd;
using Pcapng::SectionHeaderType;

constexpr quint16 ShbUserAppl = 4;

// Rounds up to a multiple of four, as values are padded: 5 becomes 8, 8 stays 8.
qint64 padded(qint64 n)
{
    return (n + 3) & ~qint64(3);
}

void put32(char *at, quint32 v)
{
    qToLittleEndian(v, at);
}

void put16(char *at, quint16 v)
{
    qToLittleEndian(v, at);
}

void appendU32(QByteArray &out, quint32 v)
{
    char b[4];
    put32(b, v);
    out.append(b, 4);
}

void appendU16(QByteArray &out, quint16 v)
{
    char b[2];
    put16(b, v);
    out.append(b, 2);
}

void appendOption(QByteArray &out, quint16 code, const QByteArray &value)
{
    // An option's length field is 16 bits; a longer text is cut.
    const QByteArray v = value.left(0xFFFC);
    appendU16(out, code);
    appendU16(out, quint16(v.size()));
    out.append(v);
    // Zero padding: a 5-byte value gets 3 zeros, so the next option starts on a four-byte
    // boundary.
    out.append(QByteArray(padded(v.size()) - v.size(), '\0'));
}

// Wraps a block body (everything after the length field) into a block.
QByteArray block(quint32 type, const QByteArray &body)
{
    QByteArray out;
    // 12 bytes of framing: the type, the length and the trailing copy of it. A 20-byte body makes
    // a 32-byte block.
    const quint32 total = quint32(12 + body.size());
    appendU32(out, type);
    appendU32(out, total);
    out.append(body);
    appendU32(out, total);
    return out;
}

// Option values are cut to what a 16-bit length holds, kept a whole
// multiple of four.
constexpr qint64 MaxOptionValue = 0xFFFC;

qint64 optionSize(const QByteArray &value)
{
    // Four bytes of code and length plus the padded value: a 5-byte text takes 4 + 8 = 12, the
    // room putOption fills.
    return 4 + padded(qMin<qint64>(value.size(), MaxOptionValue));
}

// Writes an option at `o`; returns where the next goes.
char *putOption(char *o, quint16 code, const QByteArray &value)
{
    const qint64 n = qMin<qint64>(value.size(), MaxOptionValue);
    put16(o, code);
    put16(o + 2, quint16(n));
    // Padding is skipped over, not written, so the buffer must already be zeroed.
    std::memcpy(o + 4, value.constData(), size_t(n));
    return o + 4 + padded(n);
}

// Where the options of the enhanced packet block `p` (`total` bytes) begin,
// or -1 when its packet runs past its end.
qint64 optionsStart(const uchar *p, qint64 total)
{
    const qint64 dataLength = qFromLittleEndian<quint32>(p + 20);
    const qint64 at = PacketDataOffset + padded(dataLength);
    // Offset 20 holds the captured length. Rejects data running past the block, or options leaving
    // no room for the trailing length.
    return dataLength > total || at > total - 4 ? -1 : at;
}

} // namespace

QByteArray fileHeader(const QString &comment, const TappedPorts &ports)
{
    QByteArray shb;
    appendU32(shb, ByteOrderMagic);
    appendU16(shb, 1);
    appendU16(shb, 0);
    appendU32(shb, 0xFFFFFFFF); // section length not known
    appendU32(shb, 0xFFFFFFFF);
    if (!comment.isEmpty())
        appendOption(shb, OptComment, comment.toUtf8());
    appendOption(shb, ShbUserAppl, QByteArrayLiteral("Portlark"));
    appendU16(shb, OptEnd);
    appendU16(shb, 0);

    auto interface = [](const TappedPort *port) {
        QByteArray idb;
        appendU16(idb, LinkTypeRtacSerial);
        appendU16(idb, 0);
        appendU32(idb, 0); // no snapshot limit
        if (port) {
            appendOption(idb, IfName, port->name.toUtf8());
            appendOption(idb, IfDescription, port->device.toUtf8());
        }
        // if_tsresol 9: timestamps count 10^-9 seconds, as appendPacket writes them.
        appendOption(idb, IfTsResol, QByteArray(1, char(9)));
        appendU16(idb, OptEnd);
        appendU16(idb, 0);
        return block(InterfaceType, idb);
    };
    QByteArray out = block(SectionHeaderType, shb);
    // With no tapped ports, one unnamed interface is still written, so interface ID 0 has one to
    // refer to.
    if (ports.isEmpty())
        return out + interface(nullptr);
    for (const TappedPort &port : ports)
        out += interface(&port);
    return out;
}

void appendPacket(QByteArray &out, qint64 wallNs, quint8 eventType, quint8 lines, const char *payload, qint64 length,
                  const QString &comment, const QString &note, quint32 interfaceId)
{
    // A note on a packet without line bytes comes after its words, never
    // in their place, so words are written even when there are none.
    const bool hasNote = !note.isNull();
    const bool hasComment = !comment.isEmpty() || (hasNote && !isDataType(eventType));
    const QByteArray c = comment.toUtf8();
    const QByteArray n = note.toUtf8();
    const qint64 options = (hasComment ? optionSize(c) : 0) + (hasNote ? optionSize(n) : 0);
    const qint64 dataLength = RtacHeaderSize + length;
    // Five line bytes and no options: data 12 + 5 = 17, padded to 20, total 28 + 20 + 4 = 52. With
    // the comment "hi" the options take 8, and the total is 28 + 20 + 8 + 4 + 4 = 64.
    const qint64 total = PacketDataOffset + padded(dataLength) + (options > 0 ? options + 4 : 0) + 4;
    const qint64 start = out.size();
    out.resize(start + total);
    char *p = out.data() + start;
    // Zeroing first supplies the padding and the reserved footer without writing them.
    std::memset(p, 0, size_t(total));

    const quint64 ts = quint64(wallNs);
    put32(p, EnhancedPacketType);
    put32(p + 4, quint32(total));
    put32(p + 8, interfaceId);
    put32(p + 12, quint32(ts >> 32));
    put32(p + 16, quint32(ts & 0xFFFFFFFF));
    put32(p + 20, quint32(dataLength));
    put32(p + 24, quint32(dataLength));

    char *h = p + PacketDataOffset;
    // The RTAC header holds the same moment in seconds and microseconds: 1,500,000,123,456 ns
    // gives 1500 s and 123 µs, and the last 456 ns are dropped.
    const qint64 secs = wallNs / 1000000000;
    const qint64 micros = (wallNs % 1000000000) / 1000;
    qToBigEndian(quint32(secs), h);
    qToBigEndian(quint32(micros), h + 4);
    h[8] = char(eventType);
    h[9] = char(lines);
    // h[10..11]: footer, reserved, zero
    if (length > 0)
        std::memcpy(h + RtacHeaderSize, payload, size_t(length));

    char *o = p + PacketDataOffset + padded(dataLength);
    // Words first and the note after them, the order noteOf reads.
    if (hasComment)
        o = putOption(o, OptComment, c);
    if (hasNote)
        o = putOption(o, OptComment, n);
    if (options > 0) {
        put16(o, OptEnd);
        put16(o + 2, 0);
        o += 4;
    }
    put32(o, quint32(total));
}

QString packetComment(const QByteArray &block)
{
    if (block.size() < PacketDataOffset + 4)
        return QString();
    const auto *p = reinterpret_cast<const uchar *>(block.constData());
    const qint64 total = qFromLittleEndian<quint32>(p + 4);
    if (total != block.size())
        return QString();
    const qint64 at = optionsStart(p, total);
    if (at < 0)
        return QString();
    // The first opt_comment between the packet data and the trailing length.
    return commentsIn(QByteArrayView(block).sliced(at, total - 4 - at), false).value(0);
}

bool isDataType(quint8 eventType)
{
    return eventType == DataTxStart || eventType == DataRxStart || eventType == DataTxEnd || eventType == DataRxEnd;
}

QString noteOf(const QStringList &comments, bool dataPacket)
{
    // On a packet without line bytes, the first comment is its words and is skipped: ["Port
    // opened: ...", "check"] gives "check", and the words alone give null.
    const qsizetype from = dataPacket ? 0 : 1;
    if (comments.size() <= from)
        return QString();
    const QString note = comments.sliced(from).join(QLatin1Char('\n'));
    // An empty note is a bookmark without words, not none.
    return note.isNull() ? QStringLiteral("") : note;
}

QStringList commentsIn(QByteArrayView options, bool bigEndian)
{
    QStringList out;
    const auto *p = reinterpret_cast<const uchar *>(options.data());
    const qint64 size = options.size();
    for (qint64 o = 0; o <= size - 4;) {
        const quint16 code = bigEndian ? qFromBigEndian<quint16>(p + o) : qFromLittleEndian<quint16>(p + o);
        const quint16 len = bigEndian ? qFromBigEndian<quint16>(p + o + 2) : qFromLittleEndian<quint16>(p + o + 2);
        // An option claiming more bytes than remain ends the reading, instead of reading past the
        // view.
        if (code == OptEnd || len > size - o - 4)
            break;
        if (code == OptComment)
            out.append(QString::fromUtf8(options.data() + o + 4, len));
        o += 4 + padded(len);
    }
    return out;
}

QByteArray withNote(const QByteArray &block, const QString &note)
{
    if (note.isNull() || block.size() < PayloadOffset + 4)
        return block;
    const auto *p = reinterpret_cast<const uchar *>(block.constData());
    const qint64 total = qFromLittleEndian<quint32>(p + 4);
    // Changed only when the length field matches the bytes, is a multiple of four, and the type is
    // an enhanced packet block.
    const qint64 from = total == block.size() && total % 4 == 0 && qFromLittleEndian<quint32>(p) == EnhancedPacketType
                            ? optionsStart(p, total)
                            : -1;
    if (from < 0)
        return block;
    // Where the options end: at opt_endofopt, or at the block's end without one.
    qint64 end = from;
    while (end <= total - 8) {
        const quint16 code = qFromLittleEndian<quint16>(p + end);
        const quint16 len = qFromLittleEndian<quint16>(p + end + 2);
        if (code == OptEnd)
            break;
        if (len > total - 8 - end)
            return block;
        end += 4 + padded(len);
    }
    // The last option's padding may reach into the trailing length; such a block is left alone.
    if (end > total - 4)
        return block;
    // Byte 8 of the RTAC header is the event type. A packet without bytes and without comments
    // first gets empty words, so the note is not read as its words.
    const bool words = !isDataType(p[PacketDataOffset + 8])
                       && commentsIn(QByteArrayView(block).sliced(from, end - from), false).isEmpty();
    const QByteArray value = note.toUtf8();
    // The copied options, optional empty words (4), the note's option, opt_endofopt (4) and the
    // trailing length (4). The old opt_endofopt and trailing length are not copied.
    const qint64 grown = end + (words ? 4 : 0) + optionSize(value) + 4 + 4;
    QByteArray out(grown, '\0');
    char *o = out.data();
    std::memcpy(o, block.constData(), size_t(end));
    char *next = o + end;
    if (words)
        next = putOption(next, OptComment, QByteArray());
    next = putOption(next, OptComment, value);
    put16(next, OptEnd);
    put16(next + 2, 0);
    put32(o + 4, quint32(grown));
    put32(o + grown - 4, quint32(grown));
    return out;
}

} // namespace Pcapng
