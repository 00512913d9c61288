/*
 * Parses a pcapng byte stream block by block. Every block's length must be at least 12, a multiple
 * of 4 and inside the buffer, and it must be repeated in the block's trailer. A section header
 * must come first, and an enhanced packet (type 6) may come only after an interface block (type
 * 1); other block types are stepped over. Each packet's data is split into a fixed 12-byte
 * big-endian header and its payload, and options supply comments and the timestamp resolution. The
 * first error stops parsing and sets error.
 */
#include "pcapngfile.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace {

// Block fields are read as little-endian only, so a big-endian file is rejected at the byte-order
// magic check.
quint32 u32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Options from `at` to `end`; returns false on malformed framing.
bool readOptions(const QByteArray &b, qsizetype at, qsizetype end, QString *comment, int *tsresol)
{
    // Each option is a code, a length and a value padded to 4 bytes, and code 0 ends the list
    // early; a 5-byte comment takes 4 + 8 = 12 bytes.
    while (at + 4 <= end) {
        const quint16 code = u16(b, at);
        const quint16 len = u16(b, at + 2);
        if (code == 0)
            return true;
        if (at + 4 + len > end)
            return false;
        if (code == 1 && comment)
            *comment = QString::fromUtf8(b.constData() + at + 4, len);
        // Code 9 is taken only when it is one byte long; any other length leaves tsresol as it
        // was.
        if (code == 9 && tsresol && len == 1)
            *tsresol = quint8(b[at + 4]);
        at += 4 + ((len + 3) & ~3);
    }
    // Without an end-of-options code, the options must end exactly at end, so 1 to 3 stray bytes
    // fail.
    return at == end;
}

} // namespace

PcapngFile readPcapng(const QByteArray &b)
{
    PcapngFile f;
    qsizetype at = 0;
    bool sawSection = false;
    bool sawInterface = false;
    while (at < b.size()) {
        if (at + 12 > b.size()) {
            f.error = QStringLiteral("cut block at %1").arg(at);
            return f;
        }
        const quint32 type = u32(b, at);
        const quint32 total = u32(b, at + 4);
        // The trailer length must match the header's, which catches a stated length that lands
        // inside another block.
        if (total < 12 || total % 4 || at + total > b.size() || u32(b, at + total - 4) != total) {
            f.error = QStringLiteral("bad block length at %1").arg(at);
            return f;
        }
        if (type == 0x0A0D0D0A) {
            if (u32(b, at + 8) != 0x1A2B3C4D) {
                f.error = QStringLiteral("byte order magic");
                return f;
            }
            // Section options start at 24: the 8-byte block header, then magic (4), version (4)
            // and section length (8).
            if (!readOptions(b, at + 24, at + total - 4, &f.sectionComment, nullptr)) {
                f.error = QStringLiteral("section options");
                return f;
            }
            sawSection = true;
        } else if (!sawSection) {
            f.error = QStringLiteral("no section header first");
            return f;
        } else if (type == 1) {
            // Options begin at 16, after the block header, the link type, a reserved field and the
            // snap length.
            f.linkType = u16(b, at + 8);
            if (!readOptions(b, at + 16, at + total - 4, nullptr, &f.tsResolution)) {
                f.error = QStringLiteral("interface options");
                return f;
            }
            sawInterface = true;
        } else if (type == 6) {
            if (!sawInterface) {
                f.error = QStringLiteral("packet before interface");
                return f;
            }
            PcapngPacket p;
            // The high word comes first; the interface's resolution is recorded but not applied
            // here.
            p.timestamp = (quint64(u32(b, at + 12)) << 32) | u32(b, at + 16);
            p.interfaceId = u32(b, at + 8);
            const quint32 caplen = u32(b, at + 20);
            // The 28 bytes before the data, the data itself and the 4-byte trailer must fit in the
            // block; the captured length must equal the original length.
            if (caplen < 12 || 28 + caplen + 4 > total || u32(b, at + 24) != caplen) {
                f.error = QStringLiteral("bad packet lengths at %1").arg(at);
                return f;
            }
            const qsizetype d = at + 28;
            p.headerSeconds = qFromBigEndian<quint32>(b.constData() + d);
            p.headerMicros = qFromBigEndian<quint32>(b.constData() + d + 4);
            p.eventType = quint8(b[d + 8]);
            p.lines = quint8(b[d + 9]);
            p.footer = qFromBigEndian<quint16>(b.constData() + d + 10);
            p.payload = b.mid(d + 12, caplen - 12);
            // Options follow the data padded to 4 bytes, so caplen 13 puts them 16 bytes after d.
            if (!readOptions(b, d + ((caplen + 3) & ~3), at + total - 4, &p.comment, nullptr)) {
                f.error = QStringLiteral("packet options at %1").arg(at);
                return f;
            }
            f.packets.append(p);
        }
        at += total;
    }
    // An empty buffer, or one with a section but no interface, is not ok.
    f.ok = sawSection && sawInterface;
    if (!f.ok)
        f.error = QStringLiteral("no section or interface");
    return f;
}

PcapngFile readPcapngFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PcapngFile f;
        f.error = file.errorString();
        return f;
    }
    return readPcapng(file.readAll());
}

QStringList tshark(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("tshark"), args);
    // A failed start, a run over 60 seconds or a non-zero exit all give one line, "tshark failed:
    // " followed by standard error.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("tshark failed: ") + QString::fromLocal8Bit(p.readAllStandardError())};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
