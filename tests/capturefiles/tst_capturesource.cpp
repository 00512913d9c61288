// A capture file as the events of a timeline: a session's spool and the file
// the session writer saves read back as the record they came from (events,
// bytes, rows), a spool cut short by a crash ends in a row that says so, the
// file is indexed a slice at a time from the event loop, what is not a file
// is refused at once, and the byte reader and the search work over it.

#include "captureopener.h"
#include "capturesource.h"
#include "pcapng.h"
#include "recordbytes.h"
#include "recordsearch.h"
#include "sessionrecord.h"
#include "sessionwriter.h"
#include "testbytes.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 Ms = 1000000;
constexpr qint64 Gap = 5 * Ms;

// A conversation of every kind of event, at times that make several
// idle-gap packets: a request in two writes, a reply in three reads, line
// changes, error reports (the first tells of no error), a chunk longer than
// one packet takes, a lost port and its reopening.
void converse(SessionRecord &r)
{
    const qint64 t0 = r.startMonotonic();
    r.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("19200,E,8,1"), 0, false);
    r.outputLines(t0 + Ms, true, true);
    r.bytesSent(t0 + 10 * Ms, QByteArray::fromHex("01030000"));
    r.bytesSent(t0 + 11 * Ms, QByteArray::fromHex("000ac5cd"));
    r.bytesReceived(t0 + 30 * Ms, QByteArray::fromHex("0103"));
    r.bytesReceived(t0 + 31 * Ms, QByteArray::fromHex("14"));
    r.bytesReceived(t0 + 32 * Ms, allByteValues());
    r.inputLines(t0 + 40 * Ms, true, true, false, false);
    r.errorCounters(t0 + 41 * Ms, LineObserver::ErrorCounters{});
    LineObserver::ErrorCounters grown;
    grown.parity = 3;
    r.errorCounters(t0 + 42 * Ms, grown);
    r.bytesReceived(t0 + 60 * Ms, randomBytes(Pcapng::MaxPayload + 5000, 11));
    r.bytesSent(t0 + 500 * Ms, QByteArrayLiteral("NEEDLE in the"));
    r.bytesSent(t0 + 501 * Ms, QByteArrayLiteral(" haystack, NEE"));
    r.bytesSent(t0 + 502 * Ms, QByteArrayLiteral("DLE again"));
    r.portLost(t0 + 600 * Ms, QStringLiteral("device removed"));
    r.portOpened(t0 + 700 * Ms, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("19200,E,8,1"), 0, true);
    r.bytesReceived(t0 + 710 * Ms, QByteArrayLiteral("after"));
    r.portClosed(t0 + 800 * Ms);
    r.flush();
}

bool save(const SessionRecord &record, const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    SessionWriter::Options options;
    options.format = SessionFormat::Pcapng;
    options.gapNs = Gap;
    SessionWriter writer(record, &out, options);
    return writer.begin() && writer.write(record.eventCount()) && writer.finish() && out.flush();
}

bool openWhole(CaptureSource &source, const QString &path)
{
    QString error;
    if (!source.open(path, &error)) {
        qWarning() << error;
        return false;
    }
    source.indexAll();
    return !source.isGrowing();
}

// A timeline of `source` cut at idle gaps of `Gap`, all framed.
void showWhole(TimelineModel &model, const EventSource &source)
{
    FramingSettings gap;
    gap.idleCharacters = 0;
    gap.idleNs = Gap;
    model.setFraming(gap, QString());
    model.setSource(&source);
    while (model.update()) {
    }
}

// The cells of every row that tell what crossed the line and when. (The gap
// before a packet is not among them: a saved packet keeps the time of its
// first chunk only, so the gap after it counts from there.)
QStringList cells(const TimelineModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList line;
        for (int column : {TimelineModel::Time, TimelineModel::Relative, TimelineModel::Direction,
                           TimelineModel::Length, TimelineModel::Hex, TimelineModel::Text})
            line << model.index(row, column).data(Qt::DisplayRole).toString();
        out << line.join(u'|');
    }
    return out;
}

// Classic pcap of link type 250, byte by byte as the format lays it out
// (little-endian, microsecond stamps), for files no writer of the program
// would make.
QByteArray pcapHeader()
{
    QByteArray h(24, '\0');
    qToLittleEndian<quint32>(0xA1B2C3D4, h.data());
    qToLittleEndian<quint16>(2, h.data() + 4);
    qToLittleEndian<quint16>(4, h.data() + 6);
    qToLittleEndian<quint32>(65535, h.data() + 16);
    qToLittleEndian<quint32>(250, h.data() + 20);
    return h;
}

// A record of `line` received at second `second`; `captured` says what its
// header claims (by default what it holds).
QByteArray pcapRecord(quint32 second, const QByteArray &line, qint64 captured = -1)
{
    QByteArray r(16 + 12, '\0');
    const quint32 holds = quint32(12 + line.size());
    qToLittleEndian<quint32>(second, r.data());
    qToLittleEndian<quint32>(captured < 0 ? holds : quint32(captured), r.data() + 8);
    qToLittleEndian<quint32>(holds, r.data() + 12);
    qToBigEndian<quint32>(second, r.data() + 16);
    r[16 + 8] = char(Pcapng::DataRxStart);
    return r + line;
}

bool writeFile(const QString &path, const QByteArray &bytes, qint64 size = -1)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return false;
    // The rest a hole of zeros, as a sparse file has.
    return size < 0 || out.resize(size);
}

// Bytes a source hands out, counted, for what a table reads to paint.
class CountingSource final : public EventSource
{
public:
    explicit CountingSource(const EventSource &inner)
        : m_inner(inner)
    {}
    qint64 readableCount() const override { return m_inner.readableCount(); }
    RecordEvent event(qint64 i) const override { return m_inner.event(i); }
    using EventSource::event;
    QByteArray payload(qint64 i) const override
    {
        const QByteArray b = m_inner.payload(i);
        read += b.size();
        return b;
    }
    QString describe(qint64 i) const override { return m_inner.describe(i); }
    qint64 wallTimeNs(qint64 time) const override { return time; }
    qint64 startEventTime() const override { return m_inner.startEventTime(); }
    QString mode() const override { return m_inner.mode(); }
    bool isGrowing() const override { return false; }
    // Every byte through payload(), to be counted.
    int openBytes(QString *error) const override
    {
        if (error)
            *error = QStringLiteral("counted");
        return -1;
    }
    qint64 bytesOffset(const RecordEvent &e) const override { return e.offset; }

    mutable qint64 read = 0;

private:
    const EventSource &m_inner;
};

// The rows of `window` once it has taken in the whole file: for each, its
// event column, its length and its hex or description.
QStringList windowRows(TimelineWindow *window, const QString &path)
{
    if (!QTest::qWaitFor([&] { return window->windowTitle() == CaptureOpener::windowTitleFor(path); }, 120000))
        return {QStringLiteral("never read to its end")};
    window->finishWork();
    QStringList out;
    const TimelineModel *m = window->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, TimelineModel::Direction).data().toString() + u'|'
                   + m->index(r, TimelineModel::Length).data().toString() + u'|'
                   + m->index(r, TimelineModel::Hex).data().toString();
    return out;
}

} // namespace

class tst_CaptureSource : public QObject
{
    Q_OBJECT

private slots:
    void spoolReadsAsTheRecord();
    void savedSessionShowsTheLiveRows();
    void spoolCutShortEndsInASkippedRow();
    void indexesInSlicesUntilNotGrowing();
    void refusesWhatIsNoFile_data();
    void refusesWhatIsNoFile();
    void searchAndByteReaderOverACapture();
    void modeOfOpening_data();
    void modeOfOpening();
    void craftedFilesStayBounded_data();
    void craftedFilesStayBounded();
    void fileCutWhileOpenEndsCutShort();
    void indexStopsAtItsBound_data();
    void indexStopsAtItsBound();
    void longRowIsNotReadToPaint();
    void tableTakesALongCaptureInGrowingBatches();
};

// The spool holds every event as it happened: read back one for one.
void tst_CaptureSource::spoolReadsAsTheRecord()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    QVERIFY(record.isValid());
    converse(record);

    CaptureSource source(dir.path());
    QVERIFY(openWhole(source, record.spoolPath()));
    QCOMPARE(source.format(), CaptureFile::Format::Pcapng);
    QCOMPARE(source.readableCount(), record.eventCount());
    QCOMPARE(source.mode(), QStringLiteral("19200,E,8,1"));
    const qint64 first = 0;
    QCOMPARE(source.startEventTime(), record.wallTimeNs(record.event(first).time));
    QList<bool> errorReports;
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent want = record.event(i);
        const RecordEvent got = source.event(i);
        QCOMPARE(got.kind, want.kind);
        QCOMPARE(got.lines, want.lines);
        QCOMPARE(got.length, want.length);
        QCOMPARE(source.wallTimeNs(got.time), record.wallTimeNs(want.time));
        QCOMPARE(source.payload(i), record.payload(i));
        QCOMPARE(source.describe(i), record.describe(i));
        if (want.kind == RecordEvent::Errors)
            errorReports << source.errorsGrew(i);
    }
    // The first report after opening tells of no error; the next one of a
    // count that grew.
    QCOMPARE(errorReports, (QList<bool>{false, true}));
}

// What the session menu saves, opened again, is the timeline the user saw:
// the same rows with the same cells and colours, at the same gap.
void tst_CaptureSource::savedSessionShowsTheLiveRows()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    converse(record);
    const QString saved = dir.filePath(QStringLiteral("saved.pcapng"));
    QVERIFY(save(record, saved));

    CaptureSource source(dir.path());
    QVERIFY(openWhole(source, saved));
    TimelineModel live;
    showWhole(live, record);
    TimelineModel opened;
    showWhole(opened, source);
    QVERIFY(live.rowCount() >= 10);
    QCOMPARE(cells(opened), cells(live));
    QCOMPARE(opened.rowBytes({4, 5, 7}), live.rowBytes({4, 5, 7}));
}

// A crash leaves the spool's last block half written: everything before it
// reads, and a last row says what happened to the rest.
void tst_CaptureSource::spoolCutShortEndsInASkippedRow()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    converse(record);
    QFile spool(record.spoolPath());
    QVERIFY(spool.open(QIODevice::ReadOnly));
    const RecordEvent last = record.event(record.eventCount() - 1);
    // Into the last block's options, past its header.
    const QByteArray torn = spool.read(last.offset + 20);
    const QString path = dir.filePath(QStringLiteral("torn.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(torn) == torn.size());
    out.close();

    CaptureSource source(dir.path());
    QVERIFY(openWhole(source, path));
    QCOMPARE(source.readableCount(), record.eventCount());
    for (qint64 i = 0; i + 1 < record.eventCount(); ++i)
        QCOMPARE(source.payload(i), record.payload(i));
    const RecordEvent end = source.event(source.readableCount() - 1);
    QCOMPARE(end.kind, quint8(RecordEvent::Skipped));
    QCOMPARE(CaptureFile::damageOf(end), CaptureFile::Damage::CutShort);

    TimelineModel model;
    showWhole(model, source);
    const TimelineRow row = model.rowAt(model.rowCount() - 1);
    QCOMPARE(row.firstEvent, source.readableCount() - 1);
    QVERIFY2(source.describe(row.firstEvent).startsWith(QStringLiteral("Cut short")),
             qPrintable(source.describe(row.firstEvent)));
}

// From the event loop, a few blocks at a time: every slice's events are
// announced once and in order, progress climbs to the whole file, and the
// last announcement already sees the source complete (the framers close
// their open frames on it).
void tst_CaptureSource::indexesInSlicesUntilNotGrowing()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    const qint64 t0 = record.startMonotonic();
    record.portOpened(t0, QStringLiteral("/dev/ttyS1"), QStringLiteral("9600,N,8,1"), 0, false);
    for (int i = 0; i < 3000; ++i)
        (i % 2 ? record.bytesReceived(t0 + i * Ms, randomBytes(1 + i % 70, quint32(i)))
               : record.bytesSent(t0 + i * Ms, randomBytes(1 + i % 50, quint32(i))));
    record.flush();

    CaptureSource source(dir.path());
    source.setSliceBlocks(100);
    struct Seen
    {
        qint64 first, count, readable;
        bool growing;
    };
    QList<Seen> appended;
    QList<qint64> progress;
    qint64 total = -1;
    int indexed = 0;
    connect(&source, &EventSource::eventsAppended, this, [&](qint64 first, qint64 count) {
        appended.append({first, count, source.readableCount(), source.isGrowing()});
    });
    connect(&source, &CaptureSource::progress, this, [&](qint64 done, qint64 all) {
        progress.append(done);
        total = all;
    });
    connect(&source, &CaptureSource::indexed, this, [&] {
        QVERIFY(!appended.isEmpty() && !appended.last().growing);
        ++indexed;
    });
    QString error;
    QVERIFY2(source.open(record.spoolPath(), &error), qPrintable(error));
    QVERIFY(source.isGrowing());
    QCOMPARE(source.readableCount(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(indexed, 1, 60000);

    QVERIFY2(appended.size() >= 20, qPrintable(QString::number(appended.size())));
    qint64 next = 0;
    for (int i = 0; i < appended.size(); ++i) {
        QCOMPARE(appended[i].first, next);
        next += appended[i].count;
        QCOMPARE(appended[i].readable, next);
        QCOMPARE(appended[i].growing, i + 1 < appended.size());
    }
    QCOMPARE(next, record.eventCount());
    QCOMPARE(total, QFileInfo(record.spoolPath()).size());
    QCOMPARE(progress.last(), total);
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.first() < total);
    QCOMPARE(source.mode(), QStringLiteral("9600,N,8,1"));
    // Nothing more comes once it is all read.
    QTest::qWait(50);
    QCOMPARE(indexed, 1);
}

void tst_CaptureSource::refusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("a folder");
    // Opening a pipe for reading would wait for a writer that never comes.
    QTest::newRow("pipe") << QStringLiteral("pipe") << QStringLiteral("a pipe");
    QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("a device");
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << QStringLiteral("Permission denied");
}

void tst_CaptureSource::refusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(kind);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("bytes") == 5);
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
    }
    CaptureSource source(dir.path());
    QSignalSpy appended(&source, &EventSource::eventsAppended);
    QString error;
    QVERIFY(!source.open(path, &error));
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")) && error.contains(reason), qPrintable(error));
    QTest::qWait(20);
    QCOMPARE(appended.count(), 0);
    QCOMPARE(source.readableCount(), qint64(0));
}

// The search reads a capture's bytes as it reads the record's, across the
// chunks of one direction; the byte reader hands bytes of data events only,
// never the bytes of a damaged part, however long that part is.
void tst_CaptureSource::searchAndByteReaderOverACapture()
{
    QTemporaryDir dir;
    SessionRecord record(dir.path());
    converse(record);
    QFile spool(record.spoolPath());
    QVERIFY(spool.open(QIODevice::ReadOnly));
    QByteArray bytes = spool.readAll();
    // Damage that holds the pattern between two blocks (before the lost
    // port's): it must be skipped, not searched.
    qint64 lostAt = -1;
    for (qint64 i = 0; i < record.eventCount(); ++i)
        if (record.event(i).kind == RecordEvent::PortLost)
            lostAt = record.event(i).offset;
    QVERIFY(lostAt > 0);
    bytes.insert(lostAt, QByteArray("NEEDLE NEEDLE NEEDLE").leftJustified(4096, 'x'));
    const QString path = dir.filePath(QStringLiteral("damaged.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();

    CaptureSource source(dir.path());
    QVERIFY(openWhole(source, path));
    QCOMPARE(source.readableCount(), record.eventCount() + 1);
    qint64 skipped = -1;
    for (qint64 i = 0; i < source.readableCount(); ++i)
        if (source.event(i).kind == RecordEvent::Skipped)
            skipped = i;
    QVERIFY(skipped > 0);
    QCOMPARE(source.event(skipped).length, 4096u);

    RecordBytes reader(source);
    qint64 visited = 0;
    QVERIFY(reader.forEach(0, source.readableCount(), [&](qint64 i, const RecordEvent &e, QByteArrayView b) {
        ++visited;
        if (e.isData())
            return b == source.payload(i);
        return b.isEmpty();
    }));
    QCOMPARE(visited, source.readableCount());

    RecordSearchJob job;
    QSignalSpy finished(&job, &RecordSearchJob::finished);
    job.start(&source, BytePatterns::TextPattern(QStringLiteral("NEEDLE"), Qt::CaseSensitive));
    QVERIFY(finished.wait(60000));
    QVERIFY2(job.errorString().isEmpty(), qPrintable(job.errorString()));
    QVERIFY(job.search());
    QCOMPARE(job.search()->matchCount(), 2);
    // The second begins in the chunk with "NEE" and runs into the next.
    std::vector<qint64> want;
    for (qint64 i = 0; i < source.readableCount(); ++i) {
        const QByteArray p = source.payload(i);
        if (p.startsWith("NEEDLE") || p.endsWith("NEE"))
            want.push_back(i);
    }
    QCOMPARE(job.search()->matchEvents(), want);
}

void tst_CaptureSource::modeOfOpening_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mode");
    QTest::newRow("opened") << QStringLiteral("Port opened: /dev/ttyUSB0, 9600,N,8,1, handshake none")
                            << QStringLiteral("9600,N,8,1");
    QTest::newRow("reopened, with what follows")
        << QStringLiteral("Port reopened: /dev/serial/by-id/usb-FTDI-if00, 250000,E,7,1.5, handshake XON/XOFF; with "
                          "XON/XOFF in effect, bytes 0x11 (XON) and 0x13 (XOFF) from the far end are taken")
        << QStringLiteral("250000,E,7,1.5");
    QTest::newRow("mode written with blanks")
        << QStringLiteral("Port opened: loopback,  9600, N, 8, 1 , handshake RTS/CTS")
        << QStringLiteral("9600, N, 8, 1");
    QTest::newRow("no mode") << QStringLiteral("Port opened") << QString();
    QTest::newRow("another event") << QStringLiteral("Port closed") << QString();
}

void tst_CaptureSource::modeOfOpening()
{
    QFETCH(QString, text);
    QFETCH(QString, mode);
    QCOMPARE(CaptureSource::modeOfOpening(text), mode);
}

// Files made to cost far more than they hold, opened as Open Session...
// opens them: the rows stay few, none longer than the file holds from it.
void tst_CaptureSource::craftedFilesStayBounded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("size");      // with a hole of zeros to it, or -1
    QTest::addColumn<QStringList>("want"); // each row's start
    const QByteArray one = pcapRecord(1, QByteArrayLiteral("\x01\x02"));
    // A 16-byte record of zeros is a packet too short for the serial
    // header: 4 Mi of them in a 64 MiB hole, the last one cut short.
    QTest::newRow("pcap whose rest is a hole")
        << pcapHeader() + one << qint64(64 << 20)
        << QStringList{QStringLiteral("RX|2|01 02"), QStringLiteral("?||A packet too short"),
                       QStringLiteral("?||Cut short: the file ends 10 bytes")};
    // Then 4 MB, where the record's header claims 4.28 GB.
    QTest::newRow("pcap packet claiming 4.28 GB")
        << pcapHeader() + one + pcapRecord(2, randomBytes(4 << 20, 7), 0xFF00000C) << qint64(-1)
        << QStringList{QStringLiteral("RX|2|01 02"), QStringLiteral("?||Damaged: a record of impossible length")};
    QTest::newRow("pcap cut inside a packet")
        << pcapHeader() + one + pcapRecord(2, randomBytes(4095, 8)).first(16 + 12 + 2000) << qint64(-1)
        << QStringList{QStringLiteral("RX|2|01 02"), QStringLiteral("?||Cut short: the file ends 2028 bytes")};
}

void tst_CaptureSource::craftedFilesStayBounded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, size);
    QFETCH(QStringList, want);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crafted.pcap"));
    QVERIFY(writeFile(path, bytes, size));
    CaptureOpener opener(nullptr, nullptr);
    QString error;
    QPointer<TimelineWindow> window = opener.open(path, &error);
    QVERIFY2(window, qPrintable(error));
    const QStringList rows = windowRows(window, path);
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
    QVERIFY2(rows.size() == want.size(), qPrintable(rows.join(u'\n')));
    for (qsizetype i = 0; i < rows.size(); ++i)
        QVERIFY2(rows[i].startsWith(want[i]), qPrintable(rows[i]));
}

// A file cut while it is being read: the rows end at the cut with one row
// saying so, and each data row's bytes are there to read.
void tst_CaptureSource::fileCutWhileOpenEndsCutShort()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shrinking.pcap"));
    QByteArray bytes = pcapHeader();
    qint64 cut = 0;
    for (quint32 i = 0; i < 100; ++i) {
        if (i == 50)
            cut = bytes.size() + 16 + 12 + 1000;
        bytes += pcapRecord(i, randomBytes(4095, i));
    }
    QVERIFY(writeFile(path, bytes));
    CaptureSource source(dir.path());
    source.setSliceBlocks(4);
    // Cut as the first slice's rows come, the rest of the file already in
    // the reader's buffer.
    bool truncated = false;
    connect(&source, &EventSource::eventsAppended, this, [&] {
        if (!truncated && source.isGrowing())
            truncated = ::truncate(QFile::encodeName(path).constData(), cut) == 0;
    });
    QString error;
    QVERIFY2(source.open(path, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!source.isGrowing(), 60000);
    QVERIFY(truncated);

    TimelineModel model;
    showWhole(model, source);
    int cutShort = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const TimelineRow r = model.rowAt(row);
        if (r.isData())
            QCOMPARE(model.rowBytes({row}).first().size(), qsizetype(r.length));
        else if (source.describe(r.firstEvent).startsWith(QStringLiteral("Cut short")))
            ++cutShort;
    }
    QCOMPARE(cutShort, 1);
    QCOMPARE(model.rowCount(), 51);
}

// Past its bound the index stops, and the window says what it left out.
void tst_CaptureSource::indexStopsAtItsBound_data()
{
    QTest::addColumn<bool>("scratch");
    QTest::addColumn<QString>("why");
    QTest::newRow("in its scratch file") << true << QStringLiteral("as an index holds at most 1000 events");
    QTest::newRow("in memory, the cache folder unusable")
        << false << QStringLiteral("as the index could not be kept in the cache folder");
}

void tst_CaptureSource::indexStopsAtItsBound()
{
    QFETCH(bool, scratch);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.pcap"));
    QByteArray bytes = pcapHeader();
    for (quint32 i = 0; i < 3000; ++i)
        bytes += pcapRecord(i, QByteArray(1, char(i)));
    QVERIFY(writeFile(path, bytes));
    // A file where a folder should be: no scratch file can be made there.
    const QString noFolder = dir.filePath(QStringLiteral("not-a-folder"));
    QVERIFY(writeFile(noFolder, QByteArrayLiteral("x")));
    CaptureSource source(scratch ? dir.path() : noFolder);
    source.setEventLimits(scratch ? 1000 : 1 << 20, scratch ? 1 << 20 : 1000);
    QString error;
    QVERIFY2(source.open(path, &error), qPrintable(error));
    TimelineWindow window;
    window.setSource(&source);
    QTRY_VERIFY_WITH_TIMEOUT(!source.isGrowing(), 60000);
    window.finishWork();
    QCOMPARE(source.readableCount(), qint64(1000));
    const qint64 left = bytes.size() - source.event(source.readableCount() - 1).offset - 1;
    const QString status = window.statusLabel->text();
    QVERIFY2(status.contains(QStringLiteral("Indexed the first %1 packets; the rest was not indexed: %2 bytes")
                                 .arg(source.readableCount())
                                 .arg(left)),
             qPrintable(status));
    QVERIFY2(status.contains(why), qPrintable(status));
    QCOMPARE(window.model()->rowCount(), int(source.readableCount()));
}

// A row of a megabyte in 16 packets: its cells are painted from its first
// packet's bytes, not from the whole row.
void tst_CaptureSource::longRowIsNotReadToPaint()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.pcap"));
    const QByteArray line = randomBytes(1 << 20, 3);
    QByteArray bytes = pcapHeader();
    for (int k = 0; k < 16; ++k)
        bytes += pcapRecord(1, line.sliced(k << 16, 1 << 16));
    QVERIFY(writeFile(path, bytes));
    CaptureSource file(dir.path());
    QVERIFY(openWhole(file, path));
    CountingSource source(file);
    TimelineModel model;
    showWhole(model, source);
    QCOMPARE(model.rowCount(), 1);
    for (int column = 0; column < TimelineModel::ColumnCount; ++column)
        for (int role : {Qt::DisplayRole, Qt::BackgroundRole})
            model.index(0, column).data(role);
    QVERIFY2(source.read <= 65536, qPrintable(QString::number(source.read)));
    QCOMPARE(model.index(0, TimelineModel::Length).data().toString(), QString::number(line.size()));
    QVERIFY(model.index(0, TimelineModel::Hex)
                .data()
                .toString()
                .startsWith(QString::fromLatin1(line.first(4).toHex(' ')).toUpper()));
}

// Each time rows come the table places all it has: 300000 rows taken in as
// they are framed must not cost it the square of their number.
void tst_CaptureSource::tableTakesALongCaptureInGrowingBatches()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.pcap"));
    constexpr int Packets = 300000;
    QByteArray bytes = pcapHeader();
    bytes.reserve(bytes.size() + Packets * 29);
    for (quint32 i = 0; i < Packets; ++i)
        bytes += pcapRecord(i, QByteArray(1, char(i)));
    QVERIFY(writeFile(path, bytes));
    CaptureSource source(dir.path());
    QVERIFY(openWhole(source, path));
    TimelineWindow window;
    qint64 placed = 0; // rows the table held after each insertion, summed
    int insertions = 0;
    connect(window.model(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int, int last) {
        placed += last + 1;
        ++insertions;
    });
    window.setSource(&source);
    QTRY_VERIFY_WITH_TIMEOUT(!window.model()->isBusy() && window.model()->unshownCount() == 0, 120000);
    QCOMPARE(window.model()->rowCount(), Packets);
    // Batches growing by a quarter place at most 5 times the rows in all;
    // one insertion per step of framing places tens of times as many.
    QVERIFY2(placed <= 5 * qint64(Packets) + 20000,
             qPrintable(QStringLiteral("%1 rows placed in %2 insertions").arg(placed).arg(insertions)));
}

QTEST_MAIN(tst_CaptureSource)
#include "tst_capturesource.moc"
