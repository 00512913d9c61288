// The ring of capture files: where a file is cut, what each file begins
// with, which files stay, and how a file that cannot be made ends the
// capture. The ring is set against one file written by the same writer with
// the same pieces: every block, line or byte of it must be in exactly one of
// the ring's files, in order.

#include "livecapture.h"
#include "pcapngfile.h"
#include "ringfiles.h"
#include "sessionwriter.h"
#include "testbytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>

namespace {

constexpr qint64 Ms = 1000000;

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A session of random chunks both ways with idle gaps, line changes now and
// then and a stretch of them alone, and a mark too long for one file. Returns, for every line change,
// its wall time and the lines in force after it (the test's own account).
QList<QPair<qint64, quint8>> fill(SessionRecord &r)
{
    QRandomGenerator random(20261214);
    QList<QPair<qint64, quint8>> changes;
    qint64 t = LineObserver::now();
    r.portOpened(t, QStringLiteral("/dev/ttyS0"), QStringLiteral("115200,N,8,1"), 0, false);
    quint8 lines = 0;
    for (int i = 0; i < 600; ++i) {
        t += random.bounded(2) ? Ms / 10 : 5 * Ms; // joins the packet, or a gap
        // A stretch of line changes only, so that files begin with some.
        const int what = i >= 500 && i < 580 ? random.bounded(8) : random.bounded(40);
        if (i == 595) {
            r.marked(t, QString(12000, u'm'));
        } else if (what < 4) {
            const bool dtr = random.bounded(2), rts = random.bounded(2);
            lines = quint8((lines & ~(RecordEvent::Dtr | RecordEvent::Rts)) | (dtr ? RecordEvent::Dtr : 0)
                           | (rts ? RecordEvent::Rts : 0));
            r.outputLines(t, dtr, rts);
            changes.append({r.wallTimeNs(t), lines});
        } else if (what < 8) {
            const bool cts = random.bounded(2), dsr = random.bounded(2);
            lines = quint8((lines & (RecordEvent::Dtr | RecordEvent::Rts)) | (cts ? RecordEvent::Cts : 0)
                           | (dsr ? RecordEvent::Dsr : 0));
            r.inputLines(t, cts, dsr, false, false);
            changes.append({r.wallTimeNs(t), lines});
        } else {
            const QByteArray bytes = randomBytes(1 + random.bounded(3000), quint32(i));
            if (random.bounded(3))
                r.bytesReceived(t, bytes);
            else
                r.bytesSent(t, bytes);
        }
    }
    r.flush();
    return changes;
}

// The lines in force just before wall time `t` by the test's account.
quint8 linesBefore(const QList<QPair<qint64, quint8>> &changes, qint64 t)
{
    quint8 lines = 0;
    for (const auto &[time, after] : changes) {
        if (time < t)
            lines = after;
    }
    return lines;
}

} // namespace

class tst_RingFiles : public QObject
{
    Q_OBJECT

private slots:
    void ringLimits_data();
    void ringLimits();
    void everyUnitInExactlyOneFile_data();
    void everyUnitInExactlyOneFile();
    void captureFromThePresentTellsTheLinesFirst_data();
    void captureFromThePresentTellsTheLinesFirst();
    void eachTappedPortTellsItsOwnLines();
    void fileThatCannotBeMadeFailsTheCapture();
    void fileAlreadyThereIsNotWrittenOver();
};

void tst_RingFiles::ringLimits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("files"); // 0: refused
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("decimal MB") << "10x100MB" << 10 << qint64(100000000);
    QTest::newRow("kB, blanks, any case") << " 4 X 20kb " << 4 << qint64(20000);
    QTest::newRow("binary, fraction") << "3x1.5GiB" << 3 << qint64(1610612736);
    QTest::newRow("bytes") << "2x10000B" << 2 << qint64(10000);
    QTest::newRow("one file") << "1x100MB" << 0 << qint64(0);
    QTest::newRow("too many files") << "100000x100MB" << 0 << qint64(0);
    QTest::newRow("too small") << "10x9999B" << 0 << qint64(0);
    QTest::newRow("no unit") << "10x100" << 0 << qint64(0);
    QTest::newRow("no count") << "x100MB" << 0 << qint64(0);
    QTest::newRow("unknown unit") << "10x100TB" << 0 << qint64(0);
    QTest::newRow("iB alone") << "10x100iB" << 0 << qint64(0);
    QTest::newRow("negative") << "-2x100MB" << 0 << qint64(0);
}

void tst_RingFiles::ringLimits()
{
    QFETCH(QString, text);
    QFETCH(int, files);
    QFETCH(qint64, bytes);
    QString why;
    const std::optional<RingLimits> ring = RingLimits::parse(text, &why);
    QCOMPARE(ring.has_value(), files > 0);
    if (ring) {
        QCOMPARE(ring->files, files);
        QCOMPARE(ring->bytes, bytes);
    } else {
        QVERIFY(!why.isEmpty() && !why.contains(u'\n'));
    }
}

void tst_RingFiles::everyUnitInExactlyOneFile_data()
{
    QTest::addColumn<SessionFormat>("format");
    QTest::newRow("pcapng") << SessionFormat::Pcapng;
    QTest::newRow("text log") << SessionFormat::TextLog;
    QTest::newRow("raw") << SessionFormat::Raw;
}

void tst_RingFiles::everyUnitInExactlyOneFile()
{
    QFETCH(SessionFormat, format);
    QTemporaryDir dir;
    SessionRecord r(dir.filePath(QStringLiteral("spool")));
    const QList<QPair<qint64, quint8>> changes = fill(r);
    const RingLimits ring{20, 10000};
    SessionWriter::Options options;
    options.format = format;
    options.gapNs = Ms;
    options.pieceBytes = RingFiles::pieceBytes(ring);

    QBuffer one;
    one.open(QIODevice::WriteOnly);
    SessionWriter single(r, &one, options);
    QVERIFY(single.begin() && single.write(r.eventCount()) && single.finish());
    const QByteArray whole = one.data();

    const QString path = dir.filePath(QStringLiteral("ring/run.") + (format == SessionFormat::Raw ? "bin" : "log"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ring"))));
    RingFiles files(path, ring, format);
    QString why;
    QVERIFY2(files.start(&why), qPrintable(why));
    SessionWriter writer(r, &files, options);
    QVERIFY(writer.begin());
    // As a live capture takes them: in batches of a few events.
    QRandomGenerator random(7);
    for (qint64 end = 0; end < r.eventCount();)
        QVERIFY2(writer.write(end = qMin(r.eventCount(), end + 1 + random.bounded(20))),
                 qPrintable(writer.errorString()));
    QVERIFY(writer.finish());
    files.close();

    // The ring's files are what is there, named in sequence, the last the
    // newest; many were made and removed on the way.
    const QStringList names = QDir(dir.filePath(QStringLiteral("ring"))).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), ring.files);
    QStringList kept;
    for (const QString &f : files.files())
        kept << QFileInfo(f).fileName();
    QCOMPARE(kept, names);
    const QRegularExpression pattern(QStringLiteral("^run_(\\d{5})_\\d{8}T\\d{6}\\.(log|bin)$"));
    int last = 0;
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        QVERIFY(last == 0 || m.captured(1).toInt() == last + 1);
        last = m.captured(1).toInt();
    }
    QVERIFY2(last > ring.files + 10, qPrintable(QString::number(last)));

    if (format != SessionFormat::Pcapng) {
        QByteArray joined;
        for (int i = 0; i < names.size(); ++i) {
            const QByteArray bytes = contents(files.files().at(i));
            if (format == SessionFormat::Raw && i + 1 < names.size())
                QCOMPARE(bytes.size(), ring.bytes); // filled to the last byte
            if (format == SessionFormat::TextLog) {
                QVERIFY(bytes.endsWith('\n'));
                QVERIFY(bytes.size() <= ring.bytes || bytes.count('\n') == 1);
            }
            joined += bytes;
        }
        QVERIFY(whole.size() > joined.size());
        QVERIFY(whole.endsWith(joined));
        if (format == SessionFormat::TextLog)
            QCOMPARE(whole.at(whole.size() - joined.size() - 1), '\n');
        return;
    }

    const PcapngFile reference = readPcapng(whole);
    QVERIFY2(reference.ok, qPrintable(reference.error));
    QList<PcapngPacket> joined;
    bool oversized = false;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray bytes = contents(files.files().at(i));
        const PcapngFile file = readPcapng(bytes);
        QVERIFY2(file.ok, qPrintable(file.error));
        QCOMPARE(file.sectionComment, reference.sectionComment);
        QVERIFY(file.packets.size() >= 3);
        // A file began by the ring says first which lines hold, at the time
        // of its first packet of the record.
        const PcapngPacket &first = file.packets.at(2);
        const quint8 lines = linesBefore(changes, qint64(first.timestamp));
        QCOMPARE(file.packets.at(0).comment, SessionRecord::linesText(RecordEvent::OutputLines, lines));
        QCOMPARE(file.packets.at(1).comment, SessionRecord::linesText(RecordEvent::InputLines, lines));
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(file.packets.at(k).eventType, quint8(Pcapng::StatusChange));
            QCOMPARE(file.packets.at(k).lines, lines);
            QCOMPARE(file.packets.at(k).timestamp, first.timestamp);
        }
        if (bytes.size() > ring.bytes) {
            // Only a block larger than a file has one to itself.
            QCOMPARE(file.packets.size(), 3);
            QVERIFY(first.comment.startsWith(QLatin1String("Mark: mmm")));
            oversized = true;
        }
        joined += file.packets.mid(2);
    }
    QVERIFY(joined.size() < reference.packets.size());
    const QList<PcapngPacket> tail = reference.packets.mid(reference.packets.size() - joined.size());
    for (qsizetype k = 0; k < joined.size(); ++k) {
        QCOMPARE(joined[k].timestamp, tail[k].timestamp);
        QCOMPARE(joined[k].eventType, tail[k].eventType);
        QCOMPARE(joined[k].lines, tail[k].lines);
        QCOMPARE(joined[k].comment, tail[k].comment);
        QCOMPARE(joined[k].payload, tail[k].payload);
    }
    QVERIFY(oversized);
}

// A ring begun in the middle of a session (the window's Start Live Capture)
// tells in its first file, too, which lines hold where it begins, before its
// first event even when that is a line change.
void tst_RingFiles::captureFromThePresentTellsTheLinesFirst_data()
{
    QTest::addColumn<bool>("closedBefore");
    QTest::addColumn<QString>("outputs");
    QTest::addColumn<QString>("inputs");
    QTest::newRow("lines set") << false << "DTR on, RTS on"
                               << "CTS on, DSR off, CD on, RI off";
    QTest::newRow("port closed") << true << "DTR off, RTS off"
                                 << "CTS off, DSR off, CD off, RI off";
}

void tst_RingFiles::captureFromThePresentTellsTheLinesFirst()
{
    QFETCH(bool, closedBefore);
    QFETCH(QString, outputs);
    QFETCH(QString, inputs);
    QTemporaryDir dir;
    SessionRecord r(dir.filePath(QStringLiteral("spool")));
    qint64 t = LineObserver::now();
    r.portOpened(t, QStringLiteral("/dev/ttyS0"), QStringLiteral("9600,N,8,1"), 0, false);
    r.outputLines(t += Ms, true, true);
    r.inputLines(t += Ms, true, false, true, false);
    r.bytesReceived(t += Ms, "before");
    if (closedBefore)
        r.portClosed(t += Ms);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ring"))));
    LiveCapture capture(r);
    QString why;
    QVERIFY2(capture.start(dir.filePath(QStringLiteral("ring/run.pcapng")), SessionWriter::Options(),
                           LiveCapture::From::Present, &why, RingLimits{3, 10000}),
             qPrintable(why));
    r.outputLines(t += Ms, false, true);
    r.bytesReceived(t += Ms, "after");
    QVERIFY(capture.stop(&why));

    const QStringList names = QDir(dir.filePath(QStringLiteral("ring"))).entryList(QDir::Files);
    QCOMPARE(names.size(), 1);
    const PcapngFile file = readPcapngFile(dir.filePath(QStringLiteral("ring/") + names.first()));
    QVERIFY2(file.ok, qPrintable(file.error));
    QStringList comments;
    for (const PcapngPacket &p : file.packets)
        comments << (p.payload.isEmpty() ? p.comment : QString::fromLatin1(p.payload));
    QCOMPARE(comments, (QStringList{outputs, inputs, "DTR off, RTS on", "after"}));
    QCOMPARE(file.packets.at(0).timestamp, file.packets.at(2).timestamp);
}

// The folder of the ring is gone when the next file is due: the capture
// fails, saying which file, as a live capture whose file fails does.
// With several tapped ports, a file the ring begins tells each port's lines
// on that port's interface, not one port's lines for all.
void tst_RingFiles::eachTappedPortTellsItsOwnLines()
{
    QTemporaryDir dir;
    SessionRecord r(dir.filePath(QStringLiteral("spool")));
    QVERIFY(r.setPorts({{QStringLiteral("PLC"), QStringLiteral("/dev/ttyS1")},
                        {QStringLiteral("HMI"), QStringLiteral("/dev/ttyS2")}}));
    QRandomGenerator random(39);
    // For every port, the wall time of each change and its lines after it.
    std::array<QList<QPair<qint64, quint8>>, 2> changes;
    qint64 t = LineObserver::now();
    for (quint8 port : {1, 2}) {
        r.setPort(port);
        r.portOpened(t, QStringLiteral("/dev/ttyS%1").arg(port), QStringLiteral("115200,N,8,1"), 0, false);
    }
    for (int i = 0; i < 400; ++i) {
        t += 2 * Ms;
        const quint8 port = quint8(1 + random.bounded(2));
        r.setPort(port);
        if (random.bounded(4) == 0) {
            const bool cts = random.bounded(2), dsr = random.bounded(2), cd = random.bounded(2);
            r.inputLines(t, cts, dsr, cd, false);
            changes[port - 1].append(
                {r.wallTimeNs(t),
                 quint8((cts ? RecordEvent::Cts : 0) | (dsr ? RecordEvent::Dsr : 0) | (cd ? RecordEvent::Cd : 0))});
        } else {
            r.bytesReceived(t, randomBytes(1 + random.bounded(800), quint32(i)));
        }
    }
    r.flush();

    const RingLimits ring{5, 10000};
    const QString path = dir.filePath(QStringLiteral("run.pcapng"));
    RingFiles files(path, ring, SessionFormat::Pcapng);
    QString why;
    QVERIFY2(files.start(&why), qPrintable(why));
    SessionWriter::Options options;
    options.gapNs = Ms;
    options.pieceBytes = RingFiles::pieceBytes(ring);
    SessionWriter writer(r, &files, options);
    QVERIFY(writer.begin() && writer.write(r.eventCount()) && writer.finish());
    files.close();

    QCOMPARE(files.files().size(), ring.files);
    // The first file, which begins with the ports' opening, is gone.
    QVERIFY(!files.files().constFirst().contains(QStringLiteral("_00001_")));
    for (const QString &name : files.files()) {
        const PcapngFile file = readPcapngFile(name);
        QVERIFY2(file.ok, qPrintable(file.error));
        // Both ports have spoken long before the last files begin: two
        // status packets each, on the port's own interface, with its lines
        // as they stood at the file's first packet.
        QVERIFY(file.packets.size() > 4);
        const qint64 begins = qint64(file.packets.at(4).timestamp);
        for (int k = 0; k < 2; ++k) {
            const quint8 held = linesBefore(changes[k], begins);
            for (int j = 0; j < 2; ++j) {
                const PcapngPacket &p = file.packets.at(2 * k + j);
                QCOMPARE(p.interfaceId, quint32(k));
                QCOMPARE(p.comment,
                         SessionRecord::linesText(j ? RecordEvent::InputLines : RecordEvent::OutputLines, held));
            }
        }
    }
}

void tst_RingFiles::fileThatCannotBeMadeFailsTheCapture()
{
    QTemporaryDir dir;
    SessionRecord r(dir.filePath(QStringLiteral("spool")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("ring"))));
    LiveCapture capture(r);
    QSignalSpy failed(&capture, &LiveCapture::failed);
    QString why;
    SessionWriter::Options options;
    QVERIFY2(capture.start(dir.filePath(QStringLiteral("ring/run.pcapng")), options, LiveCapture::From::Present, &why,
                           RingLimits{2, 10000}),
             qPrintable(why));
    r.bytesReceived(LineObserver::now(), randomBytes(5000, 1));
    r.flush();
    QVERIFY(capture.isRunning());
    QVERIFY(QDir(dir.path()).rename(QStringLiteral("ring"), QStringLiteral("gone")));
    for (int i = 0; i < 10 && capture.isRunning(); ++i) {
        r.bytesReceived(LineObserver::now() + (i + 1) * 100 * Ms, randomBytes(5000, quint32(i + 2)));
        r.flush();
    }
    QCOMPARE(failed.size(), 1);
    QVERIFY(!capture.isRunning());
    const QString reason = failed.at(0).at(0).toString();
    QVERIFY2(reason.contains(QLatin1String("run_00002_")) && reason.contains(QLatin1String("No such file")),
             qPrintable(reason));
}

// Another ring of the same name begun in the same second: its file stays
// as it is, and this ring does not start.
void tst_RingFiles::fileAlreadyThereIsNotWrittenOver()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcapng"));
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 5; ++s) {
        QFile other(RingFiles::fileName(path, 1, now.addSecs(s)));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("another ring's") == 14);
    }
    RingFiles files(path, RingLimits{2, 10000}, SessionFormat::Pcapng);
    QString why;
    QVERIFY(!files.start(&why));
    QVERIFY2(why.endsWith(QLatin1String(": is there already")), qPrintable(why));
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QCOMPARE(contents(dir.filePath(name)), QByteArray("another ring's"));
}

QTEST_GUILESS_MAIN(tst_RingFiles)
#include "tst_ringfiles.moc"
