/*
 * Checks the conversation statistics four ways: against tshark's Modbus response times, against a
 * Python writer's own counts, between incremental and all-at-once runs, and against a decoder
 * registered at run time. It also checks the command line's handling of bad and good arguments.
 * Each in-process check builds the same pipeline: a SessionRecord or CaptureSource is flushed or
 * indexed, then a FramedRows is reset with a framing and updated, then a ConversationStats is
 * reset on those rows and updated, and only then are its pairs and counts read. The file's helpers
 * add Modbus RTU or ASCII checks, run a child process, and turn tshark's text into per-frame
 * response times.
 */
#include "capturesource.h"
#include "checks.h"
#include "conversationstats.h"
#include "framedrows.h"
#include "pcapngfile.h"
#include "sessionrecord.h"
#include "sessionwriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Looked up on PATH before use, so any test that needs it skips instead of failing when it is
// absent.
const QString Python = QStringLiteral("python3");
// Every time in this file is in nanoseconds, so Ms converts from milliseconds: 10 * Ms is
// 10,000,000 ns.
constexpr qint64 Ms = 1'000'000;
// One second. The first test passes "--timeout 1000" (milliseconds) to the command line, so that
// value must stay equal to this one for both runs to judge requests unanswered alike.
constexpr qint64 TimeoutNs = 1000 * Ms;

// Appends crc16Modbus low byte first, the order RTU frames carry it in; a 6-byte PDU comes back as
// 8 bytes.
QByteArray withCrc(const QByteArray &bytes)
{
    QByteArray frame = bytes;
    const quint16 crc = crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Outcome of a child process. status stays -1 on a timeout or a crash, so a test expecting 0 or 2
// fails rather than passing on silence.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 120 s. On a timeout it kills the child and waits again so the process is reaped, and
// returns an empty Run.
Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120'000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode means something only after a normal exit, so a crash maps to -1 as well.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The result of parse is dereferenced without a check, so this literal has to be one that parses.
// The same string is given to the command line in the first test.
FramingSettings rtuFraming()
{
    return *FramingSettings::parse(QStringLiteral("modbus-rtu:9600,N,8,1"));
}

// Shared options: Modbus RTU decoding and the one-second timeout after which a request counts as
// unanswered.
ConversationStats::Options modbusOptions()
{
    ConversationStats::Options o;
    o.decodeAs = *DecodeAs::fromKey(QStringLiteral("modbus-rtu"));
    o.timeoutNs = TimeoutNs;
    return o;
}

// tshark's response times by the response's frame number, with the request's.
struct TsharkPair
{
    int request = 0;
    qint64 ns = 0;
};
// Asks tshark to decode the rtacser payload as Modbus RTU and keeps only frames that have a
// response time. Each output line carries three tab-separated fields: frame number, response time
// in seconds, and request frame number.
QHash<int, TsharkPair> tsharkResponseTimes(const QString &path)
{
    QHash<int, TsharkPair> out;
    const QStringList lines = tshark(
        {QStringLiteral("-r"), path, QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"), QStringLiteral("-T"),
         QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.number"), QStringLiteral("-e"),
         QStringLiteral("modbus.response_time"), QStringLiteral("-e"), QStringLiteral("modbus.request_frame"),
         QStringLiteral("-Y"), QStringLiteral("modbus.response_time")});
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() != 3)
            return {{-1, TsharkPair{0, 0}}}; // tshark's complaint: no frame has number -1
        // Seconds with nine decimals: read as integers, not through a double.
        const QStringList parts = f[1].split(QLatin1Char('.'));
        // Worked example: "0.023456789" gives 0 * 1e9 + 23456789. "0.0234" is padded to
        // "023400000", giving 23,400,000 ns. With no dot, parts.value(1) is empty and pads to
        // zero.
        const qint64 ns
            = parts[0].toLongLong() * 1'000'000'000 + parts.value(1).leftJustified(9, QLatin1Char('0')).toLongLong();
        // Keyed by the response's frame number; a second line for the same frame would replace the
        // first.
        out.insert(f[0].toInt(), TsharkPair{f[2].toInt(), ns});
    }
    return out;
}

} // namespace

class tst_Stats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agreesWithTsharkAndAnIndependentCount();
    void tsharkTimesOfThisProgramsCapture();
    void slicesOfAGrowingRecordGiveTheWhole();
    void countedAndPairedByEitherModbus_data();
    void countedAndPairedByEitherModbus();
    void aDecoderCountedByItsFieldTree();
    void commandLineRefuses_data();
    void commandLineRefuses();

private:
    // One directory for the whole test object, checked once in initTestCase. It holds the first
    // test's capture and supplies the nonexistent and folder paths for the command-line rows.
    QTemporaryDir m_dir;
};

void tst_Stats::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// A conversation written by a writer of the test's own (Python): tshark's
// response time of every request and response it pairs is ours, and the
// command line's counts are the writer's own count of what it wrote.
void tst_Stats::agreesWithTsharkAndAnIndependentCount()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(Python).isEmpty())
        QSKIP("tshark or python3 is not installed (scripts/setup.sh installs them)");
    const QString path = m_dir.filePath(QStringLiteral("conversation.pcapng"));
    // The script writes a capture to path and prints its own tallies as one JSON object; the
    // timeout is passed in so it judges lateness as the program does.
    const Run written = run(Python, {QStringLiteral(PORTLARK_STATS_SCRIPT), path, QStringLiteral("7"),
                                     QStringLiteral("400"), QString::number(TimeoutNs)});
    QVERIFY2(written.status == 0, written.err.constData());
    const QJsonObject theirs = QJsonDocument::fromJson(written.out).object();
    // Each category must be nonzero in the generated data; otherwise the equality checks below
    // could pass on zeros alone.
    QVERIFY(theirs.value(QStringLiteral("unanswered")).toInt() > 0);
    QVERIFY(theirs.value(QStringLiteral("exceptions")).toInt() > 0);
    QVERIFY(theirs.value(QStringLiteral("failed")).toInt() > 0);
    QVERIFY(theirs.value(QStringLiteral("unmatchedResponses")).toInt() > 0);

    // The real program's counts.
    const Run counted
        = run(QStringLiteral(PORTLARK_BINARY),
              {QStringLiteral("--stats"), path, QStringLiteral("--framing"), QStringLiteral("modbus-rtu:9600,N,8,1"),
               QStringLiteral("--decode"), QStringLiteral("modbus-rtu"), QStringLiteral("--timeout"),
               QStringLiteral("1000"), QStringLiteral("--format"), QStringLiteral("json")});
    QVERIFY2(counted.status == 0, counted.err.constData());
    const QJsonObject ours = QJsonDocument::fromJson(counted.out).object();
    QCOMPARE(ours.value(QStringLiteral("sent")).toObject().value(QStringLiteral("frames")).toInt(),
             theirs.value(QStringLiteral("sent")).toInt());
    QCOMPARE(ours.value(QStringLiteral("received")).toObject().value(QStringLiteral("frames")).toInt(),
             theirs.value(QStringLiteral("received")).toInt());
    // Compared key by key, with the key as the failure message so a mismatch names its counter.
    for (const char *key : {"failed", "requests", "responses", "exceptions", "unanswered", "unmatchedResponses"})
        QVERIFY2(ours.value(QLatin1String(key)).toInt() == theirs.value(QLatin1String(key)).toInt(), key);
    // The writer's single "failed" count is checked against both our "failed" (in the loop above)
    // and our "checkFailed".
    QCOMPARE(ours.value(QStringLiteral("checkFailed")).toInt(), theirs.value(QStringLiteral("failed")).toInt());
    const QJsonObject by = ours.value(QStringLiteral("by")).toObject();
    // Our breakdown is an array of {value, frames}. It is rebuilt as an object keyed by the
    // decimal value, e.g. {"7": 12}, so it compares directly with the writer's units and functions
    // objects.
    for (const auto &[field, theirsKey] :
         {std::pair{"modbus.unit", "units"}, std::pair{"modbus.function", "functions"}}) {
        QJsonObject ourCounts;
        for (const QJsonValue v : by.value(QLatin1String(field)).toArray())
            ourCounts.insert(QString::number(v[QStringLiteral("value")].toInt()), v[QStringLiteral("frames")].toInt());
        QCOMPARE(ourCounts, theirs.value(QLatin1String(theirsKey)).toObject());
    }

    // Every pair tshark makes is ours, with the same time to 1 µs. Each
    // packet is an event, so frame number = first event + 1.
    const QHash<int, TsharkPair> tsharkPairs = tsharkResponseTimes(path);
    // The sentinel means tshark's output had the wrong shape, and no comparison below would mean
    // anything.
    QVERIFY(!tsharkPairs.contains(-1));
    // Same statistics computed in process from the capture file. The order matters: the source is
    // indexed before the rows read it, and the rows are updated before the stats read them.
    CaptureSource source(m_dir.path());
    QVERIFY(source.open(path));
    source.indexAll();
    FramedRows rows(m_dir.path());
    rows.reset(&source, rtuFraming(), QString());
    rows.update();
    ConversationStats stats;
    stats.reset(&rows, modbusOptions());
    stats.update();
    QHash<int, ConversationStats::Pair> ourPairs; // by the response's frame number
    for (const ConversationStats::Pair &p : stats.pairs())
        ourPairs.insert(int(rows.row(p.responseRow).firstEvent) + 1, p);
    QSet<int> sentFrames;
    QSet<int> lateFrames;
    // Frame numbers of everything we sent, since tshark may take a sent frame for a response.
    for (qint64 i = 0; i < rows.rowCount(); ++i) {
        if (rows.row(i).kind == RecordEvent::Sent)
            sentFrames.insert(int(rows.row(i).firstEvent) + 1);
    }
    // Responses we left unpaired, such as ones arriving after their request timed out; tshark
    // still pairs them.
    for (const qint64 i : stats.rowsOf(StatsSelection{StatsSelection::Unmatched, 0, {}}))
        lateFrames.insert(int(rows.row(i).firstEvent) + 1);
    int compared = 0;
    for (auto it = tsharkPairs.cbegin(); it != tsharkPairs.cend(); ++it) {
        const auto ours = ourPairs.constFind(it.key());
        if (ours == ourPairs.cend()) {
            // tshark takes a read whose request and response have the same
            // length by its bytes (a request here, by its direction), and
            // pairs a response however late.
            QVERIFY2(sentFrames.contains(it.key()) || lateFrames.contains(it.key()),
                     qPrintable(QStringLiteral("frame %1 paired by tshark only").arg(it.key())));
            continue;
        }
        const int ourRequest = int(rows.row(ours->requestRow).firstEvent) + 1;
        // Same response, different request: the check below requires that tshark also treated our
        // request as a response.
        if (ourRequest != it->request) {
            // Our request is one tshark took for a response, so it paired
            // the response with an earlier request.
            QVERIFY2(tsharkPairs.contains(ourRequest),
                     qPrintable(QStringLiteral("frame %1: tshark's request %2, ours %3")
                                    .arg(it.key())
                                    .arg(it->request)
                                    .arg(ourRequest)));
            continue;
        }
        ++compared;
        // Within 1 µs of tshark's time.
        QVERIFY2(qAbs(it->ns - ours->firstToFirstNs) <= 1000,
                 qPrintable(QStringLiteral("frame %1: tshark %2 ns, ours %3 ns")
                                .arg(it.key())
                                .arg(it->ns)
                                .arg(ours->firstToFirstNs)));
        // One packet per frame: its first and last byte came together.
        QCOMPARE(ours->lastToFirstNs, ours->firstToFirstNs);
    }
    // Guards against the loop passing mostly through the two escapes above: more than 150 pairs
    // must actually have been compared.
    QVERIFY2(compared > 150, qPrintable(QString::number(compared)));
}

// A capture this program writes stamps each packet with the time the chunk
// holding its first byte was seen: tshark's response time there is from the
// request's first byte to the response's first byte, the second of our
// measures; the first runs from the request's last byte.
void tst_Stats::tsharkTimesOfThisProgramsCapture()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const QString mode = QStringLiteral("9600,N,8,1");
    // Every event time below is an offset from the record's own start time t0.
    const qint64 t0 = record.startMonotonic();
    record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    struct Exchange
    {
        qint64 at;
        qint64 requestSplitNs; // the request's second chunk after its first
        qint64 responseNs;     // from the request's first chunk to the response's
    };
    // Worked example: the first exchange's response comes 23,456,789 ns after the request's first
    // chunk. The request's second chunk came 1 ms after that first chunk, so lastToFirst is
    // 22,456,789. The second exchange gives 7,000,001 and 5,000,001.
    const QList<Exchange> exchanges{{10 * Ms, 1 * Ms, 23'456'789}, {200 * Ms, 2 * Ms, 7'000'001}};
    for (const Exchange &e : exchanges) {
        const QByteArray request = withCrc(QByteArray::fromHex("010300000002"));
        // QByteArray::fromHex skips invalid characters, so the space has no effect on the bytes.
        const QByteArray response = withCrc(QByteArray::fromHex("0103040001 0002"));
        // Each message arrives in two chunks a millisecond or two apart. Framing must still treat
        // each message as a single frame, or the pair counts checked below would not equal two.
        record.bytesSent(t0 + e.at, request.first(3));
        record.bytesSent(t0 + e.at + e.requestSplitNs, request.sliced(3));
        record.bytesReceived(t0 + e.at + e.responseNs, response.first(4));
        record.bytesReceived(t0 + e.at + e.responseNs + Ms, response.sliced(4));
    }
    // Events must be flushed before the writer or the rows can read them.
    record.flush();

    SessionWriter::Options o;
    o.format = SessionFormat::Pcapng;
    o.gapNs = idleGapNs(mode);
    const QString path = dir.filePath(QStringLiteral("modbus.pcapng"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    SessionWriter w(record, &file, o);
    // The && chain stops at the first failing stage, and the check fails with it.
    QVERIFY(w.begin() && w.write(record.eventCount()) && w.finish());
    file.close();
    const QHash<int, TsharkPair> tsharkPairs = tsharkResponseTimes(path);
    // tshark must find exactly one pair per exchange.
    QCOMPARE(tsharkPairs.size(), exchanges.size());

    FramedRows rows;
    rows.reset(&record, rtuFraming(), mode);
    rows.update();
    ConversationStats stats;
    stats.reset(&rows, modbusOptions());
    stats.update();
    QCOMPARE(qsizetype(stats.pairs().size()), exchanges.size());
    QList<qint64> tsharkTimes;
    for (const TsharkPair &p : tsharkPairs)
        tsharkTimes << p.ns;
    // QHash order is arbitrary. Sorting descending lines tshark's times up with the exchanges,
    // since the first exchange (about 23.5 ms) is longer than the second (7 ms).
    std::sort(tsharkTimes.begin(), tsharkTimes.end(), std::greater<>());
    for (int k = 0; k < exchanges.size(); ++k) {
        const ConversationStats::Pair &p = stats.pairs()[size_t(k)];
        // firstToFirst runs from the request's first byte to the response's first byte;
        // lastToFirst starts at the request's last chunk instead.
        QCOMPARE(p.firstToFirstNs, exchanges[k].responseNs);
        QCOMPARE(p.lastToFirstNs, exchanges[k].responseNs - exchanges[k].requestSplitNs);
        QVERIFY(qAbs(tsharkTimes[k] - p.firstToFirstNs) <= 1000);
    }
}

// Statistics taken in slices while the record grows, chunked at random,
// are those of the whole record taken at once.
void tst_Stats::slicesOfAGrowingRecordGiveTheWhole()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const QString mode = QStringLiteral("19200,E,8,1");
    qint64 t = record.startMonotonic();
    record.portOpened(t, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    FramedRows live(dir.path());
    live.reset(&record, rtuFraming(), mode);
    ConversationStats sliced;
    sliced.reset(&live, modbusOptions());
    // A fixed seed, so any failure repeats run after run.
    QRandomGenerator rng(20261214);
    for (int k = 0; k < 600; ++k) {
        // bounded's upper bound is exclusive, so the unit is 1, 2 or 3.
        const char unit = char(rng.bounded(1, 4));
        QByteArray request = withCrc(QByteArray(1, unit) + QByteArray::fromHex("0300100003"));
        // About one request in ten gets a flipped bit after its CRC was computed, so its check
        // fails.
        if (rng.bounded(10) == 0)
            request[2] = char(request[2] ^ 0x40); // a bad CRC
        // About one response in eight is an exception reply: function 0x83, which is 0x03 with its
        // top bit set.
        const QByteArray response = rng.bounded(8) == 0
                                        ? withCrc(QByteArray(1, unit) + QByteArray::fromHex("8302"))
                                        : withCrc(QByteArray(1, unit) + QByteArray::fromHex("0306000100020003"));
        for (const auto &[bytes, sent] : {std::pair{request, true}, std::pair{response, false}}) {
            // About one response in six is dropped. The clock jumps two timeouts so the request
            // counts as unanswered and a later response cannot pair with it.
            if (!sent && rng.bounded(6) == 0) {
                t += 2 * TimeoutNs; // no answer
                continue;
            }
            // 5 to 59 ms of silence before each message, plus up to 999 ns of jitter so the times
            // are not round.
            t += rng.bounded(5, 60) * Ms + rng.bounded(1000);
            for (qsizetype at = 0; at < bytes.size();) {
                // Chunks of 1 to 5 bytes, or fewer at the end of the message, with under 0.2 ms
                // between chunks.
                const qsizetype n = std::min<qsizetype>(bytes.size() - at, rng.bounded(1, 6));
                if (sent)
                    record.bytesSent(t, bytes.sliced(at, n));
                else
                    record.bytesReceived(t, bytes.sliced(at, n));
                at += n;
                t += rng.bounded(200'000);
            }
            // About one message in four, both stages advance by a small random amount. The stats'
            // range includes 0, so it may advance nothing at all.
            if (rng.bounded(4) == 0) {
                record.flush();
                live.update(rng.bounded(1, 20));
                sliced.update(rng.bounded(0, 7));
            }
        }
    }
    record.flush();
    // Drain both stages. The rows must have taken in every readable event before the stats can
    // reach upToDate.
    while (live.eventsFed() < record.readableCount())
        live.update(rng.bounded(1, 50));
    while (!sliced.upToDate())
        sliced.update(rng.bounded(1, 9));

    // Reference: the same record framed and counted in one pass.
    FramedRows whole(dir.path());
    whole.reset(&record, rtuFraming(), mode);
    whole.update();
    QCOMPARE(whole.rowCount(), live.rowCount());
    ConversationStats once;
    once.reset(&whole, modbusOptions());
    once.update();
    // Confirms the random stream produced every category, so the comparisons below cover them.
    QVERIFY(once.unanswered() > 0 && once.exceptions() > 0 && once.checkFailed() > 0);
    QCOMPARE(sliced.toJson(), once.toJson());
    QCOMPARE(sliced.toText(), once.toText());
}

// Modbus ASCII
QByteArray withLrc(const QByteArray &bytes)
{
    // The LRC is the two's complement of the byte sum modulo 256. Worked example: 07 03 00 00 00
    // 01 sums to 0x0B, giving LRC 0xF5 and the frame ":070300000001F5\r\n".
    quint8 sum = 0;
    for (const char b : bytes)
        sum = quint8(sum + quint8(b));
    return ':' + (bytes + char(quint8(-sum))).toHex().toUpper() + "\r\n";
}

void tst_Stats::countedAndPairedByEitherModbus_data()
{
    QTest::addColumn<QString>("framing");
    QTest::addColumn<QString>("decoder");
    // RTU frames are delimited by the RTU framing, while ASCII frames end in CR LF and so use line
    // framing.
    QTest::newRow("RTU") << QStringLiteral("modbus-rtu") << QStringLiteral("modbus-rtu");
    QTest::newRow("ASCII") << QStringLiteral("line:crlf") << QStringLiteral("modbus-ascii");
}

// The same conversation in either Modbus: unit 7 read and answered after
// 4 ms, then refused with an exception after 9 ms; unit 8 written and never
// answered; a frame whose check fails.
void tst_Stats::countedAndPairedByEitherModbus()
{
    QFETCH(QString, framing);
    QFETCH(QString, decoder);
    const auto encode = [&](const char *hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        return decoder == QLatin1String("modbus-rtu") ? withCrc(bytes) : withLrc(bytes);
    };
    QByteArray damaged = encode("070300000001");
    // Worked example: in RTU, index size-3 is the last data byte 0x01, which becomes '0', so the
    // CRC fails. In ASCII it is the LRC's last digit '5' of "F5", which becomes '0', so the LRC
    // fails.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == '0' ? '1' : '0';
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const QString mode = QStringLiteral("9600,N,8,1");
    const qint64 t0 = record.startMonotonic();
    record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), mode, 0, false);
    record.bytesSent(t0 + 10 * Ms, encode("070300000001"));
    record.bytesReceived(t0 + 14 * Ms, encode("0703020005"));
    record.bytesSent(t0 + 100 * Ms, encode("070300000001"));
    record.bytesReceived(t0 + 109 * Ms, encode("078302"));
    record.bytesSent(t0 + 200 * Ms, encode("080600010003"));
    record.bytesSent(t0 + 300 * Ms, damaged);
    record.flush();
    FramedRows rows;
    rows.reset(&record, *FramingSettings::parse(framing), mode);
    rows.update();
    // The damaged RTU frame ends only by the silence after it.
    rows.settle(t0 + 1000 * Ms);
    ConversationStats::Options o = modbusOptions();
    o.decodeAs = *DecodeAs::fromKey(decoder);
    // 50 ms, so the write at 200 ms is unanswered well before the damaged frame at 300 ms.
    o.timeoutNs = 50 * Ms;
    ConversationStats stats;
    stats.reset(&rows, o);
    stats.update();
    // Six frames: four sent and two received.
    QCOMPARE(stats.dataFrames(), 6);
    // The two reads and the write count as requests; the damaged frame is not counted as one.
    QCOMPARE(stats.requests(), 3);
    QCOMPARE(stats.responses(), 2);
    QCOMPARE(stats.exceptions(), 1);
    QCOMPARE(stats.unanswered(), 1);
    QCOMPARE(stats.checkFailed(), 1);
    QCOMPARE(stats.countedFields(), (QStringList{QStringLiteral("modbus.unit"), QStringLiteral("modbus.function")}));
    // Field 0 is the unit. Unit 7 covers both reads, both replies and the damaged frame: 5 frames.
    QCOMPARE(stats.keyCount(0, 7)->frames, 5);
    QCOMPARE(stats.keyCount(0, 7)->exceptions, 1);
    // Field 1 is the function. The exception reply 0x83 counts under function 3 with the two
    // reads, one reply and the damaged frame, which makes 5.
    QCOMPARE(stats.keyCount(1, 3)->frames, 5);
    QCOMPARE(stats.keyCount(1, 6)->requests, 1);
    QCOMPARE(qsizetype(stats.pairs().size()), 2);
    // Each message is one chunk, so the times are simply 14 - 10 = 4 ms and 109 - 100 = 9 ms.
    QCOMPARE(stats.pairs()[0].firstToFirstNs, 4 * Ms);
    QCOMPARE(stats.pairs()[1].firstToFirstNs, 9 * Ms);
}

namespace {

// A decoder added at run time that names one field and leaves counting to
// the interface's own defaults: text lines "name=value", "!" before a
// failed one.
class NameValueDecoder final : public Decoder
{
public:
    QString key() const override { return QStringLiteral("test-name-value"); }
    QString name() const override { return QStringLiteral("Test name=value"); }
    QList<FieldInfo> fields() const override { return {FieldInfo{QStringLiteral("test.name"), FieldInfo::Text, {}}}; }
    int recognise(const DecodeFrame &) const override { return 1; }
    // test.none is never produced by decode, so every frame counts as "none" under the second
    // field.
    QStringList countedFields() const override { return {QStringLiteral("test.name"), QStringLiteral("test.none")}; }
    Decoded decode(const DecodeFrame &frame, DecodeDetail detail, DecoderState *) const override
    {
        Decoded d;
        const QString text = QString::fromLatin1(frame.bytes);
        // A leading '!' marks a frame as failed with a problem text; the stats count it as
        // malformed.
        d.failed = text.startsWith(QLatin1Char('!'));
        d.problem = d.failed ? QStringLiteral("marked bad") : QString();
        // Fields are built only for a full decode, so the default counting has to request full
        // detail to find test.name.
        if (detail == DecodeDetail::Full) {
            // The text before '=': "depth=40\n" gives "depth" and "!speed=5\n" gives "!speed".
            const QString name = text.section(QLatin1Char('='), 0, 0);
            // The keyed field sits as a child of an unkeyed group, so the default counting has to
            // search below the top level.
            DecodedField group{QStringLiteral("Line"), text, 0, int(text.size()), {}};
            group.children << DecodedField{QStringLiteral("Name"),      name, 0, int(name.size()), {},
                                           QStringLiteral("test.name"), name};
            d.fields << group;
        }
        return d;
    }
};

} // namespace

// The default counting finds the fields by key anywhere in a full decode's
// tree; a field a frame lacks counts as none; no pairing without pairKey().
void tst_Stats::aDecoderCountedByItsFieldTree()
{
    // The registry is process-wide. The decoder is removed again once the counts are taken, so
    // other tests see the registry as it was.
    DecoderRegistry::instance().add(std::make_shared<const NameValueDecoder>());
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const qint64 t0 = record.startMonotonic();
    record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
    const QList<QByteArray> lines{"speed=3\n", "depth=40\n", "speed=4\n", "!speed=5\n"};
    for (int k = 0; k < lines.size(); ++k)
        record.bytesReceived(t0 + (k + 1) * 10 * Ms, lines[k]);
    record.flush();
    FramedRows rows;
    rows.reset(&record, *FramingSettings::parse(QStringLiteral("line:lf")), QString());
    rows.update();
    ConversationStats::Options o;
    o.decodeAs = *DecodeAs::fromKey(QStringLiteral("test-name-value"));
    ConversationStats stats;
    stats.reset(&rows, o);
    stats.update();
    DecoderRegistry::instance().remove(QStringLiteral("test-name-value"));
    QCOMPARE(stats.countedFields(), (QStringList{QStringLiteral("test.name"), QStringLiteral("test.none")}));
    // Expected in ascending order; '!' sorts before letters.
    QCOMPARE(stats.countedValues(0),
             (QList<QVariant>{QStringLiteral("!speed"), QStringLiteral("depth"), QStringLiteral("speed")}));
    QCOMPARE(stats.keyCount(0, QStringLiteral("speed"))->frames, 2);
    QCOMPARE(stats.keyCount(0, QStringLiteral("!speed"))->failed, 1);
    // All four frames lack test.name's partner field test.none, so each counts under the null
    // value.
    QCOMPARE(stats.keyCount(1, QVariant())->frames, 4);
    QCOMPARE(stats.malformed(), 1);
    // This decoder defines no pairing, so nothing is counted as a request or a response.
    QCOMPARE(stats.requests() + stats.responses(), 0);
    // Four frames leave three gaps of 10 ms each.
    QCOMPARE(stats.gaps().values, (std::vector<qint64>{10 * Ms, 10 * Ms, 10 * Ms}));
}

void tst_Stats::commandLineRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    const QString file = QStringLiteral(PORTLARK_STATS_SCRIPT); // any regular file reads as plain bytes
    // Exit status 2 marks a refused invocation; 0 marks a successful read.
    QTest::newRow("no file") << QStringList{} << 2;
    QTest::newRow("missing file") << QStringList{m_dir.filePath(QStringLiteral("none.pcapng"))} << 2;
    QTest::newRow("a folder") << QStringList{m_dir.path()} << 2;
    QTest::newRow("two files") << QStringList{file, file} << 2;
    QTest::newRow("unknown option") << QStringList{file, QStringLiteral("--colour")} << 2;
    QTest::newRow("bad framing") << QStringList{file, QStringLiteral("--framing"), QStringLiteral("zigzag")} << 2;
    QTest::newRow("unknown decoder") << QStringList{file, QStringLiteral("--decode"), QStringLiteral("morse")} << 2;
    QTest::newRow("negative timeout") << QStringList{file, QStringLiteral("--timeout"), QStringLiteral("-5")} << 2;
    QTest::newRow("timeout not a number")
        << QStringList{file, QStringLiteral("--timeout"), QStringLiteral("soon")} << 2;
    QTest::newRow("format without value") << QStringList{file, QStringLiteral("--format")} << 2;
    QTest::newRow("format xml") << QStringList{file, QStringLiteral("--format"), QStringLiteral("xml")} << 2;
    // A valid timeout in milliseconds is accepted on a file of plain bytes.
    QTest::newRow("plain bytes read") << QStringList{file, QStringLiteral("--timeout"), QStringLiteral("250")} << 0;
    QTest::newRow("json") << QStringList{file, QStringLiteral("--format"), QStringLiteral("json")} << 0;
}

void tst_Stats::commandLineRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Run r = run(QStringLiteral(PORTLARK_BINARY), QStringList{QStringLiteral("--stats")} + args);
    QCOMPARE(r.status, status);
    // A refusal writes nothing to stdout and exactly one line to stderr, beginning with the
    // program's prefix.
    if (status == 2) {
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.err.startsWith("portlark: --stats: "));
    } else {
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        // Text output contains "Frames"; with --format json the output parses as an object.
        QVERIFY(r.out.contains("Frames") || QJsonDocument::fromJson(r.out).isObject());
    }
}

// The tests need no GUI, so the main function they run under starts none.
QTEST_GUILESS_MAIN(tst_Stats)
#include "tst_stats.moc"
