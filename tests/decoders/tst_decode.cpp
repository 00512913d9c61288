/*
 * Checks the decoders of Modbus RTU and ASCII frames, NMEA sentences, text lines and payloads with
 * a trailing check against fixed bytes. Each data-driven test feeds its rows through one decode
 * call and compares the summary, the problem text and the failed flag, while checkRanges walks the
 * field tree so that every field stays inside its frame and its parent. The pairing test sends a
 * request and then its response through one ModbusPairing object, since the response is read
 * against the request that object kept. The last test builds thousands of shaped Modbus PDUs from
 * a repeatable byte source and holds the Summary and Verdict detail levels to what the full decode
 * says.
 */
#include "checks.h"
#include "decode.h"
#include "decodedfields.h"
#include "modbus.h"
#include "nmea.h"
#include "payload.h"
#include "textline.h"

#include <QTest>

namespace {

// The frame's bytes from hex, with unit and CRC-16/MODBUS around a PDU.
QByteArray rtu(int unit, const char *pduHex)
{
    // The unit byte goes in front of the PDU, so rtu(1, "0600010003") gives 01 06 00 01 00 03
    // before the CRC is added, and the CRC is computed over exactly those bytes.
    QByteArray frame = QByteArray(1, char(unit)) + QByteArray::fromHex(pduHex);
    const quint16 crc = crc16Modbus(frame);
    // The CRC goes low byte first. The "bad CRC" row depends on this: its trailing bytes 12 34 are
    // read back as 0x3412.
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Every field's bytes lie inside the frame, and a parent's around its children.
void checkRanges(const QList<DecodedField> &fields, int frameSize, int from, int to)
{
    // Recursion narrows the allowed window at each level. Children of a field at offset 7 with
    // length 4 must lie within 7..11.
    for (const DecodedField &f : fields) {
        // A negative offset marks a field with no bytes of its own (such as a role or a grouping).
        // Its range is not checked.
        if (f.offset >= 0) {
            QVERIFY2(f.offset >= from && f.offset + f.length <= to,
                     qPrintable(QStringLiteral("%1 at %2+%3 outside %4..%5")
                                    .arg(f.name)
                                    .arg(f.offset)
                                    .arg(f.length)
                                    .arg(from)
                                    .arg(to)));
            checkRanges(f.children, frameSize, f.offset, f.offset + f.length);
        } else {
            // Children of a field without bytes get the whole frame as their window again, not the
            // window of the level above. This is the only use of frameSize.
            checkRanges(f.children, frameSize, 0, frameSize);
        }
    }
}

} // namespace

// Each slot with a _data twin runs once per row added there. The other slots check one case in
// depth.
class tst_Decode : public QObject
{
    Q_OBJECT

private slots:
    void modbusRtu_data();
    void modbusRtu();
    void modbusFieldsNameTheirBytes();
    void pairingNamesRegistersAndChecksCounts();
    void modbusAscii_data();
    void modbusAscii();
    void nmea_data();
    void nmea();
    void nmeaFields();
    void textLine();
    void payload_data();
    void payload();
    void lighterDecodesAgreeWithTheFullOne();
};

void tst_Decode::modbusRtu_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("server"); // this program is the server, not the master
    QTest::addColumn<QString>("summary");
    // An empty summary in a row means the summary is not compared (see modbusRtu). The problem is
    // always compared, and the empty string means no failure is expected.
    QTest::addColumn<QString>("problem"); // empty: the frame passes

    // Serial line examples with their published CRCs.
    QTest::newRow("read 10 registers, CRC C5 CD") << QByteArray::fromHex("01030000000AC5CD") << true << false
                                                  << "Read Holding Registers request: unit 1, address 0, 10 registers"
                                                  << "";
    // 0x11 is unit 17 and 0x006B is address 107. The last two bytes are the CRC written in the
    // frame itself, not produced by rtu().
    QTest::newRow("read holding registers, CRC 76 87")
        << QByteArray::fromHex("1103006B00037687") << true << false
        << "Read Holding Registers request: unit 17, address 107, 3 registers"
        << "";
    QTest::newRow("read input register, CRC 31 CA") << QByteArray::fromHex("01040000000131CA") << true << false
                                                    << "Read Input Registers request: unit 1, address 0, 1 register"
                                                    << "";
    // The application protocol's examples, as unit 1 on a serial line.
    QTest::newRow("read coils request") << rtu(1, "0100130013") << true << false
                                        << "Read Coils request: unit 1, address 19, 19 coils"
                                        << "";
    QTest::newRow("read coils response unpaired")
        << rtu(1, "0103CD6B05") << false << false << "Read Coils response: unit 1, 3 bytes of coils"
        << "";
    QTest::newRow("read holding registers response unpaired")
        << rtu(1, "0306022B00000064") << false << false
        << "Read Holding Registers response: unit 1, 3 registers: 555, 0, 100"
        << "";
    QTest::newRow("write single coil response")
        << rtu(1, "0500ACFF00") << false << false
        << "Write Single Coil response (echo of the request): unit 1, coil 172 on"
        << "";
    QTest::newRow("write single register request")
        << rtu(1, "0600010003") << true << false << "Write Single Register request: unit 1, register 1 = 0x0003 (3)"
        << "";
    QTest::newRow("write single register echo")
        << rtu(1, "0600010003") << false << false
        << "Write Single Register response (echo of the request): unit 1, register 1 = 0x0003 (3)"
        << "";
    QTest::newRow("write single register echo sent by a server")
        << rtu(1, "0600010003") << true << true
        << "Write Single Register response (echo of the request): unit 1, register 1 = 0x0003 (3)"
        << "";
    QTest::newRow("write multiple registers request")
        << rtu(1, "100001000204000A0102") << true << false
        << "Write Multiple Registers request: unit 1, registers 1 to 2: 10, 258"
        << "";
    QTest::newRow("write multiple registers response")
        << rtu(1, "1000010002") << false << false
        << "Write Multiple Registers response: unit 1, address 1, 2 registers written"
        << "";
    QTest::newRow("write multiple coils request") << rtu(1, "0F0013000A02CD01") << true << false
                                                  << "Write Multiple Coils request: unit 1, coils 19 to 28: 1011001110"
                                                  << "";
    QTest::newRow("read/write multiple registers response")
        << rtu(1, "170C00FE0ACD00010003000D00FF") << false << false
        << "Read/Write Multiple Registers response: unit 1, 6 registers read: 254, 2765, 1, 3, 13, 255"
        << "";
    // QByteArray::fromHex skips characters that are not hex digits, so the space in the string
    // drops out and the bytes run on.
    QTest::newRow("read FIFO queue response")
        << rtu(1, "1800060002 01B81284") << false << false << "Read FIFO Queue response: unit 1, 2 values: 440, 4740"
        << "";
    QTest::newRow("read device identification response")
        << rtu(1, "2B0E01010000030016436F6D70616E79206964656E74696669636174696F6E010F50726F6475637420636F6465205858"
                  "02055632 2E3131")
        << false << false
        << "Read Device Identification response: unit 1, Company identification, Product code XX, V2.11"
        << "";
    QTest::newRow("exception: illegal data address")
        << rtu(1, "8302") << false << false
        << "Read Holding Registers exception response: unit 1, exception 2 (Illegal Data Address)"
        << "";
    // A function byte with 0x80 set (0x85 here) is decoded as an exception response even when this
    // side sent it as a master.
    QTest::newRow("exception sent is still a response")
        << rtu(10, "850B") << true << false
        << "Write Single Coil exception response: unit 10, exception 11 (Gateway Target Device Failed to Respond)"
        << "";
    // The bytes fit only a request although a master received them (a bus
    // listened to): taken as a request, and it passes.
    QTest::newRow("received request") << rtu(1, "03006B0003") << false << false
                                      << "Read Holding Registers request: unit 1, address 107, 3 registers"
                                      << "";

    // The same bytes as the first row, with a different CRC. The expected 0xCDC5 is that row's C5
    // CD read low byte first.
    QTest::newRow("bad CRC") << QByteArray::fromHex("01030000000A1234") << true << false
                             << "Read Holding Registers request: unit 1, address 0, 10 registers"
                             << "CRC 0x3412, expected 0xCDC5";
    QTest::newRow("three bytes") << QByteArray::fromHex("010300") << false << false << "Modbus frame of 3 bytes"
                                 << "too short: 3 bytes, a frame has at least 4 (unit, function, CRC)";
    QTest::newRow("request cut short") << rtu(1, "03006B") << true << false
                                       << "Read Holding Registers request: unit 1, address 107"
                                       << "too short for a Read Holding Registers request: it ends before the quantity";
    // The CRC is taken from the last two bytes present, 01 00, which gives 0x0001. Both problems
    // then appear, joined by "; ", with the CRC problem first.
    QTest::newRow("response cut short, CRC over what came")
        << QByteArray::fromHex("0103060000000100") << false << false << "Read Holding Registers response: unit 1"
        << "CRC 0x0001, expected 0x4245; too short for a Read Holding Registers response: it ends before the registers";
    // The trailing 00 comes before the CRC, so the CRC still matches. Only the length is wrong.
    QTest::newRow("request one byte too long")
        << rtu(1, "060001000300") << true << false << "Write Single Register request: unit 1, register 1 = 0x0003 (3)"
        << "too long for a Write Single Register request: 1 byte after its end";
    QTest::newRow("illegal function") << rtu(1, "0900000000") << true << false << "Function 9 request: unit 1"
                                      << "illegal function code 9";
    QTest::newRow("broadcast write") << rtu(0, "0600010003") << true << false
                                     << "Write Single Register request: unit 0 (broadcast), register 1 = 0x0003 (3)"
                                     << "";
    QTest::newRow("user-defined function passes")
        << rtu(1, "41AABB") << true << false << "User-defined function 65 request: unit 1"
        << "";
    // The PDU declares 2 registers (0x0002), which needs 4 data bytes, but its byte count byte is
    // 03.
    QTest::newRow("byte count against quantity")
        << rtu(1, "100001000203000A01") << true << false << "Write Multiple Registers request: unit 1, register 1: 10"
        << "byte count 3 does not match the 2 registers (4 bytes)";
    // 0x007E is 126, one more than the largest quantity accepted.
    QTest::newRow("quantity out of range")
        << rtu(1, "030000007E") << true << false << "Read Holding Registers request: unit 1, address 0, 126 registers"
        << "quantity 126 is out of range (1 to 125)";
    QTest::newRow("unknown exception code")
        << rtu(1, "8307") << false << false
        << "Read Holding Registers exception response: unit 1, exception 7 (unknown)"
        << "unknown exception code 7";
}

void tst_Decode::modbusRtu()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, sent);
    QFETCH(bool, server);
    QFETCH(QString, summary);
    QFETCH(QString, problem);
    const Decoded d = decodeModbusRtu(frame, sent ? FrameDirection::Sent : FrameDirection::Received,
                                      server ? ModbusSide::Server : ModbusSide::Master);
    // Rows with an empty summary only check the verdict, so their summary wording can change
    // without breaking them.
    if (!summary.isEmpty())
        QCOMPARE(d.summary, summary);
    QCOMPARE(d.problem, problem);
    // The failed flag and a non-empty problem must always agree. Neither may be set without the
    // other.
    QCOMPARE(d.failed, !problem.isEmpty());
    checkRanges(d.fields, int(frame.size()), 0, int(frame.size()));
}

// The detail pane shows each field over its own bytes.
void tst_Decode::modbusFieldsNameTheirBytes()
{
    // Unit 1, function 16, address 1, quantity 2, byte count 4, and register values 0x000A and
    // 0x0102. That is 11 bytes before the CRC, which matches the offsets expected below.
    const QByteArray request = rtu(1, "100001000204000A0102");
    const Decoded d = decodeModbusRtu(request, FrameDirection::Sent);
    QVERIFY2(!d.failed, qPrintable(d.problem));
    QCOMPARE(d.summary, QStringLiteral("Write Multiple Registers request: unit 1, registers 1 to 2: 10, 258"));
    struct Expect
    {
        const char *name;
        const char *value;
        int offset;
        int length;
    };
    // "Registers" is the parent of "Register 1" and "Register 2" and spans both of them (7 + 4 =
    // 11). findField must therefore reach child fields too, or the last two lookups would fail.
    const Expect expected[] = {{"Unit", "1", 0, 1},
                               {"Function", "16 (Write Multiple Registers)", 1, 1},
                               {"Address", "1", 2, 2},
                               {"Quantity", "2", 4, 2},
                               {"Byte count", "4", 6, 1},
                               {"Registers", "from 1", 7, 4},
                               {"Register 1", "0x000A (10)", 7, 2},
                               {"Register 2", "0x0102 (258)", 9, 2},
                               {"CRC", "", 11, 2}};
    for (const Expect &e : expected) {
        const DecodedField *f = findField(d.fields, QString::fromLatin1(e.name));
        QVERIFY2(f, e.name);
        // An empty value here skips the value check. The CRC value is built and compared
        // separately below.
        if (*e.value)
            QCOMPARE(f->value, QString::fromLatin1(e.value));
        QCOMPARE(f->offset, e.offset);
        QCOMPARE(f->length, e.length);
    }
    // The CRC covers every byte except its own two. It is shown as four upper-case hex digits
    // followed by "(good)", so 0x0A3 would appear as "0x00A3 (good)".
    const quint16 crc = crc16Modbus(QByteArrayView(request).first(11));
    QCOMPARE(findField(d.fields, QStringLiteral("CRC"))->value,
             QStringLiteral("0x%1 (good)").arg(QString::number(crc, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    // When no side is given, decodeModbusRtu takes the master's role, which is why this sent
    // request is described as sent by a master.
    QVERIFY(findField(d.fields, QStringLiteral("Role"))->value.startsWith(QStringLiteral("request (sent by a master")));

    const Decoded exception = decodeModbusRtu(rtu(1, "8302"), FrameDirection::Received);
    // 0x83 is 0x80 | 3, so the exception code is decoded against function 3.
    QCOMPARE(findField(exception.fields, QStringLiteral("Function"))->value,
             QStringLiteral("131 (0x83: exception to Read Holding Registers)"));
    QCOMPARE(findField(exception.fields, QStringLiteral("Exception code"))->value,
             QStringLiteral("2 (Illegal Data Address)"));
}

// A response is read with the request before it: its registers and coils
// are named by address, and it fails when it does not hold what was asked.
void tst_Decode::pairingNamesRegistersAndChecksCounts()
{
    // The request asks unit 17 for 3 registers from address 0x6B (107). Its response carries byte
    // count 6, so registers 107, 108 and 109 are named and their values start at offset 3, after
    // the unit, function and byte count.
    const QByteArray request = rtu(17, "03006B0003");
    const QByteArray response = rtu(17, "0306AE4156524340");
    ModbusPairing pairing;
    // The pairing object keeps this request and uses it to read the next received response of the
    // same unit.
    QVERIFY(!pairing.rtu(request, FrameDirection::Sent).failed);
    Decoded d = pairing.rtu(response, FrameDirection::Received);
    QVERIFY2(!d.failed, qPrintable(d.problem));
    QCOMPARE(d.summary,
             QStringLiteral("Read Holding Registers response: unit 17, registers 107 to 109: 44609, 22098, 17216"));
    const DecodedField *first = findField(d.fields, QStringLiteral("Register 107"));
    QVERIFY(first);
    QCOMPARE(first->value, QStringLiteral("0xAE41 (44609)"));
    QCOMPARE(first->offset, 3);
    QCOMPARE(findField(d.fields, QStringLiteral("Register 109"))->value, QStringLiteral("0x4340 (17216)"));

    // The request was answered: the same response again stands alone.
    d = pairing.rtu(response, FrameDirection::Received);
    // A request is used up by its first response. Without a pending request, the values are
    // numbered from 1 instead of by address.
    QVERIFY(!findField(d.fields, QStringLiteral("Register 107")));
    QCOMPARE(findField(d.fields, QStringLiteral("Value 1"))->value, QStringLiteral("0xAE41 (44609)"));

    // Fewer registers than were asked for.
    pairing.rtu(request, FrameDirection::Sent);
    // A byte count of 4 covers only 2 registers, but 3 were asked for, so the pairing turns this
    // into a failure that a lone decode would not report.
    d = pairing.rtu(rtu(17, "0304AE415652"), FrameDirection::Received);
    QVERIFY(d.failed);
    QCOMPARE(d.problem, QStringLiteral("byte count 4 does not hold the 3 registers asked for"));

    // Another unit's response, and a request whose CRC failed, pair with nothing.
    pairing.rtu(request, FrameDirection::Sent);
    // The pending request is for unit 17, so a response from unit 18 does not use it. It decodes
    // on its own and does not fail.
    d = pairing.rtu(rtu(18, "0306AE4156524340"), FrameDirection::Received);
    QVERIFY(!d.failed);
    QVERIFY(findField(d.fields, QStringLiteral("Value 1")));
    QByteArray broken = request;
    // Index 7 is the last byte of the 8-byte request, the high byte of the CRC. Flipping its low
    // bit makes the CRC fail, and a failed request is never stored for pairing.
    broken[7] = char(broken[7] ^ 1);
    QVERIFY(pairing.rtu(broken, FrameDirection::Sent).failed);
    // This response finds nothing to pair with, even though unit 17's request sent just above
    // (before the broken one) was never answered.
    QVERIFY(findField(pairing.rtu(response, FrameDirection::Received).fields, QStringLiteral("Value 1")));

    // Coils: bit 0 of the first byte is the first coil asked for.
    pairing.rtu(rtu(1, "0100130013"), FrameDirection::Sent);
    // The request asks for 19 coils from address 19, which gives coils 19 to 37. The byte CD is
    // 11001101 in binary, and read from bit 0 upward it gives 1,0,1,1,0,0,1,1, the start of the
    // summary.
    d = pairing.rtu(rtu(1, "0103CD6B05"), FrameDirection::Received);
    QVERIFY2(!d.failed, qPrintable(d.problem));
    QCOMPARE(d.summary, QStringLiteral("Read Coils response: unit 1, coils 19 to 37: 1011001111010110101"));
    QCOMPARE(findField(d.fields, QStringLiteral("Coil 19"))->value, QStringLiteral("on"));
    QCOMPARE(findField(d.fields, QStringLiteral("Coil 20"))->value, QStringLiteral("off"));
    // The three response bytes hold 24 bits, but only the 19 that were asked for are named. The
    // top 5 bits of the last byte are not shown.
    QVERIFY(!findField(d.fields, QStringLiteral("Coil 38")));

    // A server's side: requests come in, responses go out.
    ModbusPairing server(ModbusSide::Server);
    // With the server side the roles are swapped. The request is received and the response sent,
    // and they still pair.
    QVERIFY(!server.rtu(request, FrameDirection::Received).failed);
    d = server.rtu(response, FrameDirection::Sent);
    QVERIFY(findField(d.fields, QStringLiteral("Register 108")));
}

void tst_Decode::modbusAscii_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("problem");

    QTest::newRow("read one register, LRC FB")
        << QByteArray(":010300000001FB\r\n") << "Read Holding Registers request: unit 1, address 0, 1 register"
        << "";
    QTest::newRow("line end taken off") << QByteArray(":010300000001FB")
                                        << "Read Holding Registers request: unit 1, address 0, 1 register"
                                        << "";
    // The summary is not compared for this row. Only the lower-case digits and the LRC are tested.
    QTest::newRow("lower-case hex") << QByteArray(":01100001000204000a0102db\r\n") << ""
                                    << "";
    QTest::newRow("bad LRC") << QByteArray(":010300000001FC\r\n")
                             << "Read Holding Registers request: unit 1, address 0, 1 register"
                             << "LRC 0xFC, expected 0xFB";
    QTest::newRow("exception response") << QByteArray(
        ":0183027A\r\n") << "Read Holding Registers exception response: unit 1, exception 2 (Illegal Data Address)"
                                        << "";
    // The digits are counted after the ':' and before the line end. "01030" is five digits, so it
    // cannot form whole bytes.
    QTest::newRow("odd digits") << QByteArray(":01030\r\n") << ""
                                << "odd number of hex digits (5)";
    // Offsets count the frame's own characters from 0. ':' is byte 0, so 'G' is byte 3, and its
    // code is 0x47.
    QTest::newRow("not hex") << QByteArray(":01G300000001FB\r\n") << ""
                             << "byte 3 (0x47) is not a hex digit";
    QTest::newRow("no colon") << QByteArray("010300000001FB\r\n") << ""
                              << "a Modbus ASCII frame starts with ':'";
    // Unit and function plus the LRC make the minimum of three bytes. Here 01 FF decodes to only
    // two.
    QTest::newRow("two bytes") << QByteArray(":01FF\r\n") << ""
                               << "too short: 2 bytes, a frame has at least 3 (unit, function, LRC)";
    // The frame still decodes and the summary is given, but a bare LF instead of CR LF counts as a
    // problem.
    QTest::newRow("LF alone") << QByteArray(":010300000001FB\n")
                              << "Read Holding Registers request: unit 1, address 0, 1 register"
                              << "the frame ends with 0A instead of CR LF";
}

void tst_Decode::modbusAscii()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, summary);
    QFETCH(QString, problem);
    const Decoded d = decodeModbusAscii(frame, FrameDirection::Sent);
    if (!summary.isEmpty())
        QCOMPARE(d.summary, summary);
    QCOMPARE(d.problem, problem);
    QCOMPARE(d.failed, !problem.isEmpty());
    checkRanges(d.fields, int(frame.size()), 0, int(frame.size()));
    // The offset checks below apply only to rows that pass, because failed frames may leave these
    // fields out.
    if (problem.isEmpty()) {
        // Two hex digits per byte: the unit is characters 1 and 2, the LRC
        // the two before the line end.
        QCOMPARE(findField(d.fields, QStringLiteral("Unit"))->offset, 1);
        QCOMPARE(findField(d.fields, QStringLiteral("Unit"))->length, 2);
        const DecodedField *lrc = findField(d.fields, QStringLiteral("LRC"));
        // Fields are measured in characters, not decoded bytes. In ":010300000001FB\r\n" the CR is
        // at 15, so the LRC starts at 13. Without a line end, the end of the frame takes the place
        // of the CR.
        QCOMPARE(lrc->offset, int(frame.indexOf('\r') < 0 ? frame.size() : frame.indexOf('\r')) - 2);
        if (const DecodedField *address = findField(d.fields, QStringLiteral("Address")))
            QCOMPARE(address->length, 4);
    }
}

void tst_Decode::nmea_data()
{
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("problem");

    QTest::newRow("GGA")
        << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47")
        << "GPGGA: Global Positioning System Fix Data, 12:35:19, 48°07.038' N 011°31.000' E, GPS fix, 8 satellites"
        << "";
    QTest::newRow("GGA with CR LF")
        << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n")
        << "GPGGA: Global Positioning System Fix Data, 12:35:19, 48°07.038' N 011°31.000' E, GPS fix, 8 satellites"
        << "";
    QTest::newRow("RMC")
        << QByteArray("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n")
        << "GPRMC: Recommended Minimum Specific GNSS Data, 12:35:19, 48°07.038' N 011°31.000' E, A (valid)"
        << "";
    QTest::newRow("GLL") << QByteArray("$GPGLL,4916.45,N,12311.12,W,225444,A,*1D")
                         << "GPGLL: Geographic Position, Latitude/Longitude, 22:54:44, 49°16.45' N 123°11.12' W"
                         << "";
    QTest::newRow("GSA") << QByteArray("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39")
                         << "GPGSA: GNSS DOP and Active Satellites"
                         << "";
    QTest::newRow("GSV") << QByteArray("$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75")
                         << "GPGSV: GNSS Satellites in View"
                         << "";
    QTest::newRow("VTG") << QByteArray("$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48")
                         << "GPVTG: Course Over Ground and Ground Speed"
                         << "";
    QTest::newRow("ZDA") << QByteArray("$GPZDA,201530.00,04,07,2002,00,00*60") << "GPZDA: Time and Date"
                         << "";
    QTest::newRow("AIS") << QByteArray("!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n")
                         << "AIVDM: AIS VHF Data-link Message, fragment 1 of 1, channel B, message type 1"
                         << "";
    QTest::newRow("proprietary, no checksum")
        << QByteArray("$PGRME,15.0,M,45.0,M,25.0,M") << "PGRME: proprietary sentence of maker GRM, no checksum"
        << "";
    QTest::newRow("no checksum passes") << QByteArray("$GPZDA,201530.00,04,07,2002,00,00\r\n")
                                        << "GPZDA: Time and Date, no checksum"
                                        << "";
    QTest::newRow("bad checksum")
        << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48")
        << "GPGGA: Global Positioning System Fix Data, 12:35:19, 48°07.038' N 011°31.000' E, GPS fix, 8 satellites"
        << "checksum 0x48, expected 0x47";
    // Changing "010.2" to "010.3" changes one character from 0x32 to 0x33. That flips bit 0 of the
    // XOR, so the expected checksum becomes 0x49 while the sentence still says 0x48.
    QTest::newRow("one byte changed") << QByteArray("$GPVTG,054.7,T,034.4,M,005.5,N,010.3,K*48")
                                      << "GPVTG: Course Over Ground and Ground Speed"
                                      << "checksum 0x48, expected 0x49";
    // When the checksum is not two hex digits, the problem text gives the checksum that was
    // expected, here 60.
    QTest::newRow("checksum cut short") << QByteArray("$GPZDA,201530.00,04,07,2002,00,00*6") << "GPZDA: Time and Date"
                                        << "checksum \"6\" is not two hex digits (expected 60)";
    QTest::newRow("not a sentence") << QByteArray("GPGGA,123519*47") << "not an NMEA sentence"
                                    << "an NMEA sentence starts with '$' or '!'";
}

void tst_Decode::nmea()
{
    QFETCH(QByteArray, sentence);
    QFETCH(QString, summary);
    QFETCH(QString, problem);
    const Decoded d = decodeNmea(sentence);
    // In this test every row's summary is compared, including rows that fail.
    QCOMPARE(d.summary, summary);
    QCOMPARE(d.problem, problem);
    QCOMPARE(d.failed, !problem.isEmpty());
    checkRanges(d.fields, int(sentence.size()), 0, int(sentence.size()));
}

// Each field is named and covers its own characters.
void tst_Decode::nmeaFields()
{
    const QByteArray gga("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    const Decoded d = decodeNmea(gga);
    const struct
    {
        const char *name;
        QString value;
        const char *text;
    } expected[] = {
        {"Talker", QStringLiteral("GP (GPS)"), "GP"},
        {"Sentence", QStringLiteral("GGA (Global Positioning System Fix Data)"), "GGA"},
        {"UTC time", QStringLiteral("123519 (12:35:19)"), "123519"},
        {"Latitude", QStringLiteral("4807.038 (48°07.038')"), "4807.038"},
        {"Longitude", QStringLiteral("01131.000 (011°31.000')"), "01131.000"},
        {"Fix quality", QStringLiteral("1 (GPS fix)"), "1"},
        {"Satellites in use", QStringLiteral("08"), "08"},
        {"HDOP", QStringLiteral("0.9"), "0.9"},
        {"Altitude", QStringLiteral("545.4"), "545.4"},
        {"Geoid separation", QStringLiteral("46.9"), "46.9"},
        {"Age of differential data", QStringLiteral("(empty)"), ""},
        {"Checksum", QStringLiteral("0x47 (good)"), "*47"},
        {"End", QStringLiteral("0D 0A"), "\r\n"},
    };
    for (const auto &e : expected) {
        const DecodedField *f = findField(d.fields, QString::fromLatin1(e.name));
        QVERIFY2(f, e.name);
        QCOMPARE(f->value, e.value);
        // The field's offset and length must pick out exactly the characters it was decoded from.
        // An empty NMEA field gets length 0 at its place between the commas, and "End" covers the
        // CR LF.
        QCOMPARE(gga.mid(f->offset, f->length), QByteArray(e.text));
    }
}

void tst_Decode::textLine()
{
    // The string is split in two so that the "C" is not read as part of the \xB0 hex escape.
    const QByteArray line("Temp\t21.5\x01\xB0"
                          "C \"ok\"\r\n");
    const Decoded d = decodeTextLine(line);
    // Tab, control bytes, bytes above 0x7F and quotes are shown escaped, with \xNN in lower-case
    // hex. The CR LF is left out of the summary and described by its own field.
    QCOMPARE(d.summary, QStringLiteral("Temp\\t21.5\\x01\\xb0C \\\"ok\\\""));
    QVERIFY(!d.failed);
    const DecodedField *end = findField(d.fields, QStringLiteral("Line end"));
    QVERIFY(end);
    QCOMPARE(end->value, QStringLiteral("CR LF"));
    // The line end field covers the last two bytes. A line without a line end gets no such field,
    // which is why "no end" has a single field.
    QCOMPARE(end->offset, int(line.size()) - 2);
    QCOMPARE(decodeTextLine("no end").fields.size(), 1);
    // A line that is only a line end has an empty summary.
    QCOMPARE(decodeTextLine("\n").summary, QString());
}

void tst_Decode::payload_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("coverFrom");
    // coverFrom is the number of header bytes at the start that are both outside the payload and
    // outside the check.
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("problem");

    // "123456789" and the catalogue's check values.
    const QByteArray check("123456789");
    const int little = int(ByteOrder::Little);
    const int big = int(ByteOrder::Big);
    QTest::newRow("none") << check << int(CheckKind::None) << little << 0 << "9 bytes of payload"
                          << "";
    QTest::newRow("sum 8") << check + "\xDD" << int(CheckKind::Sum8) << little << 0 << "9 bytes of payload, Sum 8 good"
                           << "";
    QTest::newRow("XOR 8") << check + "\x31" << int(CheckKind::Xor8) << little << 0 << "9 bytes of payload, XOR 8 good"
                           << "";
    QTest::newRow("CRC-16/MODBUS") << check + "\x37\x4B" << int(CheckKind::Crc16Modbus) << little << 0
                                   << "9 bytes of payload, CRC-16/MODBUS good"
                                   << "";
    QTest::newRow("CRC-16/CCITT-FALSE") << check + "\x29\xB1" << int(CheckKind::Crc16CcittFalse) << big << 0
                                        << "9 bytes of payload, CRC-16/CCITT-FALSE good"
                                        << "";
    QTest::newRow("CRC-16/X-25") << check + "\x6E\x90" << int(CheckKind::Crc16X25) << little << 0
                                 << "9 bytes of payload, CRC-16/X-25 good"
                                 << "";
    QTest::newRow("CRC-32") << check + "\x26\x39\xF4\xCB" << int(CheckKind::Crc32) << little << 0
                            << "9 bytes of payload, CRC-32 good"
                            << "";
    // The two header bytes are left out of the CRC-32, so the CRC-32 value is the same as in the
    // row above.
    QTest::newRow("header not covered") << "\x02\x09" + check + "\x26\x39\xF4\xCB" << int(CheckKind::Crc32) << little
                                        << 2 << "9 bytes of payload, CRC-32 good"
                                        << "";
    // The correct little-endian CRC bytes read as big-endian give 0x2639F4CB. The problem shows
    // that reading next to the value actually computed over the payload.
    QTest::newRow("CRC-32 in the wrong order")
        << check + "\x26\x39\xF4\xCB" << int(CheckKind::Crc32) << big << 0 << "9 bytes of payload, CRC-32 bad"
        << "CRC-32 0x2639F4CB, expected 0xCBF43926";
    // An empty problem in this table means the problem text is not compared at all (see
    // payload()). It does not mean the check passes.
    QTest::newRow("payload changed") << QByteArray("123456780\x37\x4B") << int(CheckKind::Crc16Modbus) << little << 0
                                     << "9 bytes of payload, CRC-16/MODBUS bad"
                                     << "";
    // CRC-32 needs 4 bytes, but the frame has only 3. The whole frame is then treated as payload,
    // with nothing left over for the check.
    QTest::newRow("no room for the check") << QByteArray("\x01\x02\x03") << int(CheckKind::Crc32) << little << 0
                                           << "3 bytes of payload, no room for the CRC-32"
                                           << "too short: 3 bytes leave no room for the CRC-32 after 0 bytes of header";
}

void tst_Decode::payload()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(int, coverFrom);
    QFETCH(QString, summary);
    QFETCH(QString, problem);
    const TrailingCheck check{CheckKind(kind), ByteOrder(order), coverFrom};
    const Decoded d = decodePayload(frame, check);
    QCOMPARE(d.summary, summary);
    // Whether the row should fail is worked out from the summary text: a summary ending in " bad"
    // or one that mentions no room.
    QCOMPARE(d.failed, summary.endsWith(QStringLiteral(" bad")) || summary.contains(QStringLiteral("no room")));
    if (!problem.isEmpty())
        QCOMPARE(d.problem, problem);
    checkRanges(d.fields, int(frame.size()), 0, int(frame.size()));
    const DecodedField *payloadField = findField(d.fields, QStringLiteral("Payload"));
    QVERIFY(payloadField);
    // The payload always starts right after the header, even when there is no room left for the
    // check.
    QCOMPARE(payloadField->offset, coverFrom);
}

namespace {

// Bytes that look random but are the same on every run.
class Bytes
{
public:
    // Each byte is the top 8 bits of a 64-bit state that is stepped by a multiply and an add,
    // wrapping modulo 2^64. A new Bytes object therefore always yields the same sequence.
    QByteArray take(int n)
    {
        QByteArray out;
        for (int i = 0; i < n; ++i) {
            m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
            out.append(char(m_state >> 56));
        }
        return out;
    }

private:
    // The fixed seed makes the generated PDUs, and with them any failure this test reports, the
    // same on every run.
    quint64 m_state = 27;
};

// Modbus PDUs of every function code, of many lengths, shaped so that the
// decoder's paths are taken: random data, a byte count that fits what
// follows, write requests whose quantity fits their byte count, exception
// responses with every code, long reads whose summary ends in "...".
QList<QByteArray> modbusPdus()
{
    Bytes random;
    QList<QByteArray> pdus;
    // For each function code, 14 lengths give 14 plain PDUs, 13 with a byte count, 9 shaped as
    // writes and 6 shaped as read/writes, plus 13 exceptions. That is 55 per code, or 7040 over
    // codes 0 to 127.
    const int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 20, 25, 251};
    for (int function = 0; function < 128; ++function) {
        for (int length : lengths) {
            QByteArray data = random.take(length);
            pdus << QByteArray(1, char(function)) + data;
            if (length >= 1) {
                // This change stays in place for the shapes built below, which change only later
                // bytes of the same data.
                data[0] = char(length - 1); // a byte count over the rest
                pdus << QByteArray(1, char(function)) + data;
            }
            if (length >= 5) {
                // Address, quantity and byte count of a write or a read/write.
                data[2] = 0;
                // data[1..2] is the address and data[2..3] the quantity, and data[2] = 0 keeps the
                // quantity under 256. Function 15 counts coils, 8 per data byte, while the others
                // count registers, 2 bytes each. For length 13 that gives 64 coils or 4 registers,
                // with a byte count of 8.
                data[3] = char(function == 15 ? (length - 5) * 8 : (length - 5) / 2);
                data[4] = char(length - 5);
                pdus << QByteArray(1, char(function)) + data;
            }
            // The write part of a read/write sits after its read address and quantity. Its
            // quantity and byte count are fitted to the length - 9 bytes that follow.
            if (length >= 9) {
                data[6] = 0;
                data[7] = char((length - 9) / 2);
                data[8] = char(length - 9);
                pdus << QByteArray(1, char(function)) + data;
            }
        }
        // Codes 0 to 12 include values that are not defined exception codes, so the unknown-code
        // path is tested too.
        for (int code = 0; code <= 12; ++code)
            pdus << QByteArray(1, char(function | 0x80)) + QByteArray(1, char(code));
    }
    // Every sub-function of the diagnostics, and device identification
    // with objects.
    for (int sub = 0; sub <= 21; ++sub)
        pdus << QByteArray::fromHex("0800") + QByteArray(1, char(sub)) + random.take(2);
    // The last two PDUs differ from the device identification request and response in their second
    // and fourth bytes, so those paths of the decoder are tried as well.
    pdus << QByteArray::fromHex("2B0E0100") << QByteArray::fromHex("2B0E0101000003000456656E6401024D5802023132")
         << QByteArray::fromHex("2B0D0102");
    return pdus;
}

// A request that asks for what `response` (a PDU) answers, when it is a
// read whose byte count says how much.
QByteArray requestFor(const QByteArray &response)
{
    // The byte count is taken from response[1], as in a read response. For PDUs that are not
    // reads, the result is thrown away by the empty default case.
    const int function = quint8(response[0]);
    const int bytes = response.size() > 1 ? quint8(response[1]) : 0;
    QByteArray request(1, char(function));
    switch (function) {
    case 1:
    case 2:
        // The request asks for coils from address 19, 3 fewer than the byte count could hold. With
        // 3 bytes that is 21 coils, so the top bits of the last byte go unused.
        return request + QByteArray::fromHex("0013") + QByteArray(1, char(0)) + QByteArray(1, char(bytes * 8 - 3));
    case 3:
    case 4:
        // For a register read, the quantity is half the byte count, starting at address 107. Byte
        // count 6 asks for 3 registers.
        return request + QByteArray::fromHex("006B00") + QByteArray(1, char(bytes / 2));
    case 23:
        // For a read/write, the read part matches the byte count, and one register (0xBEEF) is
        // written at 0x0020.
        return request + QByteArray::fromHex("000A00") + QByteArray(1, char(bytes / 2))
               + QByteArray::fromHex("0020000102") + QByteArray::fromHex("BEEF");
    default:
        return {};
    }
}

} // namespace

// A table shows every row's summary and verdict without its field tree; they
// must be what the full decode says, for every function, role and shape.
void tst_Decode::lighterDecodesAgreeWithTheFullOne()
{
    int compared = 0;
    const auto agree = [&](const Decoded &full, const Decoded &summary, const Decoded &verdict,
                           const QByteArray &frame) {
        // Once one comparison fails, later calls return at once, so only the first disagreement is
        // reported.
        if (QTest::currentTestFailed())
            return; // the first disagreement says enough
        const QByteArray hex = frame.toHex(' ');
        const char *where = hex.constData();
        // The lighter levels must build no field tree, and the verdict level must produce no
        // summary either.
        QVERIFY2(summary.fields.isEmpty() && verdict.fields.isEmpty() && verdict.summary.isEmpty(), where);
        QVERIFY2(
            summary.summary == full.summary,
            qPrintable(
                QStringLiteral("%1: \"%2\" != \"%3\"").arg(QString::fromLatin1(hex), summary.summary, full.summary)));
        QVERIFY2(summary.failed == full.failed && summary.problem == full.problem, where);
        QVERIFY2(verdict.failed == full.failed && verdict.problem == full.problem, where);
        ++compared;
    };
    const QList<QByteArray> pdus = modbusPdus();
    for (qsizetype k = 0; k < pdus.size(); ++k) {
        const QByteArray &pdu = pdus[k];
        // Every seventh PDU uses unit 0, so broadcast handling is compared too.
        const int unit = k % 7 ? 7 : 0; // now and then a broadcast
        const QByteArray frame = rtu(unit, pdu.toHex().constData());
        QByteArray badCrc = frame;
        // Bit 0x40 of the CRC's high byte is flipped, so that frame fails its CRC and the failure
        // path is compared as well.
        badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x40);
        // Modbus ASCII: the same unit and PDU as hex digits with their LRC.
        QByteArray adu = QByteArray(1, char(unit)) + pdu;
        const QByteArray ascii
            = ':' + (adu + QByteArray(1, char(-sum8(adu)))).toHex().toUpper() + QByteArrayLiteral("\r\n");
        for (bool sent : {false, true}) {
            for (ModbusSide side : {ModbusSide::Master, ModbusSide::Server}) {
                const FrameDirection dir = sent ? FrameDirection::Sent : FrameDirection::Received;
                // The full frame, the frame with a bad CRC, and the frame missing its last byte,
                // so that too-short and CRC-mismatch paths are covered too.
                for (const QByteArray &f : {frame, badCrc, frame.first(frame.size() - 1)}) {
                    agree(decodeModbusRtu(f, dir, side), decodeModbusRtu(f, dir, side, DecodeDetail::Summary),
                          decodeModbusRtu(f, dir, side, DecodeDetail::Verdict), f);
                }
                agree(decodeModbusAscii(ascii, dir, side), decodeModbusAscii(ascii, dir, side, DecodeDetail::Summary),
                      decodeModbusAscii(ascii, dir, side, DecodeDetail::Verdict), ascii);
                // Paired with the request before it, the request read
                // for its verdict alone as the table pairs rows.
                const QByteArray request = requestFor(pdu);
                // Only reads with a byte count have a matching request. For the rest, the pairing
                // part of this side's pass is skipped.
                if (request.isEmpty())
                    continue;
                const QByteArray asked = rtu(unit, request.toHex().constData());
                // The request goes in the opposite direction to the response, for whichever side
                // is being tested.
                const FrameDirection other = sent ? FrameDirection::Received : FrameDirection::Sent;
                ModbusPairing full(side);
                ModbusPairing light(side);
                ModbusPairing bare(side);
                full.rtu(asked, other);
                // Both lighter pairings store the request from a Verdict-only decode. A response
                // read at Summary level still has to pair with it and match the full decode.
                light.rtu(asked, other, DecodeDetail::Verdict);
                bare.rtu(asked, other, DecodeDetail::Verdict);
                agree(full.rtu(frame, dir), light.rtu(frame, dir, DecodeDetail::Summary),
                      bare.rtu(frame, dir, DecodeDetail::Verdict), frame);
            }
        }
    }
    // About 7,000 PDUs, each compared at least 16 times, come out far above this bound. The check
    // proves that the loops ran and reached agree.
    QVERIFY(compared > 20000);

    // The other decoders: summaries and verdicts of sentences, lines and
    // payloads with a check.
    const QByteArray sentences[] = {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                                    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
                                    "!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0*5C\r\n",
                                    "$GPVTG,054.7,T,034.4,M,005.5,N,010.3,K*48",
                                    "$PGRME,15.0,M,45.0,M,25.0,M",
                                    "GPGGA,123519*47"};
    // The text line decoder runs on every sentence, including the one without '$'. None of them
    // may fail, and its lighter summary must match the full one.
    for (const QByteArray &s : sentences) {
        agree(decodeNmea(s), decodeNmea(s, DecodeDetail::Summary), decodeNmea(s, DecodeDetail::Verdict), s);
        const Decoded line = decodeTextLine(s);
        QCOMPARE(decodeTextLine(s, DecodeDetail::Summary).summary, line.summary);
        QVERIFY(!line.failed && !decodeTextLine(s, DecodeDetail::Verdict).failed);
    }
    // A 9-byte header on the 5-byte and 8-byte inputs leaves no room for the check, so that path
    // is compared too.
    const TrailingCheck checks[] = {{CheckKind::Crc16Modbus, ByteOrder::Little, 0},
                                    {CheckKind::Sum8, ByteOrder::Big, 2},
                                    {CheckKind::Crc32, ByteOrder::Big, 9}};
    for (const TrailingCheck &check : checks) {
        for (const QByteArray &p : {rtu(1, "03006B0003"), QByteArray::fromHex("0102030405")}) {
            agree(decodePayload(p, check), decodePayload(p, check, DecodeDetail::Summary),
                  decodePayload(p, check, DecodeDetail::Verdict), p);
        }
    }
}

// The tests need no Qt application object, so none is created before they run.
QTEST_APPLESS_MAIN(tst_Decode)
#include "tst_decode.moc"
