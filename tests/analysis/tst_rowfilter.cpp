#include "bytepattern.h"
#include "framedrows.h"
#include "rowfilter.h"
#include "sessionrecord.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 Ms = 1000000;

QByteArray rtu(const QByteArray &hex)
{
    return FrameEncoding::modbusRtu(QByteArray::fromHex(hex));
}

// The rows a filter shows, as their indices.
QList<qint64> shown(const RowFilter &filter)
{
    QList<qint64> out;
    for (qint64 k = 0; k < filter.shownCount(); ++k)
        out << filter.shownRow(k);
    return out;
}

} // namespace

class tst_RowFilter : public QObject
{
    Q_OBJECT

private slots:
    void criteria_data();
    void criteria();
    void growsWithTheRows();

private:
    // A Modbus conversation; rows (as framed): 0 opened, 1 request to 17
    // (split), 2 its response, 3 a request with a bad CRC, 4 an exception
    // response, 5 a frame of an illegal function with a good CRC, 6 line
    // change, 7 port lost.
    void record(SessionRecord &rec);

    QTemporaryDir m_dir;
};

void tst_RowFilter::record(SessionRecord &rec)
{
    const qint64 t0 = rec.startMonotonic();
    QByteArray bad = rtu("01030000000A");
    bad[7] = char(bad[7] ^ 0x5A);
    const QByteArray request = rtu("1103006B0003");
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    rec.bytesSent(t0 + 10 * Ms, request.first(4));
    rec.bytesSent(t0 + 11 * Ms, request.sliced(4));
    rec.bytesReceived(t0 + 20 * Ms, rtu("110306AE4156524340"));
    rec.bytesSent(t0 + 40 * Ms, bad);
    rec.bytesReceived(t0 + 50 * Ms, rtu("018302"));
    rec.bytesReceived(t0 + 70 * Ms, rtu("0109AABB"));
    rec.outputLines(t0 + 90 * Ms, true, false);
    rec.portLost(t0 + 100 * Ms, QStringLiteral("unplugged"));
    rec.flush();
}

void tst_RowFilter::criteria_data()
{
    QTest::addColumn<RowCriteria>("criteria");
    QTest::addColumn<QList<qint64>>("rows");
    QTest::addColumn<qint64>("problems");

    RowCriteria all;
    QTest::newRow("all") << all << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7} << qint64(3);
    RowCriteria received;
    received.sent = received.otherEvents = false;
    QTest::newRow("received") << received << QList<qint64>{2, 4, 5} << qint64(3);
    RowCriteria sent;
    sent.received = sent.otherEvents = false;
    QTest::newRow("sent") << sent << QList<qint64>{1, 3} << qint64(3);
    RowCriteria events;
    events.received = events.sent = false;
    QTest::newRow("other events") << events << QList<qint64>{0, 6, 7} << qint64(3);
    // Framing finds the bad CRC; the port lost is a problem too; the
    // illegal function needs the decode. Problems are counted over every
    // row whatever is shown, so the count changes only with the decoder.
    RowCriteria framingProblems;
    framingProblems.problemsOnly = true;
    framingProblems.decodeAs = DecodeAs::None;
    QTest::newRow("problems by framing") << framingProblems << QList<qint64>{3, 7} << qint64(2);
    RowCriteria problems;
    problems.problemsOnly = true;
    QTest::newRow("problems decoded") << problems << QList<qint64>{3, 5, 7} << qint64(3);
    RowCriteria sentProblems = problems;
    sentProblems.received = sentProblems.otherEvents = false;
    QTest::newRow("sent problems") << sentProblems << QList<qint64>{3} << qint64(3);
    RowCriteria unit;
    unit.decodeText = QStringLiteral("UNIT 17");
    QTest::newRow("decode text, either case") << unit << QList<qint64>{1, 2} << qint64(3);
    // A field's value: the response names register 108 (0x5652).
    RowCriteria field;
    field.decodeText = QStringLiteral("0x5652");
    QTest::newRow("decode field value") << field << QList<qint64>{2} << qint64(3);
    RowCriteria none = unit;
    none.decodeAs = DecodeAs::None;
    QTest::newRow("no decode, no text") << none << QList<qint64>{} << qint64(2);
    RowCriteria pattern;
    pattern.pattern = BytePatterns::ParseHexPattern(u"?? 83 02").pattern;
    QTest::newRow("byte pattern") << pattern << QList<qint64>{4} << qint64(3);
    // Across the read the request came in: 03 00 | 6B.
    RowCriteria split;
    split.pattern = BytePatterns::ParseHexPattern(u"03 00 6B 00").pattern;
    QTest::newRow("byte pattern across reads") << split << QList<qint64>{1} << qint64(3);
    RowCriteria both = pattern;
    both.decodeText = QStringLiteral("exception");
    both.problemsOnly = true;
    QTest::newRow("pattern, text and problems") << both << QList<qint64>{} << qint64(3);
}

void tst_RowFilter::criteria()
{
    QFETCH(RowCriteria, criteria);
    QFETCH(QList<qint64>, rows);
    QFETCH(qint64, problems);

    SessionRecord rec(m_dir.path());
    record(rec);
    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    FramedRows framed;
    framed.reset(&rec, settings, rec.mode());
    framed.update();
    QCOMPARE(framed.rowCount(), 8);

    RowFilter filter;
    filter.reset(&framed, criteria);
    int steps = 0;
    while (filter.update(3))
        ++steps;
    QCOMPARE(steps, 2);
    QCOMPARE(filter.testedCount(), 8);
    QCOMPARE(shown(filter), rows);
    QCOMPARE(filter.problemCount(), problems);
    for (qint64 r = 0; r < 8; ++r)
        QCOMPARE(filter.shownIndexOf(r), qint64(rows.indexOf(r)));
    QCOMPARE(filter.shownIndexOf(8), -1);
}

// Rows that come after the filter began are tested as they come, and the
// ones shown stay in row order.
void tst_RowFilter::growsWithTheRows()
{
    SessionRecord rec(m_dir.path());
    const qint64 t0 = rec.startMonotonic();
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    rec.flush();
    FramingSettings settings;
    settings.kind = FramingSettings::ModbusRtu;
    FramedRows framed;
    framed.reset(&rec, settings, rec.mode());
    framed.update();

    RowCriteria criteria;
    // Not inside a longer number: units 10 to 19 are not unit 1.
    criteria.decodeText = QStringLiteral("Unit 1");
    RowFilter filter;
    filter.reset(&framed, criteria);
    QVERIFY(!filter.update(100));
    QCOMPARE(filter.shownCount(), 0);

    QList<qint64> expected;
    qint64 t = t0;
    for (int k = 1; k <= 20; ++k) {
        // Requests to units 1..20, each answered.
        rec.bytesSent(t += 20 * Ms, rtu(QByteArray::number(k, 16).rightJustified(2, '0') + "0300000001"));
        rec.bytesReceived(t += 20 * Ms, rtu(QByteArray::number(k, 16).rightJustified(2, '0') + "03020007"));
        rec.flush();
        framed.update();
        while (filter.update(1)) {
        }
        if (k == 1)
            expected << framed.rowCount() - 2 << framed.rowCount() - 1;
        QCOMPARE(filter.testedCount(), framed.rowCount());
    }
    QCOMPARE(shown(filter), expected);
    QCOMPARE(filter.shownIndexOf(expected.last()), 1);
}

QTEST_GUILESS_MAIN(tst_RowFilter)
#include "tst_rowfilter.moc"
