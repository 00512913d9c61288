// XMODEM and YMODEM on the line: each block a frame with its number, size
// and check, YMODEM's block 0 with the file's name and size, and the
// single-byte answers (ACK, NAK, C, EOT, CAN) as control frames.

#include "decoderregistry.h"
#include "xmodemblock.h"

#include <QStringList>

namespace {

// Gives a name for each of the five answer bytes and null for any other byte; isControlFrame
// relies on that null as its test.
const char *controlName(char byte)
{
    switch (byte) {
    case Xmodem::Ack:
        return "ACK";
    case Xmodem::Nak:
        return "NAK";
    case Xmodem::CrcStart:
        return "C";
    case Xmodem::Eot:
        return "EOT";
    case Xmodem::Can:
        return "CAN";
    default:
        return nullptr;
    }
}

// True only for a non-empty frame made wholly of answer bytes, so two ACKs count while an empty
// frame or one holding any other byte does not.
bool isControlFrame(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    for (const char c : bytes) {
        if (!controlName(c))
            return false;
    }
    return true;
}

// Block 0 of YMODEM names a file: printable name, NUL, a decimal size. A
// wrapped XMODEM block numbered 0 rarely reads so.
bool looksLikeHeader(QByteArrayView data)
{
    const qsizetype end = data.indexOf('\0');
    if (end == 0)
        return data.count('\0') == data.size(); // the empty block that ends a batch
    // A name must be followed by its NUL and then at least one digit, so a NUL in the last byte,
    // or a non-digit after it, rejects the block.
    if (end < 0 || end + 1 >= data.size() || !(data[end + 1] >= '0' && data[end + 1] <= '9'))
        return false;
    // Control characters and DEL in the name reject it, while bytes above 0x7F pass.
    for (const char c : data.first(end)) {
        if (quint8(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

class XmodemDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("xmodem"); }
    QString name() const override { return QStringLiteral("XMODEM/YMODEM"); }
    QList<FieldInfo> fields() const override
    {
        return {
            {QStringLiteral("xmodem.kind"), FieldInfo::Text,
             QStringLiteral("block, or the control bytes: ACK, NAK, C, EOT, CAN")},
            {QStringLiteral("xmodem.block"), FieldInfo::Number, QStringLiteral("the block's number (0 to 255)")},
            {QStringLiteral("xmodem.size"), FieldInfo::Number, QStringLiteral("the block's data bytes (128 or 1024)")},
            {QStringLiteral("xmodem.check"), FieldInfo::Text, QStringLiteral("crc or checksum")},
            {QStringLiteral("xmodem.check_ok"), FieldInfo::Truth, QStringLiteral("the block's check holds")},
            {QStringLiteral("xmodem.file"), FieldInfo::Text, QStringLiteral("YMODEM block 0: the file's name")},
            {QStringLiteral("xmodem.file_size"), FieldInfo::Number,
             QStringLiteral("YMODEM block 0: the file's size in bytes")},
        };
    }

    // Scores a block 3 when both its number complement and its check hold, and 1 when only its
    // length fits. A lone answer of one or two bytes scores 1, and anything else scores 0.
    int recognise(const DecodeFrame &frame) const override
    {
        const QByteArrayView bytes = frame.bytes;
        if (bytes.isEmpty())
            return 0;
        // dataSize is positive only for a block start byte, and that start byte also sets both
        // lengths tried below.
        const int size = Xmodem::dataSize(bytes[0]);
        if (size > 0) {
            // Only an exact length is accepted here. The CRC length means CRC-16, the checksum
            // length means a one-byte sum, and any other length is not a block.
            const bool crc = bytes.size() == Xmodem::blockSize(bytes[0], true);
            if (!crc && bytes.size() != Xmodem::blockSize(bytes[0], false))
                return 0;
            const Xmodem::BlockView block = Xmodem::readBlock(bytes, crc);
            return block.numberOk && block.checkOk ? 3 : 1;
        }
        // Runs of three or more answer bytes score 0 here, though decode still names them.
        return isControlFrame(bytes) && bytes.size() <= 2 ? 1 : 0;
    }
    int autoOrder() const override { return 150; }

    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        const QByteArrayView bytes = frame.bytes;
        Decoded d;
        const bool tree = detail == DecodeDetail::Full;
        // Answer bytes are named whatever their count, unlike recognise, which scores only runs of
        // one or two.
        if (isControlFrame(bytes))
            return decodeControl(bytes, tree);
        const int size = bytes.isEmpty() ? 0 : Xmodem::dataSize(bytes[0]);
        if (size == 0) {
            d.failed = true;
            d.problem = QStringLiteral("not an XMODEM block or answer");
            d.summary = QStringLiteral("%1 bytes, not XMODEM").arg(bytes.size());
            return d;
        }
        const int crcSize = Xmodem::blockSize(bytes[0], true);
        const int sumSize = Xmodem::blockSize(bytes[0], false);
        // Anything shorter than the checksum form cannot be read. The message quotes the CRC
        // length as expected, and the block number is still shown when the second byte is present.
        if (bytes.size() < sumSize) {
            d.failed = true;
            d.problem = QStringLiteral("block cut short: %1 of %2 bytes").arg(bytes.size()).arg(crcSize);
            d.summary = QStringLiteral("%1 block, cut short").arg(bytes[0] == Xmodem::Soh ? "SOH" : "STX");
            if (tree && bytes.size() >= 2)
                d.fields << DecodedField{QStringLiteral("Block"),
                                         QString::number(quint8(bytes[1])),
                                         1,
                                         1,
                                         {},
                                         QStringLiteral("xmodem.block"),
                                         int(quint8(bytes[1]))};
            return d;
        }
        // The length tells the check: one byte more is the CRC.
        const bool crc = bytes.size() >= crcSize;
        // A frame at least as long as the CRC form is read as CRC, and any surplus is reported
        // after the block, so two bytes past the checksum length read as a CRC block with one
        // trailing byte.
        const int whole = crc ? crcSize : sumSize;
        const Xmodem::BlockView block = Xmodem::readBlock(bytes.first(whole), crc);
        QStringList problems;
        if (!block.numberOk)
            problems << QStringLiteral("block number %1 and its complement %2 disagree")
                            .arg(block.number)
                            .arg(quint8(bytes[2]));
        if (!block.checkOk)
            problems
                << QStringLiteral("%1 does not match").arg(crc ? QStringLiteral("CRC-16") : QStringLiteral("checksum"));
        if (bytes.size() > whole)
            problems << QStringLiteral("%1 bytes after the block").arg(bytes.size() - whole);
        // All problems are joined, so one decode can report a number mismatch, a bad check and
        // trailing bytes together.
        d.failed = !problems.isEmpty();
        d.problem = problems.join(QStringLiteral("; "));

        std::optional<Xmodem::FileHeader> header;
        // Only block 0 whose data reads as a name, NUL and size, or as all NULs, is treated as a
        // YMODEM header; other XMODEM blocks numbered 0 are shown as plain data.
        const bool isHeader = block.number == 0 && looksLikeHeader(block.data);
        if (isHeader)
            header = Xmodem::readHeader(block.data);
        d.summary = QStringLiteral("block %1, %2 bytes, %3 %4")
                        .arg(block.number)
                        .arg(size)
                        .arg(crc ? QStringLiteral("CRC") : QStringLiteral("checksum"),
                             block.checkOk ? QStringLiteral("good") : QStringLiteral("bad"));
        // When readHeader gives nothing for a header-like block, as for the all-NUL one, the
        // summary calls it the end of a batch.
        if (isHeader)
            d.summary += header ? QStringLiteral(": file %1, %2 bytes").arg(header->name).arg(header->size)
                                : QStringLiteral(": end of batch");
        // Only a Full decode goes on to build the fields below; other levels keep the summary and
        // problems already set.
        if (!tree)
            return d;
        d.fields << DecodedField{QStringLiteral("Kind"),        QStringLiteral("block"), 0, 1, {},
                                 QStringLiteral("xmodem.kind"), QStringLiteral("block")};
        // The Block field spans the number and its complement, at offsets 1 and 2.
        d.fields << DecodedField{
            QStringLiteral("Block"), QString::number(block.number), 1, 2, {}, QStringLiteral("xmodem.block"),
            int(block.number)};
        // Data starts at offset 3, after the start byte, the number and the complement, so the
        // check follows at 3 + size.
        d.fields << DecodedField{
            QStringLiteral("Size"), QString::number(size), 3, size, {}, QStringLiteral("xmodem.size"), size};
        d.fields << DecodedField{QStringLiteral("Check"),
                                 crc ? QStringLiteral("crc") : QStringLiteral("checksum"),
                                 3 + size,
                                 crc ? 2 : 1,
                                 {},
                                 QStringLiteral("xmodem.check"),
                                 crc ? QStringLiteral("crc") : QStringLiteral("checksum")};
        d.fields << DecodedField{QStringLiteral("Check holds"),
                                 block.checkOk ? QStringLiteral("yes") : QStringLiteral("no"),
                                 3 + size,
                                 crc ? 2 : 1,
                                 {},
                                 QStringLiteral("xmodem.check_ok"),
                                 block.checkOk};
        if (header) {
            // The name runs from the start of the data at offset 3 up to its first NUL, which
            // looksLikeHeader has already found there.
            const int nameLength = int(block.data.indexOf('\0'));
            d.fields << DecodedField{QStringLiteral("File"),        header->name, 3, nameLength, {},
                                     QStringLiteral("xmodem.file"), header->name};
            // The size field starts just past the name's NUL, and its length is the digit count of
            // the parsed size, so 1024 spans four bytes.
            if (header->size >= 0)
                d.fields << DecodedField{QStringLiteral("File size"),
                                         QString::number(header->size),
                                         3 + nameLength + 1,
                                         int(QByteArray::number(header->size).size()),
                                         {},
                                         QStringLiteral("xmodem.file_size"),
                                         header->size};
        }
        return d;
    }

private:
    // Names every byte in order. Two or more CANs turn the summary into a cancel and set the raw
    // value to CAN, while the shown value still lists every byte.
    static Decoded decodeControl(QByteArrayView bytes, bool tree)
    {
        Decoded d;
        QStringList names;
        for (const char c : bytes)
            names << QString::fromLatin1(controlName(c));
        const QString kind = names.join(QLatin1Char(' '));
        const bool cancel = bytes.count(Xmodem::Can) >= 2;
        d.summary = cancel ? QStringLiteral("cancel (%1 CAN)").arg(bytes.count(Xmodem::Can)) : kind;
        if (tree) {
            d.fields << DecodedField{QStringLiteral("Kind"),
                                     kind,
                                     0,
                                     int(bytes.size()),
                                     {},
                                     QStringLiteral("xmodem.kind"),
                                     cancel ? QStringLiteral("CAN") : kind};
        }
        return d;
    }
};

const RegisterDecoder<XmodemDecoder> registered;

} // namespace
