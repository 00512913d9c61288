/*
 * Checks how recorded serial events are cut into packets by an idle gap. It covers three things:
 * the bits and time of one character worked out from a mode string, the cut of short hand-made
 * event lists, and that a splitter fed in random pieces cuts exactly as one fed everything at
 * once. Events are built by ev() from millisecond times, and each cut is compared as the text
 * cut() makes.
 */
#include "idlegapsplitter.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Nanoseconds in a millisecond: event times and gaps are in nanoseconds, so ev(kind, 4) lies at
// 4,000,000.
constexpr qint64 Ms = 1000000;

RecordEvent ev(quint8 kind, qint64 timeMs, quint32 length = 0, quint16 flags = 0)
{
    RecordEvent e;
    e.kind = kind;
    e.time = timeMs * Ms;
    e.length = length;
    e.flags = flags;
    return e;
}

// The packets as "first:count:length" words.
QString cut(const IdleGapSplitter &s)
{
    QStringList words;
    for (qint64 i = 0; i < s.packetCount(); ++i) {
        const RecordPacket p = s.packet(i);
        words << QStringLiteral("%1:%2:%3").arg(p.firstEvent).arg(p.eventCount).arg(p.length);
    }
    return words.join(QLatin1Char(' '));
}

} // namespace

using Events = QList<RecordEvent>;

class tst_IdleGapSplitter : public QObject
{
    Q_OBJECT

private slots:
    void characterTime_data();
    void characterTime();
    void packets_data();
    void packets();
    void feedingInPiecesCutsAsFeedingAtOnce();
};

void tst_IdleGapSplitter::characterTime_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("bits");
    QTest::addColumn<qint64>("characterNs");

    // A start bit, eight data bits and one stop bit make ten, and 10 / 9600 s is 1,041,666.7 ns,
    // rounded to 1,041,667. Parity adds a bit, so 7E2 is 1+7+1+2 = 11 bits and 5M1.5 is 8.5 bits.
    QTest::newRow("8N1 at 9600: ten bits") << "9600,N,8,1" << 10.0 << qint64(1041667);
    QTest::newRow("parity and two stop bits") << "9600,E,7,2" << 11.0 << qint64(1145833);
    QTest::newRow("one and a half stop bits") << "110,M,5,1.5" << 8.5 << qint64(77272727);
    QTest::newRow("lower-case parity, blanks") << "115200, o ,8,1" << 11.0 << qint64(95486);
    // Without a baud rate the bits are still counted but no time follows; a field out of range or
    // missing gives zero for both.
    QTest::newRow("no baud rate") << ",N,8,1" << 10.0 << qint64(0);
    QTest::newRow("unknown parity") << "9600,X,8,1" << 0.0 << qint64(0);
    QTest::newRow("nine data bits") << "9600,N,9,1" << 0.0 << qint64(0);
    QTest::newRow("three stop bits") << "9600,N,8,3" << 0.0 << qint64(0);
    QTest::newRow("missing field") << "9600,N,8" << 0.0 << qint64(0);
    QTest::newRow("empty") << "" << 0.0 << qint64(0);
}

void tst_IdleGapSplitter::characterTime()
{
    QFETCH(QString, mode);
    QFETCH(double, bits);
    QFETCH(qint64, characterNs);
    QCOMPARE(bitsPerCharacter(mode), bits);
    QCOMPARE(characterTimeNs(mode), characterNs);
    // The gap is three and a half characters, rounded to the nearest nanosecond: 1,041,667 × 3.5 =
    // 3,645,834.5 becomes 3,645,835.
    QCOMPARE(idleGapNs(mode), qint64(std::llround(characterNs * 3.5)));
}

void tst_IdleGapSplitter::packets_data()
{
    QTest::addColumn<qint64>("gapNs");
    QTest::addColumn<Events>("events");
    QTest::addColumn<QString>("expected");

    using E = RecordEvent;
    // With a 4 ms gap, 0 to 4 is exactly the gap and joins (3+2 bytes), 4 to 9 is 5 ms and splits,
    // and 9 to 10 joins; the gap is taken between event times.
    QTest::newRow("gap splits, at the threshold joins")
        << 4 * Ms << Events{ev(E::Received, 0, 3), ev(E::Received, 4, 2), ev(E::Received, 9, 1), ev(E::Received, 10, 1)}
        << "0:2:5 2:2:2";
    // How long a chunk took on the line at the nominal rate is not known
    // (a pseudo-terminal or a USB adapter ignores it): chunks seen further
    // apart than the gap never join, however long they are.
    QTest::newRow("long received chunks seen apart split")
        << 3 * Ms << Events{ev(E::Received, 0, 10), ev(E::Received, 20, 18), ev(E::Received, 45, 2)}
        << "0:1:10 1:1:18 2:1:2";
    // Chunks at 0 and 1 ms join into 16 bytes; 19 and 27 each lie more than 3 ms after the one
    // before.
    QTest::newRow("sent chunks handed over apart split")
        << 3 * Ms << Events{ev(E::Sent, 0, 8), ev(E::Sent, 1, 8), ev(E::Sent, 19, 4), ev(E::Sent, 27, 1)}
        << "0:2:16 2:1:4 3:1:1";
    // The 100 ms gap is never reached, so every split here comes from the change between Sent and
    // Received.
    QTest::newRow("direction change splits")
        << 100 * Ms << Events{ev(E::Sent, 0, 8), ev(E::Received, 1, 5), ev(E::Received, 2, 2), ev(E::Sent, 3, 1)}
        << "0:1:8 1:2:7 3:1:1";
    QTest::newRow("line events stand alone and split")
        << 100 * Ms << Events{ev(E::Received, 0, 4), ev(E::InputLines, 1), ev(E::InputLines, 1),
                              ev(E::Received, 2, 4), ev(E::Errors, 3),     ev(E::Received, 4, 1)}
        << "0:1:4 1:1:0 2:1:0 3:1:4 4:1:0 5:1:1";
    // What the spool could not keep is one packet, however many events it
    // held, with the record's own marker for it; its length is what was lost.
    QTest::newRow("lost run is one packet with its marker") << 100 * Ms
                                                            << Events{ev(E::Received, 0, 4),
                                                                      ev(E::Received, 1, 9, E::FlagLost),
                                                                      ev(E::Sent, 1, 3, E::FlagLost),
                                                                      ev(E::InputLines, 1, 0, E::FlagLost),
                                                                      ev(E::Received, 1, 7, E::FlagLost),
                                                                      ev(E::NotKept, 2, 0, E::FlagLossMarker),
                                                                      ev(E::Received, 2, 4)}
                                                            << "0:1:4 1:5:19 6:1:4";
    // A lost event followed by a NotKept without the marker flag closes as its own packet, and the
    // plain NotKept stands alone. The next lost event joins its marker (2:2), and a marker with no
    // lost events before it is a packet of its own.
    QTest::newRow("other markers and later losses stand apart")
        << 100 * Ms
        << Events{ev(E::Received, 0, 9, E::FlagLost), ev(E::NotKept, 1), ev(E::Received, 1, 2, E::FlagLost),
                  ev(E::NotKept, 2, 0, E::FlagLossMarker), ev(E::NotKept, 3, 0, E::FlagLossMarker)}
        << "0:1:9 1:1:0 2:2:2 4:1:0";
    QTest::newRow("zero gap: every chunk alone")
        << qint64(0) << Events{ev(E::Received, 0, 1), ev(E::Received, 1, 1)} << "0:1:1 1:1:1";
}

void tst_IdleGapSplitter::packets()
{
    QFETCH(qint64, gapNs);
    QFETCH(Events, events);
    QFETCH(QString, expected);
    IdleGapSplitter s(gapNs);
    // The loop index is passed as each event's number, which becomes a packet's firstEvent.
    for (int i = 0; i < events.size(); ++i)
        s.append(events[i], i);
    QCOMPARE(cut(s), expected);
    QCOMPARE(s.eventsFed(), events.size());
}

// A live view feeds the splitter whatever arrived since the last time; the
// packets must not depend on where those pieces begin and end, and the last
// packet is open exactly while the gap has not passed.
void tst_IdleGapSplitter::feedingInPiecesCutsAsFeedingAtOnce()
{
    // A fixed seed keeps the events and the piece sizes the same on every run.
    QRandomGenerator rng(12345);
    Events events;
    qint64 t = 0;
    for (int i = 0; i < 5000; ++i) {
        // Steps of 0 to 2.5 ms in halves: by time, only the 2.5 ms step splits, since 2 ms equals
        // the gap and joins.
        t += rng.bounded(6) * Ms / 2;
        const int r = rng.bounded(20);
        // Half received, two in five sent, one in ten a line change with no bytes.
        const quint8 kind = r < 10 ? RecordEvent::Received : r < 18 ? RecordEvent::Sent : RecordEvent::InputLines;
        RecordEvent e = ev(kind, 0, kind == RecordEvent::InputLines ? 0 : quint32(1 + rng.bounded(3)));
        e.time = t;
        events << e;
    }
    IdleGapSplitter once(2 * Ms);
    for (int i = 0; i < events.size(); ++i)
        once.append(events[i], i);
    IdleGapSplitter pieces(2 * Ms);
    for (int i = 0; i < events.size();) {
        // Each piece takes 1 to 49 events (bounded's upper end is exclusive), clipped at the
        // list's end.
        const int end = qMin<int>(int(events.size()), i + rng.bounded(1, 50));
        for (; i < end; ++i)
            pieces.append(events[i], i);
        // Partway through, the pieces never show more packets than the whole run, so a cut made
        // early is never undone by later events.
        QVERIFY(pieces.packetCount() <= once.packetCount());
    }
    QCOMPARE(cut(pieces), cut(once));
    QVERIFY(once.packetCount() > 500 && once.packetCount() < 4500); // really cut, not all or nothing

    PacketEdge tail;
    tail.take(ev(RecordEvent::Received, 10, 5), 5);
    // After a received event at 10 ms the packet is still open at 12 ms, exactly one 2 ms gap
    // later, and closed one nanosecond after.
    QVERIFY(tail.openAt(12 * Ms, 2 * Ms));
    QVERIFY(!tail.openAt(12 * Ms + 1, 2 * Ms));
    // A line event closes the packet at once: it is not open even at its own time.
    tail.take(ev(RecordEvent::OutputLines, 11), 0);
    QVERIFY(!tail.openAt(11 * Ms, 2 * Ms));
}

QTEST_APPLESS_MAIN(tst_IdleGapSplitter)
#include "tst_idlegapsplitter.moc"
