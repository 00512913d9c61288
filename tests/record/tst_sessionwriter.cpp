#include "pcapng.h"
#include "pcapngfile.h"
#include "processmemory.h"
#include "sessionwriter.h"
#include "testbytes.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

constexpr qint64 Ms = 1000000;

QByteArray writeAll(const SessionRecord &record, const SessionWriter::Options &options)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    SessionWriter w(record, &out, options);
    if (!w.begin() || !w.write(record.eventCount()) || !w.finish())
        return "failed: " + w.errorString().toUtf8();
    return out.data();
}

// A Modbus-like exchange: a request sent in two writes, a reply received in
// three reads, a line change, and another request after a long pause.
void exchange(SessionRecord &r, qint64 t0)
{
    r.portOpened(t0, QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, false);
    r.outputLines(t0 + Ms, true, true);
    r.bytesSent(t0 + 10 * Ms, QByteArray::fromHex("01030000"));
    r.bytesSent(t0 + 11 * Ms, QByteArray::fromHex("000ac5cd"));
    r.bytesReceived(t0 + 30 * Ms, QByteArray::fromHex("0103"));
    r.bytesReceived(t0 + 31 * Ms, QByteArray::fromHex("14"));
    r.bytesReceived(t0 + 32 * Ms, allByteValues());
    r.inputLines(t0 + 40 * Ms, true, true, false, false);
    r.bytesSent(t0 + 500 * Ms, QByteArray::fromHex("0103"));
}

} // namespace

class tst_SessionWriter : public QObject
{
    Q_OBJECT

private slots:
    void isoTime_data();
    void isoTime();
    void escaping();
    void rawKeepsExactlyOneDirection();
    void textLogHasOneLinePerEvent();
    void pcapngHoldsIdleGapPacketsAndLiveEqualsSaved();
    void pcapngStampsAreObservedAndInOrder();
    void liveCaptureHoldsOnlyTheOpenPacket();
};

void tst_SessionWriter::isoTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("wallNs");
    QTest::addColumn<QByteArray>("expected");
    const qint64 t = 1796771255213142483; // 2026-12-08T23:07:35.213142483Z
    QTest::newRow("UTC") << QByteArray("UTC") << t << QByteArray("2026-12-08T23:07:35.213142+00:00");
    QTest::newRow("half hour ahead") << QByteArray("Asia/Kolkata") << t
                                     << QByteArray("2026-12-09T04:37:35.213142+05:30");
    QTest::newRow("behind") << QByteArray("America/St_Johns") << t << QByteArray("2026-12-08T19:37:35.213142-03:30");
    QTest::newRow("whole second") << QByteArray("UTC") << qint64(1796771255000000999)
                                  << QByteArray("2026-12-08T23:07:35.000000+00:00");
}

void tst_SessionWriter::isoTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, wallNs);
    QFETCH(QByteArray, expected);
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", zone);
    ::tzset();
    const QByteArray got = isoTimeMicros(wallNs);
    qputenv("TZ", old);
    ::tzset();
    QCOMPARE(got, expected);
}

void tst_SessionWriter::escaping()
{
    QCOMPARE(escapeBytes(allByteValues().left(0x0E)),
             QByteArray("\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b\\x0c\\r"));
    QCOMPARE(escapeBytes("a \"q\" \\ ~\x7f\x80\xff"), QByteArray("a \\\"q\\\" \\\\ ~\\x7f\\x80\\xff"));
}

void tst_SessionWriter::rawKeepsExactlyOneDirection()
{
    QTemporaryDir dir;
    SessionRecord r(dir.path());
    exchange(r, r.startMonotonic());
    r.flush();
    SessionWriter::Options o;
    o.format = SessionFormat::Raw;
    o.rawKind = RecordEvent::Received;
    QCOMPARE(writeAll(r, o), QByteArray::fromHex("010314") + allByteValues());
    o.rawKind = RecordEvent::Sent;
    QCOMPARE(writeAll(r, o), QByteArray::fromHex("01030000000ac5cd0103"));
}

void tst_SessionWriter::textLogHasOneLinePerEvent()
{
    QTemporaryDir dir;
    SessionRecord r(dir.path());
    exchange(r, r.startMonotonic());
    r.flush();
    SessionWriter::Options o;
    o.format = SessionFormat::TextLog;
    const QList<QByteArray> lines = writeAll(r, o).split('\n');
    QCOMPARE(lines.size(), r.eventCount() + 1);
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}[+-]\\d\\d:\\d\\d "));
    const QList<QByteArray> rest{
        "PORT Port opened: /dev/ttyS0, 9600,N,8,1, handshake none",
        "LINE DTR on, RTS on",
        "TX 4 01 03 00 00 \"\\x01\\x03\\x00\\x00\"",
        "TX 4 00 0a c5 cd \"\\x00\\n\\xc5\\xcd\"",
        "RX 2 01 03 \"\\x01\\x03\"",
        "RX 1 14 \"\\x14\"",
        "RX 256 " + allByteValues().toHex(' ') + " \"" + escapeBytes(allByteValues()) + "\"",
        "LINE CTS on, DSR on, CD off, RI off",
        "TX 2 01 03 \"\\x01\\x03\"",
    };
    for (int i = 0; i < rest.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        const auto m = stamp.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(lines[i].mid(m.capturedLength()), rest[i]);
        QCOMPARE(lines[i].left(m.capturedLength() - 1), isoTimeMicros(r.wallTimeNs(r.event(i).time)));
    }
}

// The packets of a saved pcapng file are the idle-gap packets; a live
// capture, fed in pieces as the record grows, writes the same file byte for
// byte once it stops.
void tst_SessionWriter::pcapngHoldsIdleGapPacketsAndLiveEqualsSaved()
{
    QTemporaryDir dir;
    SessionRecord r(dir.path());
    const qint64 t0 = r.startMonotonic();
    exchange(r, t0);
    r.flush();
    SessionWriter::Options o;
    o.format = SessionFormat::Pcapng;
    o.gapNs = 5 * Ms;
    const QByteArray saved = writeAll(r, o);
    const PcapngFile f = readPcapng(saved);
    QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(f.linkType, quint16(250));
    QCOMPARE(f.packets.size(), 6);
    QCOMPARE(f.packets[0].comment, r.describe(0));
    QCOMPARE(f.packets[1].comment, QStringLiteral("DTR on, RTS on"));
    QCOMPARE(f.packets[2].eventType, quint8(1));
    QCOMPARE(f.packets[2].payload, QByteArray::fromHex("01030000000ac5cd"));
    QCOMPARE(f.packets[2].lines, quint8(RecordEvent::Dtr | RecordEvent::Rts));
    QCOMPARE(f.packets[2].timestamp, quint64(r.wallTimeNs(t0 + 10 * Ms)));
    QCOMPARE(f.packets[3].eventType, quint8(2));
    QCOMPARE(f.packets[3].payload, QByteArray::fromHex("010314") + allByteValues());
    QCOMPARE(f.packets[4].lines, quint8(RecordEvent::Dtr | RecordEvent::Rts | RecordEvent::Cts | RecordEvent::Dsr));
    QCOMPARE(f.packets[5].payload, QByteArray::fromHex("0103"));

    // Live: started on an empty record, fed after every flush and settled
    // by a clock that, as a real one, never runs behind the events.
    QTemporaryDir dir2;
    SessionRecord live(dir2.path());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    SessionWriter w(live, &out, o);
    QVERIFY(w.begin(0));
    QObject::connect(&live, &SessionRecord::eventsAppended, &live,
                     [&](qint64 first, qint64 count) { QVERIFY(w.write(first + count)); });
    const qint64 l0 = live.startMonotonic();
    live.portOpened(l0, QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, false);
    live.outputLines(l0 + Ms, true, true);
    live.bytesSent(l0 + 10 * Ms, QByteArray::fromHex("01030000"));
    live.flush();
    QVERIFY(w.settle(l0 + 11 * Ms)); // the request may still grow
    live.bytesSent(l0 + 11 * Ms, QByteArray::fromHex("000ac5cd"));
    live.bytesReceived(l0 + 30 * Ms, QByteArray::fromHex("0103"));
    live.flush();
    live.bytesReceived(l0 + 31 * Ms, QByteArray::fromHex("14"));
    live.bytesReceived(l0 + 32 * Ms, allByteValues());
    live.inputLines(l0 + 40 * Ms, true, true, false, false);
    live.flush();
    QVERIFY(w.settle(l0 + 499 * Ms)); // a line event is complete at once
    QCOMPARE(readPcapng(out.data()).packets.size(), 5);
    live.bytesSent(l0 + 500 * Ms, QByteArray::fromHex("0103"));
    live.flush();
    const qint64 beforeSettle = out.data().size();
    QVERIFY(w.settle(l0 + 505 * Ms)); // still within the gap
    QCOMPARE(out.data().size(), beforeSettle);
    QVERIFY(w.settle(l0 + 506 * Ms)); // the gap has passed: the last request is out
    QVERIFY(out.data().size() > beforeSettle);
    QVERIFY(w.finish());
    QCOMPARE(out.data(), writeAll(live, o));
    QCOMPARE(readPcapng(out.data()).packets.size(), 6);
}

// Every stamp in a saved file is a time the program saw, and the file is in
// time order: a long send goes out in pieces, each stamped when the chunk
// holding its first byte was handed over, never at a time worked out from the
// nominal rate; a break, and a send long after, stand apart; chunks read
// further apart than the gap never join, however long they are; a flood read
// back to back is one packet whose pieces take their chunks' times.
void tst_SessionWriter::pcapngStampsAreObservedAndInOrder()
{
    QTemporaryDir dir;
    SessionRecord r(dir.path());
    const qint64 t0 = r.startMonotonic();
    constexpr qint64 S = 1000 * Ms;
    r.portOpened(t0, QStringLiteral("/dev/pts/3"), QStringLiteral("9600,N,8,1"), 0, false);
    const QByteArray file = randomBytes(1 << 20, 7);
    r.bytesSent(t0 + S, file);
    r.bytesSent(t0 + S + 2 * Ms, "tail");
    r.breakSent(t0 + 2 * S, 250);
    r.bytesSent(t0 + 52 * S, "paced");
    for (int i = 0; i < 3; ++i)
        r.bytesReceived(t0 + 60 * S + i * 10 * Ms, QByteArray(64, char('a' + i)));
    constexpr int FloodChunks = 40;
    constexpr qint64 FloodChunk = 40000;
    const QByteArray flood = randomBytes(FloodChunks * FloodChunk, 8);
    for (int i = 0; i < FloodChunks; ++i)
        r.bytesReceived(t0 + 70 * S + i * 10000, flood.mid(i * FloodChunk, FloodChunk));
    // A time taken a moment before the event before it reached the record.
    r.inputLines(t0 + 70 * S - 5 * Ms, true, false, false, false);
    r.flush();

    SessionWriter::Options o;
    o.gapNs = idleGapNs(QStringLiteral("9600,N,8,1")); // 3.6 ms
    const PcapngFile f = readPcapng(writeAll(r, o));
    QVERIFY2(f.ok, qPrintable(f.error));

    QSet<quint64> seen;
    for (qint64 i = 0; i < r.eventCount(); ++i)
        seen.insert(quint64(r.wallTimeNs(r.event(i).time)));
    quint64 previous = 0;
    for (const PcapngPacket &p : f.packets) {
        QVERIFY2(seen.contains(p.timestamp), "a stamp no event had");
        QVERIFY(p.timestamp >= previous);
        previous = p.timestamp;
    }
    const PcapngFile spool = readPcapngFile(r.spoolPath());
    QVERIFY2(spool.ok, qPrintable(spool.error));
    for (qsizetype i = 1; i < spool.packets.size(); ++i)
        QVERIFY(spool.packets[i].timestamp >= spool.packets[i - 1].timestamp);

    const auto wall = [&r](qint64 t) { return quint64(r.wallTimeNs(t)); };
    QCOMPARE(f.packets.size(), 1 + 17 + 1 + 1 + 3 + 25 + 1);
    QByteArray sent;
    for (int i = 1; i <= 17; ++i) {
        QCOMPARE(f.packets[i].eventType, quint8(Pcapng::DataTxStart));
        QCOMPARE(f.packets[i].timestamp, wall(i < 17 ? t0 + S : t0 + S + 2 * Ms));
        sent += f.packets[i].payload;
    }
    QCOMPARE(sent, file + "tail");
    QCOMPARE(f.packets[18].eventType, quint8(Pcapng::SerialBreak));
    QCOMPARE(f.packets[19].payload, QByteArray("paced"));
    QCOMPARE(f.packets[19].timestamp, wall(t0 + 52 * S));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(f.packets[20 + i].payload, QByteArray(64, char('a' + i)));
    QByteArray received;
    for (int k = 0; k < 25; ++k) {
        const PcapngPacket &p = f.packets[23 + k];
        const qint64 chunk = qint64(k) * Pcapng::MaxPayload / FloodChunk;
        QCOMPARE(p.timestamp, wall(t0 + 70 * S + chunk * 10000));
        received += p.payload;
    }
    QCOMPARE(received, flood);
}

// A live capture runs for days: what it keeps in memory must not grow with
// the packets it has written, only the open one is needed.
void tst_SessionWriter::liveCaptureHoldsOnlyTheOpenPacket()
{
    QTemporaryDir dir;
    SessionRecord r(dir.path());
    const qint64 t0 = r.startMonotonic();
    constexpr int Packets = 400000;
    for (int i = 0; i < Packets; ++i)
        r.bytesReceived(t0 + i * 10 * Ms, QByteArray(1, char(i)));
    r.flush();

    QFile out(QStringLiteral("/dev/null"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    SessionWriter::Options o;
    o.gapNs = 5 * Ms;
    SessionWriter w(r, &out, o);
    QVERIFY(w.begin(0));
    QVERIFY(w.write(1000) && w.settle(t0 + 10000 * Ms));
    const qint64 before = statusBytes("RssAnon:");
    for (qint64 end = 2000; end <= Packets; end += 1000)
        QVERIFY(w.write(end) && w.settle(t0 + end * 10 * Ms));
    QVERIFY(w.finish());
    const qint64 grown = statusBytes("RssAnon:") - before;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's quarantine keeps every freed buffer a while:
    // resident memory says nothing about the writer there.
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    // 16 bytes a packet kept would be over 6 MiB.
    QVERIFY2(sanitized || grown < (2 << 20), qPrintable(QStringLiteral("grew by %1 KiB").arg(grown / 1024)));
}

QTEST_GUILESS_MAIN(tst_SessionWriter)
#include "tst_sessionwriter.moc"
