// The streaming evaluation of every kind of trigger condition against a
// computation over the whole of what was fed (a naive pattern search over
// the concatenation, QRegularExpression over the whole text, the frames as
// they were made), with the bytes cut into random chunks (fixed seeds) and
// the watch updated at random moments, so that matches span chunk and
// update boundaries.

#include "framing.h"
#include "sessionrecord.h"
#include "triggercondition.h"
#include "triggerwatch.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What was fed, one entry per step: bytes of a direction, or a line change.
struct Step
{
    enum Kind { Rx, Tx, Lines } kind = Rx;
    QByteArray bytes;
    quint8 lines = 0; // CTS DSR CD RI bits for Lines
    qint64 gapNs = 0; // silence before it
};

// Where the watch should say a hit is: its `at` and the event that completes it.
using Hits = QList<std::pair<qint64, qint64>>;

struct Fed
{
    // Per direction: the event holding each stream byte.
    QList<qint64> eventOf[2];
    QByteArray stream[2];
    QList<qint64> lineEvents;  // event of each Lines step
    QList<quint8> lineStates;  // its bits
    QList<qint64> lastEventOf; // per Rx step: the event holding its last byte
};

// Feeds `steps` to `record`, each direction's bytes in random chunks of 1
// to 13 bytes, and the watch after a random number of events.
Fed feed(SessionRecord &record, TriggerWatch &watch, const QList<Step> &steps, quint32 seed, Hits *got)
{
    QRandomGenerator random(seed);
    Fed fed;
    qint64 t = 1'000'000'000;
    const auto collect = [got](const TriggerHit &h) { got->append({h.at, h.event}); };
    record.portOpened(t, QStringLiteral("/dev/test"), QStringLiteral("115200,N,8,1"), 0, false);
    int sinceUpdate = 0;
    for (const Step &s : steps) {
        t += s.gapNs;
        if (s.kind == Step::Lines) {
            fed.lineEvents.append(record.eventCount());
            fed.lineStates.append(s.lines);
            record.inputLines(t, s.lines & RecordEvent::Cts, s.lines & RecordEvent::Dsr, s.lines & RecordEvent::Cd,
                              s.lines & RecordEvent::Ri);
        } else {
            const int d = s.kind == Step::Tx ? 1 : 0;
            for (qsizetype i = 0; i < s.bytes.size();) {
                const qsizetype n = qMin<qsizetype>(1 + random.bounded(13), s.bytes.size() - i);
                const qint64 event = record.eventCount();
                for (qsizetype k = 0; k < n; ++k)
                    fed.eventOf[d].append(event);
                fed.stream[d] += s.bytes.mid(i, n);
                if (d == 0)
                    record.bytesReceived(t, s.bytes.mid(i, n));
                else
                    record.bytesSent(t, s.bytes.mid(i, n));
                i += n;
                t += 10'000; // within a frame: far less than a character's silence
                if (++sinceUpdate >= 1 + int(random.bounded(5))) {
                    record.flush();
                    watch.update(collect);
                    sinceUpdate = 0;
                }
            }
            if (d == 0)
                fed.lastEventOf.append(fed.eventOf[0].constLast());
        }
    }
    record.flush();
    watch.update(collect);
    watch.settle(t + 1'000'000'000, collect);
    return fed;
}

// Every start of `pattern` (hex pairs, "??" any byte) in `bytes`, naively.
QList<qint64> naiveFind(const QByteArray &bytes, const QString &pattern)
{
    QList<int> want; // -1: any byte
    for (const QString &word : pattern.split(u' ', Qt::SkipEmptyParts))
        want.append(word == QLatin1String("??") ? -1 : word.toInt(nullptr, 16));
    QList<qint64> starts;
    for (qsizetype i = 0; i + want.size() <= bytes.size(); ++i) {
        bool all = true;
        for (qsizetype k = 0; k < want.size() && all; ++k)
            all = want[k] < 0 || quint8(bytes[i + k]) == want[k];
        if (all)
            starts.append(i);
    }
    return starts;
}

QByteArray noise(QRandomGenerator &random, int size, const QByteArray &alphabet)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b += alphabet[random.bounded(int(alphabet.size()))];
    return b;
}

QByteArray modbusFrame(quint8 unit, quint8 function, quint16 address, quint16 value, bool badCrc)
{
    // As a server answers: a write of one register echoed, a read of one
    // register with its byte count.
    QByteArray pdu;
    pdu += char(unit);
    pdu += char(function);
    if (function == 3)
        pdu += char(2);
    else {
        pdu += char(address >> 8);
        pdu += char(address & 0xFF);
    }
    pdu += char(value >> 8);
    pdu += char(value & 0xFF);
    QByteArray frame = FrameEncoding::modbusRtu(pdu);
    if (badCrc)
        frame[frame.size() - 1] = char(frame.back() ^ 0x5A);
    return frame;
}

} // namespace

class tst_TriggerWatch : public QObject
{
    Q_OBJECT

private slots:
    void conditions_data();
    void conditions();
    void parseErrors_data();
    void parseErrors();
};

void tst_TriggerWatch::conditions_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("expected"); // how the expected hits are computed

    QRandomGenerator random(20261214);
    const QByteArray hexish = QByteArray::fromHex("0103aa00ff0605");
    // Bytes and text: long runs of both directions, patterns that recur.
    QList<Step> data;
    for (int i = 0; i < 40; ++i) {
        data.append({Step::Rx, noise(random, 20 + random.bounded(60), hexish), 0, 2'000'000});
        data.append({Step::Tx, noise(random, 5 + random.bounded(20), hexish), 0, 2'000'000});
    }
    QTest::newRow("bytes with wildcards, received") << "bytes:01 03 ?? ??" << QString() << data << "pattern rx";
    QTest::newRow("bytes that overlap themselves") << "bytes:AA AA" << QString() << data << "pattern rx";
    QTest::newRow("bytes, sent only") << "tx bytes:01 ?? 06" << QString() << data << "pattern tx";
    QTest::newRow("bytes, the third hit") << "bytes:01 03 ?? ?? x3" << QString() << data << "pattern rx";

    QList<Step> text;
    const QByteArray letters("ERR0123456789 \r\nOKerr");
    const QByteArray tokens[] = {"ERR12", "ERR7\n", "\nOK", "err42", "ERR", "\n"};
    for (int i = 0; i < 60; ++i)
        text.append(
            {Step::Rx, noise(random, 10 + random.bounded(50), letters) + tokens[random.bounded(6)], 0, 1'000'000});
    QTest::newRow("text, growing match") << "text:/ERR\\d+/" << QString() << text << "regex rx";
    QTest::newRow("text, ignoring case") << "text:/err[0-9]{2}/i" << QString() << text << "regex rx";
    QTest::newRow("text, line ends and look-behind") << "text:/(?<=\\n)OK/" << QString() << text << "regex rx";
    QTest::newRow("count of bytes") << "count:777 bytes" << QString() << text << "count rx";

    QList<Step> lines;
    for (int i = 0; i < 80; ++i) {
        lines.append({Step::Lines, QByteArray(), quint8(random.bounded(64) & 0x27), 1'000'000});
        if (i % 7 == 0)
            lines.append({Step::Rx, QByteArray("x"), 0, 1'000'000});
    }
    QTest::newRow("CTS changes either way") << "line:CTS" << QString() << lines << "line 1 -1";
    QTest::newRow("DSR goes off") << "line:DSR off" << QString() << lines << "line 4 0";
    QTest::newRow("RI comes on, the fifth time") << "line:RI on x5" << QString() << lines << "line 32 1";

    // Modbus RTU frames received, silences between them; every fifth with
    // a bad CRC, every third a write of one register (function 6).
    QList<Step> frames;
    for (int i = 0; i < 50; ++i) {
        const quint8 function = i % 3 == 0 ? 6 : 3;
        frames.append(
            {Step::Rx, modbusFrame(1 + i % 4, function, quint16(i), quint16(i * 7), i % 5 == 2), 0, 5'000'000});
    }
    QTest::newRow("a frame with a problem") << "problem"
                                            << "modbus-rtu" << frames << "frames bad";
    QTest::newRow("a decoded field") << "field:modbus.function == 6"
                                     << "modbus-rtu" << frames << "frames fc6";
    QTest::newRow("a decoded field, the fourth hit") << "rx field:modbus.function == 6 && modbus.unit == 1 x4"
                                                     << "modbus-rtu" << frames << "frames fc6u1";
    QTest::newRow("count of frames") << "count:17 frames"
                                     << "modbus-rtu" << frames << "frames 17";
    QTest::newRow("frames of the other direction") << "tx problem"
                                                   << "modbus-rtu" << frames << "frames none";
}

void tst_TriggerWatch::conditions()
{
    QFETCH(QString, expression);
    QFETCH(QString, framing);
    QFETCH(QList<Step>, steps);
    QFETCH(QString, expected);

    const TriggerConditionParse parsed = TriggerConditions::parse(expression, DecoderRegistry::instance().fields());
    QVERIFY2(parsed.ok(), qPrintable(parsed.message()));
    TriggerFraming f;
    if (!framing.isEmpty()) {
        f.framing = *FramingSettings::parse(framing);
        f.decodeAs = *DecodeAs::fromKey(QStringLiteral("modbus-rtu"));
    }

    for (quint32 seed : {1u, 2u, 3u}) {
        QTemporaryDir dir;
        SessionRecord record(dir.path());
        QVERIFY(record.isValid());
        TriggerWatch watch(parsed.condition, f);
        watch.reset(&record);
        Hits got;
        const Fed fed = feed(record, watch, steps, seed, &got);

        Hits want;
        const QStringList how = expected.split(u' ');
        if (how[0] == QLatin1String("pattern") || how[0] == QLatin1String("regex")) {
            const int d = how[1] == QLatin1String("tx") ? 1 : 0;
            if (how[0] == QLatin1String("pattern")) {
                const QString hex = expression.mid(expression.indexOf(u':') + 1).remove(QRegularExpression(" x\\d+$"));
                const qsizetype size = hex.split(u' ', Qt::SkipEmptyParts).size();
                for (qint64 s : naiveFind(fed.stream[d], hex))
                    want.append({s, fed.eventOf[d][s + size - 1]});
            } else {
                const qsizetype open = expression.indexOf(u'/');
                const qsizetype close = expression.lastIndexOf(u'/');
                QRegularExpression re(expression.mid(open + 1, close - open - 1));
                if (expression.endsWith(u'i'))
                    re.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
                auto it = re.globalMatch(QString::fromLatin1(fed.stream[d]));
                while (it.hasNext()) {
                    const QRegularExpressionMatch m = it.next();
                    want.append({m.capturedStart(), fed.eventOf[d][qMax(m.capturedStart(), m.capturedEnd() - 1)]});
                }
            }
        } else if (how[0] == QLatin1String("count")) {
            want.append({776, fed.eventOf[0][776]});
        } else if (how[0] == QLatin1String("line")) {
            const quint8 bit = quint8(how[1].toInt());
            const int state = how[2].toInt();
            quint8 before = 0; // the lines at the port's opening
            for (qsizetype i = 0; i < fed.lineEvents.size(); ++i) {
                const quint8 now = fed.lineStates[i];
                if (((now ^ before) & bit) && (state < 0 || state == ((now & bit) ? 1 : 0)))
                    want.append({fed.lineEvents[i], fed.lineEvents[i]});
                before = now;
            }
        } else {
            for (qsizetype i = 0; i < fed.lastEventOf.size(); ++i) {
                const bool take = how[1] == QLatin1String("bad") ? i % 5 == 2
                                  // A bad check leaves the fields read.
                                  : how[1] == QLatin1String("fc6")   ? i % 3 == 0
                                  : how[1] == QLatin1String("fc6u1") ? i % 3 == 0 && i % 4 == 0
                                  : how[1] == QLatin1String("17")    ? i == 16
                                                                     : false;
                if (take)
                    want.append({-1, fed.lastEventOf[i]});
            }
            // Rows are numbered by the framing: only the events are compared.
            for (auto &h : got)
                h.first = -1;
        }
        QVERIFY2(!want.isEmpty() || how[1] == QLatin1String("none"), "the data must hold hits");
        if (how[0] != QLatin1String("count") && !(how[0] == QLatin1String("frames") && how[1] == QLatin1String("17")))
            QCOMPARE(got, want);
        else
            QCOMPARE(got.size(), 1);
        const qint64 nth = parsed.condition.nth;
        if (want.size() >= nth) {
            QVERIFY(watch.fired());
            QCOMPARE(watch.fired()->event, want[nth - 1].second);
            QCOMPARE(watch.fired()->time, record.event(want[nth - 1].second).time);
            if (how[0] == QLatin1String("count") || how[1] == QLatin1String("17"))
                QCOMPARE(got.constFirst().second, want.constFirst().second);
        } else {
            QVERIFY(!watch.fired());
        }
    }
}

void tst_TriggerWatch::parseErrors_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("column");

    QTest::newRow("empty") << "   " << 4;
    QTest::newRow("unknown kind") << "rx bogus:1" << 4;
    QTest::newRow("bad hex, at its character") << "bytes:01 0G" << 11;
    QTest::newRow("regex without slashes") << "text:ERR" << 6;
    QTest::newRow("bad regex, at the error") << "text:/ab(c/" << 11;
    QTest::newRow("unknown field") << "field:modbus.unti == 1" << 7;
    QTest::newRow("no such line") << "line:XYZ" << 6;
    QTest::newRow("line state") << "line:CTS maybe" << 10;
    QTest::newRow("count unit") << "count:5 widgets" << 9;
    QTest::newRow("hit zero") << "problem x0" << 10;
}

void tst_TriggerWatch::parseErrors()
{
    QFETCH(QString, expression);
    QFETCH(int, column);
    const TriggerConditionParse p = TriggerConditions::parse(expression, DecoderRegistry::instance().fields());
    QVERIFY(!p.ok());
    QCOMPARE(p.column, column);
}

QTEST_GUILESS_MAIN(tst_TriggerWatch)
#include "tst_triggerwatch.moc"
