#include "checks.h"
#include "decodedfields.h"
#include "endingrecord.h"
#include "modbus.h"
#include "nmea.h"
#include "payload.h"
#include "textline.h"
#include "framedrows.h"
#include "idlegapsplitter.h"
#include "sessionrecord.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 Ms = 1000000;

QByteArray rtu(const char *hex)
{
    return FrameEncoding::modbusRtu(QByteArray::fromHex(hex));
}

// A protocol no built-in decoder knows: '#', bytes, and their sum (mod 256)
// last. A frame received right after a sent one with the same bytes is that
// one's echo, which the decoder can only tell by what it carried over.
class SumFrameDecoder final : public Decoder
{
public:
    struct Sent final : DecoderState
    {
        QByteArray bytes;
        bool holdsNothing() const override { return bytes.isEmpty(); }
        std::unique_ptr<DecoderState> clone() const override { return std::make_unique<Sent>(*this); }
    };
    static bool sumHolds(QByteArrayView b)
    {
        quint8 sum = 0;
        for (qsizetype i = 0; i + 1 < b.size(); ++i)
            sum += quint8(b[i]);
        return b.size() >= 2 && quint8(b.back()) == sum;
    }
    QString key() const override { return QStringLiteral("test-sum"); }
    QString name() const override { return QStringLiteral("Test sum frames"); }
    bool fits(const DecodeFrame &f) const override { return f.bytes.startsWith('#'); }
    int recognise(const DecodeFrame &f) const override { return !fits(f) ? 0 : sumHolds(f.bytes) ? 2 : 1; }
    std::unique_ptr<DecoderState> newState() const override { return std::make_unique<Sent>(); }
    Decoded decode(const DecodeFrame &f, DecodeDetail, DecoderState *state) const override
    {
        auto *sent = static_cast<Sent *>(state);
        Decoded d;
        const bool echo = f.direction == FrameDirection::Received && sent->bytes == f.bytes;
        d.summary = QStringLiteral("sum frame of %1%2").arg(f.bytes.size()).arg(echo ? " (echo)" : "");
        d.failed = !sumHolds(f.bytes);
        d.problem = d.failed ? QStringLiteral("bad sum") : QString();
        sent->bytes = f.direction == FrameDirection::Sent ? f.bytes.toByteArray() : QByteArray();
        return d;
    }
};

struct Expect
{
    qint64 first;
    qint64 last;
    quint8 kind;
    quint8 status;
};

} // namespace

class tst_FramedRows : public QObject
{
    Q_OBJECT

private slots:
    void modbusConversation();
    void idleGapIsTheSplittersPackets();
    void slipAcrossChunks();
    void pairingInAnyOrder();
    void autoPicksTheDecoderWhoseFramesCheck_data();
    void autoPicksTheDecoderWhoseFramesCheck();
    void aDecoderAddedAtRunTime();

private:
    QTemporaryDir m_dir;
};

// Modbus RTU on a full-duplex line: frames split across reads, the other
// direction's reads and a line event between a frame's pieces, a frame
// whose CRC is bad (so only the silence, seen by the next frame of the
// other direction, ends it), and a frame the session ends inside.
void tst_FramedRows::modbusConversation()
{
    EndingRecord src(m_dir.path());
    SessionRecord &rec = src.record;
    const QString mode = QStringLiteral("9600,N,8,1"); // 3.5 characters: 3.65 ms
    const qint64 t0 = rec.startMonotonic();
    const QByteArray a = rtu("1103006B0003");       // read 3 registers from 107
    const QByteArray b = rtu("110306AE4156524340"); // its response
    const QByteArray c = rtu("010402000A");         // a response, split around d
    const QByteArray d = rtu("010600010003");       // a write, all in one read
    QByteArray e = rtu("01030000000A");             // bad CRC
    e[7] = char(e[7] ^ 0x5A);
    const QByteArray f = rtu("018302");                   // exception response
    const QByteArray g = QByteArray::fromHex("01030064"); // cut short

    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false); // 0
    rec.bytesSent(t0 + 10 * Ms, a.first(3));                            // 1
    rec.inputLines(t0 + 10 * Ms + Ms / 2, true, true, false, false);    // 2
    rec.bytesSent(t0 + 11 * Ms, a.sliced(3));                           // 3
    rec.bytesReceived(t0 + 20 * Ms, b.first(5));                        // 4
    rec.bytesReceived(t0 + 21 * Ms, b.sliced(5));                       // 5
    rec.bytesReceived(t0 + 40 * Ms, c.first(3));                        // 6
    rec.bytesSent(t0 + 41 * Ms, d);                                     // 7
    rec.bytesReceived(t0 + 42 * Ms, c.sliced(3));                       // 8
    rec.bytesSent(t0 + 60 * Ms, e);                                     // 9
    rec.bytesReceived(t0 + 70 * Ms, f);                                 // 10
    rec.bytesSent(t0 + 80 * Ms, g);                                     // 11
    rec.flush();

    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    FramedRows rows(m_dir.path());
    rows.reset(&src, settings, mode);
    // Fed in two slices, as a window frames a long file.
    rows.update(5);
    rows.update();
    QCOMPARE(rows.eventsFed(), 12);

    constexpr quint8 Rx = RecordEvent::Received;
    constexpr quint8 Tx = RecordEvent::Sent;
    // In the order they completed: d before c, though c began first.
    QList<Expect> expected{{0, 0, RecordEvent::Opened, Frame::Complete},
                           {2, 2, RecordEvent::InputLines, Frame::Complete},
                           {1, 3, Tx, Frame::Complete},
                           {4, 5, Rx, Frame::Complete},
                           {7, 7, Tx, Frame::Complete},
                           {6, 8, Rx, Frame::Complete},
                           {9, 9, Tx, Frame::Error},
                           {10, 10, Rx, Frame::Complete}};
    const auto check = [&] {
        QCOMPARE(rows.rowCount(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const TimelineRow r = rows.row(i);
            const QString where = QStringLiteral("row %1").arg(i);
            QVERIFY2(r.firstEvent == expected[i].first && r.lastEvent == expected[i].last, qPrintable(where));
            QVERIFY2(r.kind == expected[i].kind && r.status == expected[i].status, qPrintable(where));
        }
    };
    check();
    // The live record goes on: the last frame may still grow.
    src.growing = false;
    QCOMPARE(rows.update(), 1);
    expected.append({11, 11, Tx, Frame::Incomplete});
    check();
    QCOMPARE(rows.update(), 0);

    // The bytes of each frame, the other direction's read between them left out.
    QCOMPARE(rows.rawBytes(2), a);
    QCOMPARE(rows.rawBytes(3), b);
    QCOMPARE(rows.rawBytes(5), c);
    QCOMPARE(rows.firstBytes(5, 4), c.first(4));
    QCOMPARE(rows.rawBytes(6), e);
    QCOMPARE(rows.rawBytes(8), g);
    QVERIFY(rows.rawBytes(1).isEmpty());
    QCOMPARE(rows.row(5).length, quint32(c.size()));

    // Every event finds the row that holds its first byte, though the rows'
    // first events go back and forth.
    const qint64 rowOf[] = {0, 2, 1, 2, 3, 3, 5, 4, 5, 6, 7, 8};
    for (qint64 ev = 0; ev < 12; ++ev)
        QVERIFY2(rows.rowOfEvent(ev) == rowOf[ev], qPrintable(QStringLiteral("event %1").arg(ev)));
    QCOMPARE(rows.rowOfEvent(12), -1);

    // The response is read with its request: its registers are named.
    const Decoded response = rows.decode(3, DecodeAs::Auto);
    QVERIFY2(!response.failed, qPrintable(response.problem));
    QCOMPARE(response.summary,
             QStringLiteral("Read Holding Registers response: unit 17, registers 107 to 109: 44609, 22098, 17216"));
    QVERIFY(findField(response.fields, QStringLiteral("Register 108")));
    QCOMPARE(rows.decode(2, DecodeAs::Auto).summary,
             QStringLiteral("Read Holding Registers request: unit 17, address 107, 3 registers"));
    // Decoded as something else, the same bytes give something else.
    QVERIFY(!rows.decode(2, DecodeAs::fromKey(u"text").value()).summary.contains(QStringLiteral("Holding")));
    QVERIFY(rows.decode(2, DecodeAs::None).summary.isEmpty());

    // Failed framing comes first in the problem, and fails the row whatever
    // it is decoded as.
    const QString badCrc = QStringLiteral("bad CRC-16/MODBUS: carried 0x%1, computed 0x%2")
                               .arg(quint16(quint8(e[6]) | quint8(e[7]) << 8), 4, 16, QLatin1Char('0'))
                               .arg(crc16Modbus(e.first(6)), 4, 16, QLatin1Char('0'));
    for (DecodeAs as : {DecodeAs::Auto, DecodeAs::None}) {
        const Decoded bad = rows.decode(6, as);
        QVERIFY(bad.failed);
        QVERIFY2(bad.problem.startsWith(badCrc), qPrintable(bad.problem));
    }
    const Frame frame = rows.frame(6);
    QCOMPARE(frame.problem, Frame::BadCheck);
    QCOMPARE(frame.payload, e);
    const Decoded cut = rows.decode(8, DecodeAs::Auto);
    QVERIFY(cut.failed);
    QVERIFY2(cut.problem.startsWith(QStringLiteral("never completes")), qPrintable(cut.problem));
    QVERIFY(rows.decode(7, DecodeAs::Auto).summary.contains(QStringLiteral("exception")));
    QVERIFY(!rows.decode(1, DecodeAs::Auto).failed);
}

// The idle-gap framing is the timeline's own packets, cut by the one rule.
void tst_FramedRows::idleGapIsTheSplittersPackets()
{
    EndingRecord src(m_dir.path());
    SessionRecord &rec = src.record;
    const QString mode = QStringLiteral("115200,N,8,1");
    const qint64 gap = idleGapNs(mode, 3.5);
    const qint64 t0 = rec.startMonotonic();
    qint64 t = t0;
    rec.portOpened(t, QStringLiteral("/dev/ttyS0"), mode, 0, false);
    // Chunks at every distance from the gap, both directions, line events
    // and a close between.
    const qint64 steps[] = {gap / 2, gap, gap + 1, 10, 3 * gap, 0, gap - 1, 7 * gap};
    for (int k = 0; k < 200; ++k) {
        t += steps[k % 8];
        const QByteArray bytes(1 + k % 13, char('a' + k % 26));
        if (k % 5 == 3)
            rec.bytesSent(t, bytes);
        else
            rec.bytesReceived(t, bytes);
        if (k % 17 == 0)
            rec.outputLines(t, k % 2, true);
        if (k == 120) {
            rec.portClosed(t);
            rec.portOpened(t, QStringLiteral("/dev/ttyS0"), mode, 0, true);
        }
    }
    rec.flush();
    src.growing = false;

    IdleGapSplitter splitter(gap);
    splitter.update(src);
    {
        FramingSettings settings; // idle gaps of 3.5 characters
        FramedRows rows;
        rows.reset(&src, settings, mode);
        rows.update(77);
        while (rows.eventsFed() < src.readableCount())
            rows.update(77);
        rows.update();
        QCOMPARE(rows.rowCount(), splitter.packetCount());
        QVERIFY(splitter.packetCount() > 100);
        for (qint64 i = 0; i < rows.rowCount(); ++i) {
            const RecordPacket p = splitter.packet(i);
            const TimelineRow r = rows.row(i);
            QVERIFY2(r.firstEvent == p.firstEvent && r.lastEvent == p.firstEvent + p.eventCount - 1
                         && r.length == p.length && r.kind == src.event(p.firstEvent).kind && !r.failed(),
                     qPrintable(QStringLiteral("packet %1").arg(i)));
            QCOMPARE(rows.rawBytes(i).size(), qsizetype(p.length));
        }
    }
}

// SLIP frames cut across reads with the other direction's reads between:
// the payload comes back unescaped, a frame starting mid-read says where.
void tst_FramedRows::slipAcrossChunks()
{
    EndingRecord src(m_dir.path());
    SessionRecord &rec = src.record;
    const qint64 t0 = rec.startMonotonic();
    const QByteArray p1 = QByteArray::fromHex("01C002DB03");
    const QByteArray p2 = QByteArray::fromHex("DBDCDDC0");
    const QByteArray p3 = QByteArray::fromHex("AABB");
    const QByteArray stream = FrameEncoding::slip(p1) + FrameEncoding::slip(p2) + FrameEncoding::slip(p3);
    // Reads of 3 bytes, a received read after each.
    qint64 t = t0;
    for (qsizetype at = 0; at < stream.size(); at += 3) {
        rec.bytesSent(t += Ms, stream.mid(at, 3));
        rec.bytesReceived(t += Ms, QByteArray("x", 1));
    }
    rec.flush();
    src.growing = false;

    FramingSettings settings;
    settings.kind = FramingSettings::Slip;
    FramedRows rows;
    rows.reset(&src, settings, QString());
    rows.update();
    QList<QByteArray> payloads;
    QList<QByteArray> raws;
    QList<QPair<qint64, quint32>> starts;
    for (qint64 i = 0; i < rows.rowCount(); ++i) {
        if (rows.row(i).kind == RecordEvent::Sent) {
            payloads << rows.frame(i).payload;
            raws << rows.rawBytes(i);
            starts << qMakePair(rows.row(i).firstEvent, rows.row(i).firstOffset);
        }
    }
    QCOMPARE(payloads, (QList<QByteArray>{p1, p2, p3}));
    // Each frame's bytes on the line run from its leading END to its END:
    // put together, the rows are every byte sent.
    QCOMPARE(raws, (QList<QByteArray>{FrameEncoding::slip(p1), FrameEncoding::slip(p2), FrameEncoding::slip(p3)}));
    // Reads are 3 bytes, sent read k being event 2k: the frames start at
    // stream offsets 0, 9 and 17 (offset 2 of event 10).
    QCOMPARE(starts, (QList<QPair<qint64, quint32>>{{0, 0}, {6, 0}, {10, 2}}));
    // The received bytes never end a frame: one frame, closed at the end.
    const TimelineRow received = rows.row(rows.rowOfEvent(1));
    QCOMPARE(received.status, quint8(Frame::Incomplete));
    QCOMPARE(received.length, quint32(rec.readableCount() / 2));
}

// A response names its registers by the request just before it, however the
// rows are asked for: in order (each request's bytes then read once), in
// reverse, and after the rows are framed again over another record whose
// rows at the same places ask for other registers.
void tst_FramedRows::pairingInAnyOrder()
{
    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    const QString mode = QStringLiteral("9600,N,8,1");
    // Two conversations alike but for the addresses the requests ask for.
    const auto conversation = [&](SessionRecord &rec, int base) {
        const qint64 t0 = rec.startMonotonic();
        rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
        for (int k = 0; k < 3; ++k) {
            const int address = base + 10 * k;
            const char request[] = {char(k + 1), 0x03, char(address >> 8), char(address & 0xFF), 0x00, 0x02};
            const char response[] = {char(k + 1), 0x03, 0x04, 0x00, char(k), 0x00, char(k + 1)};
            rec.bytesSent(t0 + (20 * k + 10) * Ms, FrameEncoding::modbusRtu(QByteArrayView(request, 6)));
            rec.bytesReceived(t0 + (20 * k + 20) * Ms, FrameEncoding::modbusRtu(QByteArrayView(response, 7)));
        }
        rec.flush();
    };
    QTemporaryDir dirA;
    QTemporaryDir dirB;
    SessionRecord recA(dirA.path());
    SessionRecord recB(dirB.path());
    conversation(recA, 100);
    conversation(recB, 500);
    const auto expected = [](int base, int k) {
        return QStringLiteral("Read Holding Registers response: unit %1, registers %2 to %3: %4, %5")
            .arg(k + 1)
            .arg(base + 10 * k)
            .arg(base + 10 * k + 1)
            .arg(k)
            .arg(k + 1);
    };

    FramedRows rows(m_dir.path());
    rows.reset(&recA, settings, mode);
    rows.update();
    QCOMPARE(rows.rowCount(), 7);
    for (qint64 i = 0; i < rows.rowCount(); ++i) {
        const Decoded d = rows.decode(i, DecodeAs::Auto, DecodeDetail::Summary);
        QVERIFY2(!d.failed, qPrintable(d.problem));
        if (i >= 2 && i % 2 == 0)
            QCOMPARE(d.summary, expected(100, int(i / 2 - 1)));
    }
    for (qint64 i = rows.rowCount() - 1; i >= 2; i -= 2)
        QCOMPARE(rows.decode(i, DecodeAs::Auto, DecodeDetail::Summary).summary, expected(100, int(i / 2 - 1)));
    // The verdict alone, as a filter asks, then the full decode: the same.
    QVERIFY(!rows.decodeFailed(4, DecodeAs::Auto));
    QVERIFY(findField(rows.decode(4, DecodeAs::Auto).fields, QStringLiteral("Register 111")));

    // Framed again over the other record, right after row 3 was decoded.
    QVERIFY(!rows.decode(3, DecodeAs::Auto, DecodeDetail::Summary).failed);
    rows.reset(&recB, settings, mode);
    rows.update();
    QCOMPARE(rows.decode(4, DecodeAs::Auto, DecodeDetail::Summary).summary, expected(500, 1));
    QCOMPARE(rows.decode(2, DecodeAs::Auto, DecodeDetail::Summary).summary, expected(500, 0));
}

// Bursts a line carried, each sent or received after a silence of 20 ms.
struct Burst
{
    QByteArray bytes;
    bool sent = true;
};
using Bursts = QList<Burst>;
Q_DECLARE_METATYPE(Bursts)

// Auto decodes the frames as the protocol whose checks they pass, whatever
// the framing (by default, idle gaps); a row that fails says so in its text.
void tst_FramedRows::autoPicksTheDecoderWhoseFramesCheck_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<Bursts>("bursts");
    QTest::addColumn<QStringList>("summaries"); // a text each row's summary starts with

    QByteArray bad = rtu("01030000000A");
    bad[7] = char(bad[7] ^ 0x5A);
    const Bursts modbus{
        {rtu("1103006B0003"), true}, {rtu("110306AE4156524340"), false}, {rtu("A20302A90002"), true}, {bad, true}};
    const QStringList modbusSummaries{QStringLiteral("Read Holding Registers request: unit 17"),
                                      QStringLiteral("Read Holding Registers response: unit 17"),
                                      QStringLiteral("Read Holding Registers request: unit 162"),
                                      QStringLiteral("[failed: ")};
    QTest::newRow("modbus rtu, idle gaps") << "idle:3.5ch" << modbus << modbusSummaries;
    QTest::newRow("modbus rtu, its own framing") << "modbus-rtu" << modbus << modbusSummaries;

    const QByteArray gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const QByteArray vtg = "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n";
    const QByteArray badSum = "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*49\r\n";
    const QString ggaSummary = decodeNmea(gga).summary;
    const QString vtgSummary = decodeNmea(vtg).summary;
    const Bursts nmea{{gga, false}, {vtg, false}, {gga + vtg, false}, {badSum, false}};
    QTest::newRow("nmea, idle gaps") << "idle:3.5ch" << nmea
                                     << QStringList{ggaSummary, vtgSummary, ggaSummary + " | " + vtgSummary,
                                                    QStringLiteral("[failed: checksum 0x49, expected 0x48] ")
                                                        + vtgSummary};
    QTest::newRow("nmea and text, lines")
        << "line:any" << Bursts{{gga, false}, {"hello\r\n", false}} << QStringList{ggaSummary, QStringLiteral("hello")};
    // Nothing checks: the framing's own decode.
    QTest::newRow("other bytes, idle gaps")
        << "idle:3.5ch" << Bursts{{"\x01\x02\x03", true}, {"$GP", true}}
        << QStringList{QStringLiteral("3 bytes of payload"), QStringLiteral("3 bytes of payload")};
}

void tst_FramedRows::autoPicksTheDecoderWhoseFramesCheck()
{
    QFETCH(QString, framing);
    QFETCH(Bursts, bursts);
    QFETCH(QStringList, summaries);

    EndingRecord src(m_dir.path());
    SessionRecord &rec = src.record;
    const QString mode = QStringLiteral("9600,N,8,1");
    qint64 t = rec.startMonotonic();
    rec.portOpened(t, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    for (const Burst &b : bursts) {
        t += 20 * Ms;
        // In reads of 5 bytes, 1 ms apart.
        for (qsizetype at = 0; at < b.bytes.size(); at += 5, t += Ms) {
            if (b.sent)
                rec.bytesSent(t, b.bytes.mid(at, 5));
            else
                rec.bytesReceived(t, b.bytes.mid(at, 5));
        }
    }
    rec.flush();
    src.growing = false;
    FramedRows rows;
    rows.reset(&src, *FramingSettings::parse(framing), mode);
    rows.update();
    QStringList shown;
    for (qint64 i = 0; i < rows.rowCount(); ++i) {
        if (rows.row(i).isData())
            shown << rows.decode(i, DecodeAs::Auto, DecodeDetail::Summary).summary;
    }
    QCOMPARE(shown.size(), summaries.size());
    for (qsizetype k = 0; k < shown.size(); ++k)
        QVERIFY2(shown[k].startsWith(summaries[k]), qPrintable(shown[k]));
}

// A decoder the program's code never names, added while it runs: Auto takes
// it once its frames check, a frame it does not recognise goes to the
// framing's plain decoder, a frame carries over what the one before it left
// whatever order the rows are decoded in, and it is gone once removed.
void tst_FramedRows::aDecoderAddedAtRunTime()
{
    DecoderRegistry::instance().add(std::make_shared<SumFrameDecoder>());
    const auto cleanup = qScopeGuard([] { DecoderRegistry::instance().remove(u"test-sum"); });
    QVERIFY(DecodeAs::fromKey(u"TEST-SUM"));

    const auto sumFrame = [](QByteArray b) {
        quint8 sum = 0;
        for (char c : b)
            sum += quint8(c);
        return b + char(sum);
    };
    struct Sent
    {
        bool tx;
        QByteArray bytes;
    };
    QByteArray bad = sumFrame("#bad");
    bad[2] = 'x';
    const QList<Sent> frames{{true, sumFrame("#ping")},
                             {false, sumFrame("#ping")},
                             {true, sumFrame("#a")},
                             {false, sumFrame("#b")},
                             {false, QByteArray("plain")},
                             {true, bad},
                             {false, bad}};
    // What each frame decodes as, worked out here from the list alone.
    QStringList expected;
    for (qsizetype k = 0; k < frames.size(); ++k) {
        const QByteArray &b = frames[k].bytes;
        if (!b.startsWith('#')) {
            expected << QStringLiteral("%1 bytes of payload").arg(b.size());
            continue;
        }
        const bool echo = !frames[k].tx && k > 0 && frames[k - 1].tx && frames[k - 1].bytes == b;
        expected << QStringLiteral("sum frame of %1%2").arg(b.size()).arg(echo ? " (echo)" : "");
        if (k == 5 || k == 6)
            expected.back() = QStringLiteral("[failed: bad sum] ") + expected.back();
    }

    EndingRecord src(m_dir.path());
    SessionRecord &rec = src.record;
    qint64 t = rec.startMonotonic();
    rec.portOpened(t, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    for (const Sent &f : frames) {
        t += 50 * Ms;
        if (f.tx)
            rec.bytesSent(t, f.bytes);
        else
            rec.bytesReceived(t, f.bytes);
    }
    rec.flush();
    src.growing = false;
    FramedRows rows;
    rows.reset(&src, *FramingSettings::parse(QStringLiteral("idle:3.5ch")), QStringLiteral("9600,N,8,1"));
    rows.update();
    QCOMPARE(rows.rowCount(), frames.size() + 1);
    // Last to first, then first to last: nothing depends on the order asked.
    for (const bool backwards : {true, false}) {
        for (qsizetype n = 0; n < frames.size(); ++n) {
            const qsizetype k = backwards ? frames.size() - 1 - n : n;
            QCOMPARE(rows.decode(k + 1, DecodeAs::Auto, DecodeDetail::Summary).summary, expected[k]);
        }
    }
    QVERIFY(rows.decodeFailed(6, DecodeAs::Auto));
    QVERIFY(!rows.decodeFailed(5, DecodeAs::Auto));

    DecoderRegistry::instance().remove(u"test-sum");
    QVERIFY(!DecodeAs::fromKey(u"test-sum"));
    rows.reset(&src, rows.settings(), QStringLiteral("9600,N,8,1"));
    rows.update();
    QCOMPARE(rows.decode(1, DecodeAs::Auto, DecodeDetail::Summary).summary, QStringLiteral("6 bytes of payload"));
}

QTEST_GUILESS_MAIN(tst_FramedRows)
#include "tst_framedrows.moc"
