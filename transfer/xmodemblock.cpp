/*
 * Builds and reads XMODEM blocks and YMODEM file-header data. A block is a header byte that gives
 * the data size, then the block number and its complement, the data, and a one-byte sum or a
 * two-byte CRC-16 over the data alone. readBlock() takes apart what block() builds. headerData()
 * and readHeader() do the same for the name, size, time and mode carried in YMODEM block 0.
 */
#include "xmodemblock.h"

#include <QList>

#include <array>

namespace Xmodem {

namespace {

std::array<quint16, 256> crcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // Each entry is the CRC of one byte shifted through eight steps, high bit first, so
        // crc16() handles each byte with one lookup.
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[size_t(i)] = crc;
    }
    return table;
}

} // namespace

quint16 crc16(QByteArrayView bytes)
{
    static const std::array<quint16, 256> table = crcTable();
    quint16 crc = 0;
    for (const char c : bytes)
        crc = quint16((crc << 8) ^ table[size_t(((crc >> 8) ^ quint8(c)) & 0xFF)]);
    return crc;
}

quint8 checksum(QByteArrayView bytes)
{
    // The sum of every data byte, modulo 256.
    quint8 sum = 0;
    for (const char c : bytes)
        sum = quint8(sum + quint8(c));
    return sum;
}

int dataSize(char header)
{
    return header == Soh ? 128 : header == Stx ? 1024 : 0;
}

int blockSize(char header, bool crc)
{
    const int data = dataSize(header);
    // The header, the number and its complement make 3 bytes, so STX with a CRC is 3 + 1024 + 2 =
    // 1029 bytes and SOH with a sum is 132.
    return data == 0 ? 0 : 3 + data + (crc ? 2 : 1);
}

QByteArray block(quint8 number, QByteArrayView data, int size, bool crc, char pad)
{
    QByteArray out;
    out.reserve(3 + size + 2);
    out.append(size == 1024 ? Stx : Soh);
    out.append(char(number));
    // Block 1 is sent as 1 and 254.
    out.append(char(quint8(~number)));
    out.append(data.first(qMin<qsizetype>(data.size(), size)));
    // Short data is padded with `pad` up to the block size, and longer data is cut.
    out.append(size - qMin<qsizetype>(data.size(), size), pad);
    const QByteArrayView body = QByteArrayView(out).sliced(3);
    if (crc) {
        const quint16 value = crc16(body);
        out.append(char(value >> 8));
        out.append(char(value & 0xFF));
    } else {
        out.append(char(checksum(body)));
    }
    return out;
}

BlockView readBlock(QByteArrayView bytes, bool crc)
{
    BlockView view;
    const int size = dataSize(bytes.isEmpty() ? 0 : bytes[0]);
    // Anything but a whole block of exactly the right length gives the default view.
    if (size == 0 || bytes.size() != blockSize(bytes[0], crc))
        return view;
    view.number = quint8(bytes[1]);
    view.numberOk = quint8(bytes[2]) == quint8(~view.number);
    view.data = bytes.sliced(3, size);
    if (crc) {
        // The CRC travels high byte first.
        const quint16 sent = quint16((quint8(bytes[3 + size]) << 8) | quint8(bytes[4 + size]));
        view.checkOk = sent == crc16(view.data);
    } else {
        view.checkOk = quint8(bytes[3 + size]) == checksum(view.data);
    }
    return view;
}

QByteArray headerData(const std::optional<FileHeader> &header)
{
    QByteArray data;
    if (header) {
        data = header->name.toUtf8();
        data.append('\0');
        // The size is written in decimal and never negative. The time and mode are in octal, and
        // the mode comes only after a time.
        data.append(QByteArray::number(qMax<qint64>(0, header->size)));
        if (header->mtime >= 0) {
            data.append(' ');
            data.append(QByteArray::number(header->mtime, 8));
            if (header->mode >= 0) {
                data.append(' ');
                data.append(QByteArray::number(header->mode, 8));
            }
        }
        data.append('\0');
    }
    const int size = data.size() <= 128 ? 128 : 1024;
    data.truncate(size);
    // For example, name a.bin and size 300 make 10 bytes, padded with NULs to 128. Beyond 128
    // bytes the block grows to 1024 and is cut there.
    data.append(size - data.size(), '\0');
    return data;
}

std::optional<FileHeader> readHeader(QByteArrayView data)
{
    const qsizetype nameEnd = data.indexOf('\0');
    const QByteArrayView name = nameEnd < 0 ? data : data.first(nameEnd);
    // An empty name, as in an all-NUL block, yields no header.
    if (name.isEmpty())
        return std::nullopt;
    FileHeader header;
    header.name = QString::fromUtf8(name);
    if (nameEnd < 0)
        return header;
    QByteArrayView rest = data.sliced(nameEnd + 1);
    const qsizetype restEnd = rest.indexOf('\0');
    if (restEnd >= 0)
        rest = rest.first(restEnd);
    const QList<QByteArray> words = rest.toByteArray().simplified().split(' ');
    bool ok = false;
    if (!words.isEmpty()) {
        // A word that does not parse, or is negative, leaves that field as it was.
        const qint64 size = words.at(0).toLongLong(&ok, 10);
        if (ok && size >= 0)
            header.size = size;
    }
    if (words.size() > 1) {
        const qint64 mtime = words.at(1).toLongLong(&ok, 8);
        if (ok && mtime >= 0)
            header.mtime = mtime;
    }
    if (words.size() > 2) {
        const int mode = words.at(2).toInt(&ok, 8);
        if (ok && mode >= 0)
            header.mode = mode;
    }
    return header;
}

} // namespace Xmodem
