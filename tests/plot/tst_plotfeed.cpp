#include "checks.h"
#include "plotfeed.h"
#include "sessionrecord.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

// Series read from a real session record: Modbus registers by address,
// unit and function, read as int16 and scaled; values named in text lines
// and columns of numbers.
class tst_PlotFeed : public QObject
{
    Q_OBJECT

private slots:
    void modbusRegister_data();
    void modbusRegister();
    void textLines();
    void keptAsText();
};

namespace {

constexpr qint64 Ms = 1000000;

QByteArray rtu(QByteArray pdu)
{
    const quint16 crc = crc16Modbus(pdu);
    pdu.append(char(crc & 0xFF));
    pdu.append(char(crc >> 8));
    return pdu;
}

struct Expected
{
    qint64 x;
    double y;
};

} // namespace

void tst_PlotFeed::modbusRegister_data()
{
    QTest::addColumn<int>("signedBits");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("offset");
    QTest::newRow("as decoded") << 0 << 1.0 << 0.0;
    QTest::newRow("int16, tenths") << 16 << 0.1 << 0.0;
    QTest::newRow("int16, scaled and offset") << 16 << 0.5 << -20.0;
}

// Reads of holding registers from units 5 and 7 (and input registers of
// unit 5) starting at addresses around 100; the series is register 100 of
// unit 5's holding registers. What it should hold is worked out here from
// the bytes each response carries and the request before it.
void tst_PlotFeed::modbusRegister()
{
    QFETCH(int, signedBits);
    QFETCH(double, scale);
    QFETCH(double, offset);
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    const qint64 t0 = rec.startMonotonic();
    const QString mode = QStringLiteral("19200,N,8,1");
    rec.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    QRandomGenerator rng(4242);
    QList<Expected> expected;
    qint64 t = t0;
    FramingSettings framing;
    framing.kind = FramingSettings::ModbusRtu;
    PlotFeed feed;
    feed.setSource(&rec, framing, DecodeAs::Auto, mode);
    SeriesChoice choice;
    choice.key = QStringLiteral("modbus.register");
    choice.fieldName = QStringLiteral("Register 100");
    choice.conditions = {{QStringLiteral("modbus.unit"), 5}, {QStringLiteral("modbus.function"), 3}};
    choice.signedBits = signedBits;
    choice.scale = scale;
    choice.offset = offset;
    feed.setSeries({choice});
    for (int k = 0; k < 400; ++k) {
        // The record grows while the feed reads it, as a live one does: in
        // small slices, as the window reads it.
        if (k % 150 == 149) {
            rec.flush();
            while (feed.step(7, 3)) {
            }
        }
        const int unit = rng.bounded(3) == 0 ? 7 : 5;
        const int function = rng.bounded(4) == 0 ? 4 : 3;
        const int address = 95 + rng.bounded(8);
        const int quantity = 1 + rng.bounded(8);
        QByteArray request;
        for (int b : {unit, function, address >> 8, address & 0xFF, 0, quantity})
            request.append(char(b));
        QByteArray response;
        for (int b : {unit, function, 2 * quantity})
            response.append(char(b));
        QList<quint16> values;
        for (int i = 0; i < quantity; ++i) {
            // Negative as int16 about half the time.
            const quint16 v = quint16(rng.bounded(65536));
            values << v;
            response.append(char(v >> 8));
            response.append(char(v & 0xFF));
        }
        t += 20 * Ms;
        rec.bytesSent(t, rtu(request));
        t += 20 * Ms;
        rec.bytesReceived(t, rtu(response));
        if (unit == 5 && function == 3 && address <= 100 && 100 < address + quantity) {
            const quint16 raw = values[100 - address];
            const double number = signedBits == 16 ? double(qint16(raw)) : double(raw);
            expected.append({t - t0, number * scale + offset});
        }
    }
    rec.flush();
    QVERIFY(expected.size() > 50);
    while (feed.step(7, 3)) {
    }
    const SeriesPoints &points = feed.points(0);
    QCOMPARE(points.size(), expected.size());
    for (qint64 i = 0; i < points.size(); ++i) {
        QCOMPARE(points.at(i).x, expected[i].x);
        QCOMPARE(points.at(i).y, expected[i].y);
        // Each point names the response it came from.
        QCOMPARE(rec.event(feed.eventOfRow(points.at(i).row)).time - t0, expected[i].x);
    }
}

// Lines as boards print them, split across reads at random places.
void tst_PlotFeed::textLines()
{
    const QByteArray text = "temp:21.5 hum:40\n"
                            "a=1,b=2\n"
                            "1.0,2.5,3\n"
                            "boot ok, version 2\n"
                            "temp: -3 hum=41%\n"
                            "12:30:00 temp=22.25 flag\n"
                            "4;5.5;-6e2\r\n"
                            "7,x,9\n";
    QTemporaryDir dir;
    SessionRecord rec(dir.path());
    const qint64 t0 = rec.startMonotonic();
    QRandomGenerator rng(99);
    QList<qint64> readAt(text.size()); // when each byte came
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = std::min<qsizetype>(text.size() - at, rng.bounded(1, 9));
        rec.bytesReceived(t0 + (at + 1) * Ms, text.mid(at, n));
        for (qsizetype i = at; i < at + n; ++i)
            readAt[i] = (at + 1) * Ms;
        at += n;
    }
    rec.flush();

    FramingSettings framing;
    framing.kind = FramingSettings::Line;
    PlotFeed feed;
    feed.setSource(&rec, framing, DecodeAs::Auto, QStringLiteral("9600,N,8,1"));
    auto named = [](const char *name) {
        SeriesChoice s;
        s.kind = SeriesChoice::TextName;
        s.textName = QLatin1String(name);
        return s;
    };
    auto column = [](int c) {
        SeriesChoice s;
        s.kind = SeriesChoice::TextColumn;
        s.column = c;
        return s;
    };
    feed.setSeries({named("temp"), named("hum"), named("b"), column(0), column(2), named("version")});
    feed.finish();
    const QList<QList<double>> expected{
        {21.5, -3, 22.25}, {40, 41}, {2}, {1.0, 4}, {3, -600}, {},
    };
    for (int s = 0; s < expected.size(); ++s) {
        QList<double> got;
        for (qint64 i = 0; i < feed.points(s).size(); ++i)
            got << feed.points(s).at(i).y;
        QCOMPARE(got, expected[s]);
    }
    // A point's time is when its line's first byte came.
    QCOMPARE(feed.points(0).at(1).x, readAt[text.indexOf("temp: -3")]);
    QCOMPARE(feed.points(4).at(1).x, readAt[text.indexOf("4;5.5")]);
}

// The settings keep the series as text, several joined by " | ".
void tst_PlotFeed::keptAsText()
{
    SeriesChoice field;
    field.key = QStringLiteral("modbus.register");
    field.fieldName = QStringLiteral("Register 1 & 2 | x=%20");
    field.conditions = {{QStringLiteral("modbus.unit"), 5}, {QStringLiteral("modbus.function"), 0.25}};
    field.signedBits = 16;
    field.scale = 0.1;
    field.offset = -3;
    SeriesChoice named;
    named.kind = SeriesChoice::TextName;
    named.textName = QStringLiteral("t|emp=");
    SeriesChoice column;
    column.kind = SeriesChoice::TextColumn;
    column.column = 4;
    column.scale = 1e-9;
    for (const SeriesChoice &s : {field, named, column}) {
        const QString text = s.toText();
        QVERIFY2(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('|')), qPrintable(text));
        QCOMPARE(SeriesChoice::fromText(text), std::optional<SeriesChoice>(s));
    }
    for (const char *bad : {"kind=curve&key=x", "kind=field", "kind=field&key=a&signed=12", "kind=name&scale=x&text=a"})
        QVERIFY2(!SeriesChoice::fromText(QString::fromLatin1(bad)), bad);
}

QTEST_GUILESS_MAIN(tst_PlotFeed)
#include "tst_plotfeed.moc"
