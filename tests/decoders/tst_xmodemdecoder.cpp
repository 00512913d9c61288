// The XMODEM/YMODEM decoder from the registry, on blocks and answers built
// here with a bit-by-bit CRC of the test's own.

#include "decodedfields.h"
#include "decoderregistry.h"

#include <QTest>

namespace {

quint16 crcBitwise(const QByteArray &data)
{
    quint32 crc = 0;
    for (const char c : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (quint8(c) >> bit) & 1;
            const bool top = crc & 0x8000;
            // The register is 32 bits wide, so the mask drops the bit shifted past bit 15; without
            // it that bit would stay in crc and change later top-bit tests.
            crc = (crc << 1) & 0xFFFF;
            if (top != in)
                crc ^= 0x1021;
        }
    }
    return quint16(crc);
}

// Builds a whole block: start byte 0x02 for size 1024 and 0x01 otherwise, the number and 255 minus
// it, the padded data, then a big-endian two-byte CRC or a one-byte sum.
QByteArray block(int number, QByteArray data, int size, bool crc)
{
    // Pads with 0x1A, but with NUL for CRC block 0. The true argument also truncates, so the 1200
    // test bytes become exactly 1024 or 128.
    data = data.leftJustified(size, crc && number == 0 ? '\0' : '\x1A', true);
    QByteArray out;
    out += char(size == 1024 ? 0x02 : 0x01);
    out += char(number);
    out += char(255 - number);
    out += data;
    if (crc) {
        const quint16 value = crcBitwise(data);
        out += char(value >> 8);
        out += char(value & 0xFF);
    } else {
        int sum = 0;
        for (const char c : data)
            sum += quint8(c);
        // The checksum is the byte sum modulo 256.
        out += char(sum & 0xFF);
    }
    return out;
}

// XOR with 0x40 changes one bit of the byte at the index. Index 2 is the complement byte, and
// index 500 of a 1024-byte block is data byte 497, after the 3 header bytes.
QByteArray flipped(QByteArray bytes, int at)
{
    bytes[at] = char(bytes[at] ^ 0x40);
    return bytes;
}

} // namespace

class tst_XmodemDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
};

void tst_XmodemDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QVariantMap>("fields"); // key: raw value

    // 12 bytes repeated 100 times gives 1200 bytes, more than either block size.
    const QByteArray data = QByteArray("hello, world").repeated(100);
    QTest::newRow("1K block, CRC") << block(7, data, 1024, true) << false << "block 7, 1024 bytes, CRC good"
                                   << QVariantMap{{"xmodem.kind", "block"},
                                                  {"xmodem.block", 7},
                                                  {"xmodem.size", 1024},
                                                  {"xmodem.check", "crc"},
                                                  {"xmodem.check_ok", true}};
    QTest::newRow("128 block, checksum") << block(255, data.left(100), 128, false) << false
                                         << "block 255, 128 bytes, checksum good"
                                         << QVariantMap{{"xmodem.block", 255},
                                                        {"xmodem.check", "checksum"},
                                                        {"xmodem.check_ok", true}};
    QTest::newRow("damaged data") << flipped(block(3, data, 1024, true), 500) << true << "block 3, 1024 bytes, CRC bad"
                                  << QVariantMap{{"xmodem.check_ok", false}};
    // Only the complement byte is damaged, so the CRC over the data still holds. The row expects
    // failure anyway, while the summary says the CRC is good.
    QTest::newRow("damaged complement") << flipped(block(3, data, 128, true), 2) << true
                                        << "block 3, 128 bytes, CRC good" << QVariantMap{{"xmodem.block", 3}};
    // The explicit length 34 keeps the embedded NUL: 9 name bytes, the NUL, and 24 bytes of size,
    // date and mode. Splitting the literal stops \0 and the following 1 from reading as one octal
    // escape.
    QTest::newRow("YMODEM block 0") << block(0,
                                             QByteArray("notes.txt\0"
                                                        "12345 14677064055 100644",
                                                        34),
                                             128, true)
                                    << false << "block 0, 128 bytes, CRC good: file notes.txt, 12345 bytes"
                                    << QVariantMap{{"xmodem.file", "notes.txt"}, {"xmodem.file_size", 12345}};
    QTest::newRow("YMODEM end of batch") << block(0, QByteArray(), 128, true) << false
                                         << "block 0, 128 bytes, CRC good: end of batch" << QVariantMap{};
    // left(600) keeps the header and part of the data, so the number is still readable but the
    // check bytes are gone.
    QTest::newRow("block cut short") << block(9, data, 1024, true).left(600) << true << "STX block, cut short"
                                     << QVariantMap{{"xmodem.block", 9}};
    QTest::newRow("ACK") << QByteArray("\x06") << false << "ACK" << QVariantMap{{"xmodem.kind", "ACK"}};
    QTest::newRow("NAK") << QByteArray("\x15") << false << "NAK" << QVariantMap{{"xmodem.kind", "NAK"}};
    // The literal is split so that C is not read as a further hex digit of \x06.
    QTest::newRow("ACK then C") << QByteArray("\x06"
                                              "C")
                                << false << "ACK C" << QVariantMap{{"xmodem.kind", "ACK C"}};
    QTest::newRow("EOT") << QByteArray("\x04") << false << "EOT" << QVariantMap{{"xmodem.kind", "EOT"}};
    QTest::newRow("cancel") << QByteArray(8, '\x18') << false << "cancel (8 CAN)"
                            << QVariantMap{{"xmodem.kind", "CAN"}};
    QTest::newRow("not XMODEM") << QByteArray("AT\r") << true << "3 bytes, not XMODEM" << QVariantMap{};
}

void tst_XmodemDecoder::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, failed);
    QFETCH(QString, summary);
    QFETCH(QVariantMap, fields);

    const std::shared_ptr<const Decoder> decoder = DecoderRegistry::instance().find(u"xmodem");
    QVERIFY(decoder);
    FramingSettings framing;
    // framing must outlive the decode call, since in holds its address.
    DecodeFrame in{frame, FrameDirection::Received, 0, &framing};
    const Decoded d = decoder->decode(in, DecodeDetail::Full, nullptr);
    QCOMPARE(d.summary, summary);
    QCOMPARE(d.failed, failed);
    QStringList listed;
    for (const FieldInfo &info : decoder->fields())
        listed << info.key;
    // Each expected key is matched to the last decoded field with that key. Values are compared as
    // strings, so int 7 and its text agree.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const DecodedField *field = nullptr;
        for (const DecodedField &f : d.fields) {
            if (f.key == it.key())
                field = &f;
        }
        QVERIFY2(field, qPrintable(it.key()));
        QCOMPARE(field->raw.toString(), it.value().toString());
    }
    // Every key a decode names is one fields() lists, for filters; and each
    // field's bytes lie in the frame.
    for (const DecodedField &f : d.fields) {
        QVERIFY2(f.key.isEmpty() || listed.contains(f.key), qPrintable(f.key));
        // A field's byte range must end within the frame.
        QVERIFY(f.offset + f.length <= frame.size());
    }
    // Auto knows a block whose check holds.
    QCOMPARE(decoder->recognise(in) >= 2, !failed && frame.size() > 100);
}

QTEST_GUILESS_MAIN(tst_XmodemDecoder)
#include "tst_xmodemdecoder.moc"
