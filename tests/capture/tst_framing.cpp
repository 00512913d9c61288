/*
 * Exercises the check functions, the encoders and the stream framers with table-driven Qt tests.
 * Small helpers build bytes from hex and parse a framing text, aborting the run on a bad one. A
 * fresh Framer is fed a stream in one call or in timed chunks, and the frames are turned into
 * "PAYLOAD:status" words, so a whole stream's result compares as one string. Framers are created,
 * fed once or more, and then finished, which flushes a frame still open as incomplete; openFrame
 * is checked to peek without consuming. Feeding in random splits is compared with feeding the
 * whole stream, to show that read boundaries do not change the frames.
 */
#include "checks.h"
#include "framing.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Turns hex text such as "C0DB" into its bytes, so test vectors read as they are usually printed.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// 0x01, 0x02, ... as many as asked, starting at `from`.
QByteArray run(int from, int count)
{
    // char(from + i) wraps, so run(0, 256) gives every byte value 0x00 to 0xFF once.
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char(from + i));
    return b;
}

// Renders one frame as upper-case payload hex, a colon and a status word, e.g. a complete frame of
// 0x01 0xC0 gives "01C0:ok".
QString word(const Frame &f)
{
    // Indexed by f.problem, so the order of these words must match the order of Frame's problem
    // values.
    static const char *const problems[] = {"ok", "bad-escape", "bad-check", "too-short", "too-long", "bad-length"};
    QString status = QLatin1String(problems[f.problem]);
    // An incomplete frame reads "incomplete" whatever its problem, since finish reports a frame
    // cut off by the stream's end this way.
    if (f.status == Frame::Incomplete)
        status = QStringLiteral("incomplete");
    return QString::fromLatin1(f.payload.toHex().toUpper()) + QLatin1Char(':') + status;
}

// The frames as "PAYLOAD:status" words.
QString words(const QList<Frame> &frames)
{
    QStringList w;
    for (const Frame &f : frames)
        w << word(f);
    return w.join(QLatin1Char(' '));
}

// Rows are written by hand, so a framing text that does not parse is a mistake in the test itself:
// qFatal stops the run instead of letting the row compare garbage.
FramingSettings settingsOf(const QString &text)
{
    QString error;
    const std::optional<FramingSettings> s = FramingSettings::parse(text, &error);
    if (!s)
        qFatal("framing \"%s\": %s", qPrintable(text), qPrintable(error));
    return *s;
}

// The stream fed at once (one event, time 0) and finished.
QList<Frame> frameAll(const QString &framing, const QByteArray &stream)
{
    // Every byte is fed as event 0 at time 0, so frame positions refer only to offsets in the
    // stream; finish then flushes whatever frame is still open.
    const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing));
    QList<Frame> frames;
    framer->feed(stream, 0, 0, &frames);
    framer->finish(&frames);
    return frames;
}

// One read of the port: its bytes and when they arrived, in microseconds.
struct Chunk
{
    QByteArray bytes;
    qint64 timeUs = 0;
};

QList<Frame> frameChunks(const QString &framing, const QList<Chunk> &chunks)
{
    // A port mode is given so that framings that count in characters (modbus-rtu without its own
    // mode, idle in "ch") have a character time to work from.
    const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing), QStringLiteral("9600,N,8,1"));
    QList<Frame> frames;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        framer->feed(chunks[i].bytes, chunks[i].timeUs * 1000, i, &frames);
    framer->finish(&frames);
    return frames;
}

} // namespace

using Chunks = QList<Chunk>;
// Needed so that a QTest column can hold a list of chunks.
Q_DECLARE_METATYPE(Chunks)

class tst_Framing : public QObject
{
    Q_OBJECT

private slots:
    void checks_data();
    void checks();
    void trailingChecks();
    void cobsEncoding_data();
    void cobsEncoding();
    void framesOfStream_data();
    void framesOfStream();
    void silences_data();
    void silences();
    void piecesFrameAsTheWhole_data();
    void piecesFrameAsTheWhole();
    void encodedPayloadsComeBack();
    void oversizedFrameIsCutIntoBoundedPieces();
    void openFrameLeavesTheFramerAsItWas();
    void settingsText_data();
    void settingsText();
};

void tst_Framing::checks_data()
{
    // Kept as int so the column type needs no metatype; cast back to CheckKind in checks().
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("value");

    // "123456789" is the usual check string of CRC catalogues. For sum 8, 0x31 + ... + 0x39 = 477
    // = 0x1DD, whose low byte is 0xDD; for xor 8 the nine bytes cancel down to 0x31.
    const QByteArray nine("123456789");
    QTest::newRow("sum 8 catalogue") << int(CheckKind::Sum8) << nine << 0xDDu;
    QTest::newRow("xor 8 catalogue") << int(CheckKind::Xor8) << nine << 0x31u;
    QTest::newRow("CRC-16/MODBUS catalogue") << int(CheckKind::Crc16Modbus) << nine << 0x4B37u;
    QTest::newRow("CRC-16/CCITT-FALSE catalogue") << int(CheckKind::Crc16CcittFalse) << nine << 0x29B1u;
    QTest::newRow("CRC-16/X-25 catalogue") << int(CheckKind::Crc16X25) << nine << 0x906Eu;
    QTest::newRow("CRC-32 catalogue") << int(CheckKind::Crc32) << nine << 0xCBF43926u;
    // CRC-32 starts at 0xFFFFFFFF and is inverted at the end, so with no bytes the two cancel to
    // 0.
    QTest::newRow("CRC-32 of nothing") << int(CheckKind::Crc32) << QByteArray() << 0u;
    // Modbus over serial line: the CRC goes out low byte first, so the value
    // is the two bytes after the message read backwards.
    QTest::newRow("Modbus read holding registers") << int(CheckKind::Crc16Modbus) << hex("01030000000A") << 0xCDC5u;
    // Sent low byte first, 0xF1C0 is the C0 F1 that ends the exception response in the modbus-rtu
    // stream rows.
    QTest::newRow("Modbus read exception status") << int(CheckKind::Crc16Modbus) << hex("0207") << 0x1241u;
    QTest::newRow("Modbus exception response") << int(CheckKind::Crc16Modbus) << hex("018302") << 0xF1C0u;
}

void tst_Framing::checks()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(uint, value);
    QCOMPARE(checkValue(CheckKind(kind), bytes), value);
}

void tst_Framing::trailingChecks()
{
    // The FCS-16 register over a frame and its own FCS (low byte first) ends
    // at the good residue, whatever the frame.
    for (const QByteArray &frame : {QByteArray("123456789"), hex("FF03C021010100040000"), QByteArray()}) {
        // The FCS is appended low byte first, the order in which the residue property holds.
        const QByteArray sent = frame + checkBytes(crc16X25(frame), 2, ByteOrder::Little);
        QCOMPARE(fcs16(sent), Fcs16GoodResidue);
        // A single extra byte moves the register off the residue, so a frame with trailing junk
        // cannot pass.
        QVERIFY(fcs16(sent + 'x') != Fcs16GoodResidue);
    }

    // The third field is how many leading bytes the check skips; here one.
    const TrailingCheck be{CheckKind::Crc16CcittFalse, ByteOrder::Big, 1};
    // The check covers the 9 bytes after '#', so it equals the catalogue value 0x29B1, written
    // big-endian.
    const QByteArray framed = appendCheck(be, QByteArray("#123456789"));
    QCOMPARE(framed.right(2), hex("29B1")); // the '#' is not covered
    QCOMPARE(verifyTrailing(be, framed).status, CheckResult::Good);
    QByteArray swapped = framed;
    // Bytes 10 and 11 are the two check bytes of the 12-byte frame; swapping them leaves the
    // computed value alone but the carried one reads 0xB129.
    std::swap(swapped[10], swapped[11]);
    const CheckResult bad = verifyTrailing(be, swapped);
    QCOMPARE(bad.status, CheckResult::Bad);
    QCOMPARE(bad.computed, 0x29B1u);
    QCOMPARE(bad.carried, 0xB129u);
    // After skipping '#' only one byte is left, fewer than the two check bytes, so there is
    // nothing to compare.
    QCOMPARE(verifyTrailing(be, QByteArray("#1")).status, CheckResult::TooShort);

    const TrailingCheck crc32le{CheckKind::Crc32, ByteOrder::Little, 0};
    // The catalogue CRC-32 0xCBF43926 written little-endian is 26 39 F4 CB.
    QCOMPARE(appendCheck(crc32le, QByteArray("123456789")).right(4), hex("2639F4CB"));
    // modbusRtu appends the Modbus CRC low byte first: 0xCDC5 from checks_data becomes C5 CD.
    QCOMPARE(FrameEncoding::modbusRtu(hex("01030000000A")), hex("01030000000AC5CD"));
}

void tst_Framing::cobsEncoding_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("encoded");

    // The examples of the COBS paper's description as commonly published.
    QTest::newRow("one zero") << hex("00") << hex("010100");
    QTest::newRow("two zeros") << hex("0000") << hex("01010100");
    QTest::newRow("zero byte zero") << hex("001100") << hex("0102110100");
    // Each code byte gives one more than the run of non-zero bytes after it: 03 covers 11 22 and
    // stands for the zero, 02 covers 33, and 00 ends the frame.
    QTest::newRow("zero inside") << hex("11220033")
                                 << hex("0311220233"
                                        "00");
    QTest::newRow("no zero") << hex("11223344") << hex("051122334400");
    QTest::newRow("trailing zeros") << hex("11000000") << hex("021101010100");
    // A code of FF is followed by 254 data bytes and stands for no zero, the longest block there
    // is.
    QTest::newRow("254 non-zero bytes") << run(1, 254) << QByteArray("\xFF" + run(1, 254) + '\0');
    QTest::newRow("zero then 254 bytes") << QByteArray('\0' + run(1, 254))
                                         << QByteArray("\x01\xFF" + run(1, 254) + '\0');
    // The 255th byte, 0xFF, needs a block of its own after the full FF block.
    QTest::newRow("255 non-zero bytes") << run(1, 255) << QByteArray("\xFF" + run(1, 254) + "\x02\xFF" + '\0');
    QTest::newRow("254 bytes then zero") << QByteArray(run(2, 254) + '\0')
                                         << QByteArray("\xFF" + run(2, 254) + "\x01\x01" + '\0');
    QTest::newRow("253 bytes, zero, byte")
        << QByteArray(run(3, 253) + '\0' + '\x01') << QByteArray("\xFE" + run(3, 253) + "\x02\x01" + '\0');
    // Even an empty payload takes one code byte and the ending zero.
    QTest::newRow("nothing") << QByteArray() << hex("0100");
}

void tst_Framing::cobsEncoding()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, encoded);
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(FrameEncoding::cobs(payload).toHex(), encoded.toHex());
    const QList<Frame> frames = frameAll(QStringLiteral("cobs"), encoded);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].status, Frame::Complete);
    QCOMPARE(frames[0].payload.toHex(), payload.toHex());
    // rawLength covers every encoded byte, the trailing zero included, so nothing in the stream is
    // left between frames.
    QCOMPARE(frames[0].rawLength(), encoded.size());
}

void tst_Framing::framesOfStream_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("frames");

    // SLIP: END ends a frame, ESC ESC_END is END, ESC ESC_ESC is ESC.
    QTest::newRow("slip escapes") << "slip" << hex("C001DBDC02DBDD03C0") << "01C002DB03:ok";
    // Empty stretches between ENDs are not reported, so ENDs used only to flush noise add no
    // frames.
    QTest::newRow("slip empty frames between ENDs skipped") << "slip" << hex("C0C0AAC0C0C0BBC0") << "AA:ok BB:ok";
    // ESC followed by neither ESC_END nor ESC_ESC keeps the byte, flags the frame and framing goes
    // on with the next END.
    QTest::newRow("slip bad escape") << "slip" << hex("C041DB41C042C0") << "4141:bad-escape 42:ok";
    // The stream need not begin with END; the first frame starts at the first byte.
    QTest::newRow("slip ESC right before END") << "slip" << hex("41DBC0") << "41:bad-escape";
    QTest::newRow("slip never ends") << "slip" << hex("C04142") << "4142:incomplete";
    // Payloads keep their check bytes; the second frame ends in 01 02 instead of its CRC, so it
    // fails the check.
    QTest::newRow("slip with CRC-16/MODBUS")
        << "slip;check=crc16-modbus"
        << QByteArray(FrameEncoding::slip(FrameEncoding::modbusRtu("AB")) + FrameEncoding::slip("AB\x01\x02"))
        << "4142B1D1:ok 41420102:bad-check";

    // HDLC-like: flags shared between frames, escapes, FCS-16.
    const QByteArray ppp = FrameEncoding::hdlc(hex("FF03C021"));
    // The expected payload is the three data bytes followed by their FCS, low byte first, as the
    // payload keeps the FCS.
    QTest::newRow("hdlc escapes of flag and escape")
        << "hdlc" << QByteArray(FrameEncoding::hdlc(hex("7E7D41")))
        << QString("7E7D41"
                   + QString::fromLatin1(checkBytes(crc16X25(hex("7E7D41")), 2, ByteOrder::Little).toHex().toUpper())
                   + ":ok");
    QTest::newRow("hdlc shared flag and fill")
        << "hdlc" << QByteArray("\x7E\x7E" + ppp.mid(1) + ppp.mid(1)) << "FF03C021492C:ok FF03C021492C:ok";
    // The last FCS byte differs from the good frame in the row above.
    QTest::newRow("hdlc bad FCS") << "hdlc" << hex("7EFF03C021492D7E") << "FF03C021492D:bad-check";
    // An escape followed by a flag ends the frame as an abort.
    QTest::newRow("hdlc abort") << "hdlc" << hex("7EFF037D7E") << "FF03:bad-escape";
    // Two bytes are no more than the FCS itself, with nothing for it to cover.
    QTest::newRow("hdlc too short") << "hdlc" << hex("7E41427E") << "4142:too-short";
    QTest::newRow("hdlc never ends") << "hdlc" << hex("7EFF0341") << "FF0341:incomplete";

    // Code 05 asks for four data bytes but the zero comes after two, so the frame is flagged; the
    // next frame, 02 11 00, is unharmed.
    QTest::newRow("cobs code past the end") << "cobs"
                                            << hex("05112200"
                                                   "021100")
                                            << "1122:bad-escape 11:ok";
    QTest::newRow("cobs bare zeros skipped") << "cobs" << hex("0000021100") << "11:ok";

    QTest::newRow("line any end") << "line:any" << QByteArray("a\rb\nc\r\nd\n\re")
                                  << "61:ok 62:ok 63:ok 64:ok :ok 65:incomplete";
    // In crlf mode a lone CR or LF stays in the payload.
    QTest::newRow("line CR LF only") << "line:crlf" << QByteArray("a\rb\nc\r\n\r\n") << "610D620A63:ok :ok";
    // A CR at the very end closes the line at finish rather than waiting for an LF that never
    // comes.
    QTest::newRow("line CR LF at the very end") << "line:any" << QByteArray("a\r") << "61:ok";
    QTest::newRow("delimiter after") << "delimiter:2A2A:after" << QByteArray("a**b***c")
                                     << "61:ok 62:ok 2A63:incomplete";
    QTest::newRow("delimiter before") << "delimiter:24:before" << QByteArray("x$GPA$GPB")
                                      << "78:ok 475041:ok 475042:incomplete";
    QTest::newRow("delimiter before, two bytes")
        << "delimiter:AA55:before" << hex("AA5501AAAA5502AA55") << "01AA:ok 02:ok :incomplete";

    // Length field: a 2-byte big-endian count of the payload after a 1-byte
    // address, a CRC-16/MODBUS after the payload.
    const QString lengthFraming
        = QStringLiteral("length:offset=1,size=2,order=be,counts=payload,add=0;check=crc16-modbus");
    // Address 07, count 0002, two payload bytes and two CRC bytes make a 7-byte frame; with a
    // count of 0 the frame is 5 bytes; the last two bytes cannot even hold the count.
    QTest::newRow("length field with check") << lengthFraming
                                             << QByteArray(FrameEncoding::modbusRtu(hex("070002AABB"))
                                                           + FrameEncoding::modbusRtu(hex("080000")) + hex("0900"))
                                             << "070002AABB0ED3:ok 080000F002:ok 0900:incomplete";
    // The byte 05 counts the whole frame, and add=-1 makes it 4 bytes; 06 makes 5; 09 needs 8
    // bytes but only 2 are left.
    QTest::newRow("length field counts the whole frame, less 1")
        << "length:offset=0,size=1,order=le,counts=frame,add=-1"
        << hex("05414243"
               "0641424344"
               "0941")
        << "05414243:ok 0641424344:ok 0941:incomplete";
    // A count of 1 or 0 is shorter than the 2-byte field itself, so the frame cannot be right and
    // takes just those 2 bytes; 0003 gives a good 3-byte frame between them.
    QTest::newRow("length field impossible") << "length:offset=0,size=2,order=le,counts=frame,add=0"
                                             << hex("0100"
                                                    "0300AA"
                                                    "0000")
                                             << "0100:bad-length 0300AA:ok 0000:bad-length";
    QTest::newRow("length field with a bad check") << lengthFraming << hex("07000141FFFF") << "07000141FFFF:bad-check";
    // The last frame has only 2 of its 3 bytes when the stream ends.
    QTest::newRow("fixed size") << "fixed:3" << QByteArray("abcdefgh") << "616263:ok 646566:ok 6768:incomplete";

    // Modbus RTU without times: back to back in one read, cut by the
    // function's lengths and a good CRC (Modbus serial line examples).
    QTest::newRow("modbus request, response, exception")
        << "modbus-rtu"
        << hex("1103006B00037687"
               "110306AE415652434049AD"
               "018302C0F1"
               "1106000100039A9B")
        << "1103006B00037687:ok 110306AE415652434049AD:ok 018302C0F1:ok 1106000100039A9B:ok";
    // A mode may be given in the framing text instead of the port's.
    QTest::newRow("modbus write multiple and its answer") << "modbus-rtu:19200,E,8,1"
                                                          << hex("11100001000204000A0102C6F0"
                                                                 "1110000100021298")
                                                          << "11100001000204000A0102C6F0:ok 1110000100021298:ok";
    // When no length the function allows ends in a good CRC, the frame is cut at the longest one
    // and flagged.
    QTest::newRow("modbus bad CRC cut at the longest length") << "modbus-rtu"
                                                              << hex("01030000000AC5CE"
                                                                     "01030000000AC5CD")
                                                              << "01030000000AC5CE:bad-check 01030000000AC5CD:ok";
    QTest::newRow("modbus cut short by the end") << "modbus-rtu" << hex("01030000") << "01030000:incomplete";
}

void tst_Framing::framesOfStream()
{
    QFETCH(QString, framing);
    QFETCH(QByteArray, stream);
    QFETCH(QString, frames);
    QCOMPARE(words(frameAll(framing, stream)), frames);
}

void tst_Framing::silences_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QString>("frames");

    // At 9600 8N1 a character takes 1042 us; 3.5 of them 3646 us.
    QTest::newRow("modbus frame across reads, then a silence")
        << "modbus-rtu" << Chunks{{hex("0103"), 0}, {hex("00"), 2000}, {hex("6B0003"), 4000}, {hex("7417"), 6000}}
        << "0103006B00037417:ok";
    QTest::newRow("modbus silence inside a frame cuts it short")
        << "modbus-rtu" << Chunks{{hex("010300"), 0}, {hex("6B00037417"), 10000}}
        << "010300:too-short 6B00037417:bad-check";
    QTest::newRow("modbus unknown function ended by silence")
        << "modbus-rtu" << Chunks{{hex("014101020304"), 0}, {hex("0207"), 10000}, {hex("4112"), 11000}}
        << "014101020304:bad-check 02074112:ok";
    QTest::newRow("modbus at 38400 waits 1.75 ms")
        << "modbus-rtu:38400,N,8,1" << Chunks{{hex("0103006B"), 0}, {hex("0003"), 1500}, {hex("7417"), 3000}}
        << "0103006B00037417:ok";
    // A response whose first 8 bytes (a read request's length) happen to end
    // in a good CRC: with more bytes after them and no silence, it is one
    // frame, in one read or in two; two requests back to back are still cut
    // where the first one's CRC says.
    QTest::newRow("modbus response with a good CRC inside")
        << "modbus-rtu"
        << Chunks{{hex("01030812345671519ABCDED0B7"), 0},
                  {hex("0103081234567151"
                       "9A"),
                   10000},
                  {hex("BCDED0B7"), 11000},
                  {hex("0207"), 20000}}
        << "01030812345671519ABCDED0B7:ok 01030812345671519ABCDED0B7:ok 0207:incomplete";
    QTest::newRow("modbus requests back to back, the first allowing a longer frame")
        << "modbus-rtu"
        << Chunks{{hex("01031000000440C9"
                       "02030064000405E5"),
                   0}}
        << "01031000000440C9:ok 02030064000405E5:ok";
    QTest::newRow("idle gap of 3.5 characters")
        << "idle:3.5ch" << Chunks{{"ab", 0}, {"c", 3000}, {"d", 7000}, {"e", 10645}, {"f", 14293}}
        << "616263:ok 6465:ok 66:ok";
    QTest::newRow("idle gap in milliseconds")
        << "idle:2ms" << Chunks{{"a", 0}, {"b", 2000}, {"c", 4001}} << "6162:ok 63:ok";
}

void tst_Framing::silences()
{
    QFETCH(QString, framing);
    QFETCH(Chunks, chunks);
    QFETCH(QString, frames);
    QCOMPARE(words(frameChunks(framing, chunks)), frames);
}

void tst_Framing::piecesFrameAsTheWhole_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QByteArray>("stream");

    QByteArray slip, cobs, hdlc, mixed;
    // A fixed seed makes the same streams on every run.
    QRandomGenerator rng(27);
    for (int i = 0; i < 40; ++i) {
        QByteArray p(int(rng.bounded(0, 300)), Qt::Uninitialized);
        for (char &c : p)
            c = char(rng.bounded(0, 4) == 0 ? 0xC0 + rng.bounded(0, 2) * 0x1B : rng.bounded(0, 256));
        slip += FrameEncoding::slip(p);
        cobs += FrameEncoding::cobs(p);
        // Odd payloads drop their opening flag, so half the frames share a flag with the frame
        // before.
        hdlc += FrameEncoding::hdlc(p).mid(i % 2); // shared flags too
        // The raw payloads back to back give an unencoded stream for the framings that need none.
        mixed += p;
    }
    QTest::newRow("slip") << "slip" << slip;
    QTest::newRow("cobs") << "cobs" << cobs;
    QTest::newRow("hdlc") << "hdlc" << hdlc;
    QTest::newRow("slip, bounded") << "slip;max=64" << slip;
    // The two special bytes become CR and LF so that line ends occur.
    QTest::newRow("lines") << "line:any" << QByteArray(mixed).replace('\xC0', '\r').replace('\xDB', '\n');
    QTest::newRow("delimiter before") << "delimiter:C0DB:before;max=100" << mixed;
    QTest::newRow("delimiter after") << "delimiter:C0C0:after" << mixed;
    QTest::newRow("length") << "length:offset=1,size=1,order=be,counts=after,add=0;check=xor8" << mixed;
    QTest::newRow("modbus") << "modbus-rtu" << mixed;
    QTest::newRow("fixed") << "fixed:7" << mixed;
}

void tst_Framing::piecesFrameAsTheWhole()
{
    QFETCH(QString, framing);
    QFETCH(QByteArray, stream);

    const QList<Frame> whole = frameAll(framing, stream);
    // Fewer frames would let the comparison pass without trying many frame boundaries.
    QVERIFY(whole.size() > 10);
    QRandomGenerator rng(7);
    for (int round = 0; round < 20; ++round) {
        const std::unique_ptr<Framer> framer = Framer::create(settingsOf(framing));
        QList<Frame> frames;
        QList<qint64> starts;
        for (qsizetype at = 0; at < stream.size();) {
            // The first ten rounds feed one to three bytes at a time, so most frames and escapes
            // are split; the later ten feed up to 399 bytes.
            const qsizetype n = qMin<qsizetype>(rng.bounded(1, round < 10 ? 4 : 400), stream.size() - at);
            starts << at;
            // The event number is the index of this piece in starts, so a frame position can be
            // turned back into a stream offset.
            framer->feed(QByteArrayView(stream).sliced(at, n), 0, starts.size() - 1, &frames);
            at += n;
        }
        framer->finish(&frames);
        QCOMPARE(words(frames), words(whole));
        qint64 previousEnd = 0;
        for (const Frame &f : frames) {
            // &f - frames.data() is the index of f, used to pair it with the same frame of the
            // whole-stream run.
            QCOMPARE(f.start, whole[&f - frames.data()].start);
            QCOMPARE(f.end, whole[&f - frames.data()].end);
            // Frames are in order, do not overlap and each covers at least one byte; end is one
            // past the last byte.
            QVERIFY(f.start >= previousEnd && f.end > f.start);
            // Each end of the frame is where the pieces put it.
            QCOMPARE(starts[f.first.event] + f.first.offset, f.start);
            QCOMPARE(starts[f.last.event] + f.last.offset, f.end - 1);
            previousEnd = f.end;
        }
    }
}

void tst_Framing::encodedPayloadsComeBack()
{
    QRandomGenerator rng(1055);
    for (const QString &framing : {QStringLiteral("slip"), QStringLiteral("cobs"), QStringLiteral("hdlc")}) {
        // An empty payload, a lone zero, bytes special to the three encodings and 512 bytes
        // covering every value twice, followed by random ones.
        QList<QByteArray> payloads{QByteArray(), QByteArray(1, '\0'), hex("C0DB7E7D00"), run(0, 256) + run(0, 256)};
        for (int i = 0; i < 50; ++i) {
            // Random payloads start at one byte, so only the first payload is empty.
            QByteArray p(int(rng.bounded(1, 700)), Qt::Uninitialized);
            for (char &c : p)
                c = char(rng.bounded(0, 256));
            payloads << p;
        }
        QByteArray stream;
        for (const QByteArray &p : payloads)
            stream += framing == u"slip"   ? FrameEncoding::slip(p)
                      : framing == u"cobs" ? FrameEncoding::cobs(p)
                                           : FrameEncoding::hdlc(p);
        QList<Frame> frames = frameAll(framing, stream);
        // An empty SLIP frame is only flushing noise; an empty HDLC frame
        // has nothing for its FCS to cover.
        if (framing == u"hdlc")
            QCOMPARE(frames.takeFirst().problem, Frame::TooShort);
        else if (framing == u"cobs")
            QCOMPARE(frames.takeFirst().status, Frame::Complete);
        // Dropped for every framing; SLIP never made a frame for it.
        payloads.removeFirst();
        QCOMPARE(frames.size(), payloads.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].status, Frame::Complete);
            // content() is compared rather than payload because the HDLC payload keeps its FCS.
            QCOMPARE(frames[i].content().toByteArray().toHex(), payloads[i].toHex());
        }
    }
}

void tst_Framing::oversizedFrameIsCutIntoBoundedPieces()
{
    const FramingSettings s = settingsOf(QStringLiteral("line:lf;max=16"));
    const std::unique_ptr<Framer> framer = Framer::create(s);
    QList<Frame> frames;
    // 40 bytes over a bound of 16 give pieces of 16, 16 and 8, and the LF at index 40 closes the
    // third, so its end is 41.
    const QByteArray line = QByteArray(40, 'x') + "\nok\n";
    for (char c : line)
        framer->feed(QByteArrayView(&c, 1), 0, 0, &frames);
    framer->finish(&frames);
    QCOMPARE(words(frames).count(QStringLiteral(":too-long")), 3);
    QCOMPARE(frames.size(), 4);
    QCOMPARE(frames[0].payload.size(), 16);
    QCOMPARE(frames[1].payload.size(), 16);
    QCOMPARE(frames[2].payload.size(), 8);
    QCOMPARE(frames[2].end, 41); // the line end closes the last piece
    QCOMPARE(word(frames[3]), QStringLiteral("6F6B:ok"));
    QCOMPARE(frames[0].reason(s), QStringLiteral("too long: over 16 bytes, cut"));

    // Modbus RTU frames never exceed 256 bytes.
    const QList<Frame> modbus = frameAll(QStringLiteral("modbus-rtu"), QByteArray(600, '\x41'));
    QCOMPARE(modbus.size(), 3);
    QCOMPARE(modbus[0].payload.size(), 256);
    QCOMPARE(modbus[0].problem, Frame::TooLong);
}

void tst_Framing::openFrameLeavesTheFramerAsItWas()
{
    const FramingSettings s = settingsOf(QStringLiteral("modbus-rtu"));
    const std::unique_ptr<Framer> framer = Framer::create(s);
    QList<Frame> frames;
    // Nothing fed yet, so there is no open frame.
    QVERIFY(!framer->openFrame());
    framer->feed(hex("01030000"), 5, 3, &frames);
    // The open frame is a copy: it is not added to frames and the bytes stay in the framer.
    const std::optional<Frame> open = framer->openFrame();
    QVERIFY(open);
    QCOMPARE(open->status, Frame::Incomplete);
    QCOMPARE(open->reason(s), QStringLiteral("never completes: ends at the session's end"));
    // The frame's time is that of its first byte, from the first feed.
    QCOMPARE(open->time, 5);
    framer->feed(hex("000AC5CD"), 6, 4, &frames);
    // The second feed completes the frame started by the first, showing that openFrame left the
    // framer's state alone.
    QCOMPARE(words(frames), QStringLiteral("01030000000AC5CD:ok"));
    // Positions are {event, offset}: the frame starts at byte 0 of event 3 and ends at byte 3 of
    // event 4.
    QCOMPARE(frames[0].first, (StreamPosition{3, 0}));
    QCOMPARE(frames[0].last, (StreamPosition{4, 3}));
    QCOMPARE(frames[0].time, 5);

    const FramingSettings h = settingsOf(QStringLiteral("hdlc"));
    const QList<Frame> bad = frameAll(QStringLiteral("hdlc"), hex("7EFF03C021492D7E"));
    // The carried value reads the two FCS bytes 49 2D low byte first.
    QCOMPARE(bad[0].reason(h), QStringLiteral("bad FCS-16: carried 0x2d49, computed 0x2c49"));
}

void tst_Framing::settingsText_data()
{
    QTest::addColumn<QString>("text");
    // The canonical text is what toText gives back; parsing it again must give equal settings.
    QTest::addColumn<QString>("canonical"); // empty: refused

    QTest::newRow("slip") << "slip"
                          << "slip";
    QTest::newRow("line") << "line:crlf"
                          << "line:crlf";
    QTest::newRow("line, any by default") << "line"
                                          << "line:any";
    QTest::newRow("delimiter") << "delimiter:0d0a:after"
                               << "delimiter:0D0A:after";
    QTest::newRow("delimiter before") << "delimiter:24:before"
                                      << "delimiter:24:before";
    QTest::newRow("length") << "length:offset=2,size=2,order=be,counts=payload,add=0"
                            << "length:offset=2,size=2,order=be,counts=payload,add=0";
    QTest::newRow("length, defaults and a check")
        << "length:size=4,order=le,add=-3;check=crc32"
        << "length:offset=0,size=4,order=le,counts=payload,add=-3;check=crc32,le";
    QTest::newRow("fixed") << "fixed:16"
                           << "fixed:16";
    QTest::newRow("modbus with mode") << "modbus-rtu:9600,N,8,1"
                                      << "modbus-rtu:9600,N,8,1";
    QTest::newRow("modbus, the port's mode") << "modbus-rtu"
                                             << "modbus-rtu";
    QTest::newRow("idle characters") << "idle:3.5ch"
                                     << "idle:3.5ch";
    // Times are written back in whole microseconds.
    QTest::newRow("idle time") << "idle:1.5ms"
                               << "idle:1500us";
    QTest::newRow("cobs with check and bound") << "cobs;check=crc16-ccitt-false,from=1;max=1024"
                                               << "cobs;check=crc16-ccitt-false,be,from=1;max=1024";
    QTest::newRow("unknown kind") << "ppp"
                                  << "";
    QTest::newRow("length size 3") << "length:size=3"
                                   << "";
    QTest::newRow("odd hex delimiter") << "delimiter:0D0"
                                       << "";
    // 34 hex digits make a 17-byte delimiter, which is refused.
    QTest::newRow("delimiter too long") << "delimiter:" + QString(34, QLatin1Char('A')) << "";
    QTest::newRow("bad mode") << "modbus-rtu:fast"
                              << "";
    QTest::newRow("check on hdlc") << "hdlc;check=sum8"
                                   << "";
    QTest::newRow("fixed over the bound") << "fixed:100;max=64"
                                          << "";
    QTest::newRow("fixed zero") << "fixed:0"
                                << "";
    QTest::newRow("idle without unit") << "idle:5"
                                       << "";
}

void tst_Framing::settingsText()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QString error;
    const std::optional<FramingSettings> s = FramingSettings::parse(text, &error);
    if (canonical.isEmpty()) {
        QVERIFY(!s);
        QVERIFY(!error.isEmpty());
        return;
    }
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->toText(), canonical);
    // Parsing the canonical text must give the same settings, so it is a true round trip.
    QCOMPARE(FramingSettings::parse(canonical), s);
}

// No QApplication is needed, since the tests touch no event loop.
QTEST_APPLESS_MAIN(tst_Framing)
#include "tst_framing.moc"
