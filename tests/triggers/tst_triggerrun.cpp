// A run without a window fed through a socat cable on a known schedule,
// with triggers: the snapshot holds exactly the frames of its window, by the
// run's own full record, read back with tshark and capinfos; a capture started and stopped by conditions holds
// exactly the chunks between them; a run ends on a trigger with status 3.

#include "programrun.h"
#include "socatpair.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Whether process `pid` has `device` open.
bool holds(qint64 pid, const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == target)
            return true;
    }
    return false;
}

struct Packet
{
    qint64 ns = 0; // since the epoch, exactly as the file has it
    QByteArray data;
    bool operator==(const Packet &) const = default;
};

qint64 epochNs(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split('.');
    const QByteArray fraction = (parts.value(1) + "000000000").left(9);
    return parts.value(0).toLongLong() * 1'000'000'000 + fraction.toLongLong();
}

// The data packets tshark reads, with their stamps.
QList<Packet> packets(const QString &path, QString *error)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("frame.time_epoch"), QStringLiteral("-e"), QStringLiteral("data")});
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        *error = QString::fromLocal8Bit(tshark.readAllStandardError());
        return {};
    }
    QList<Packet> list;
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2 && !f[1].isEmpty())
            list.append({epochNs(f[0]), QByteArray::fromHex(f[1])});
    }
    return list;
}

// capinfos' count of the file's packets, every kind.
int capinfosCount(const QString &path)
{
    QProcess capinfos;
    capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-c"), QStringLiteral("-M"), path});
    if (!capinfos.waitForFinished(60000))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Number of packets:\\s+(\\d+)"))
                                          .match(QString::fromLocal8Bit(capinfos.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class tst_TriggerRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void snapshot();
    void startAndStop();
    void neverFired();
    void refused_data();
    void refused();

private:
    void start(QProcess &process, const QStringList &arguments);
    // Writes `chunks` to the far end of `pair`, chunk k at k * spacingMs;
    // the time each went out, in ns since the first.
    QList<qint64> feed(SocatPair &pair, QProcess &run, const QByteArrayList &chunks, int spacingMs);
    QTemporaryDir m_dir;
};

void tst_TriggerRun::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty())
        QSKIP("tshark and capinfos are not installed");
    QVERIFY(m_dir.isValid());
}

void tst_TriggerRun::start(QProcess &process, const QStringList &arguments)
{
    startWithoutDisplay(
        process, QStringLiteral(PORTLARK_BINARY),
        QStringList{QStringLiteral("--headless"), QStringLiteral("--mode"), QStringLiteral("115200,N,8,1")} + arguments,
        m_dir.path());
}

QList<qint64> tst_TriggerRun::feed(SocatPair &pair, QProcess &run, const QByteArrayList &chunks, int spacingMs)
{
    RawTty far(pair.pathB());
    if (!far.isOpen())
        return {};
    QElapsedTimer clock;
    clock.start();
    QList<qint64> sentAt;
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        while (clock.elapsed() < k * spacingMs)
            QThread::msleep(1);
        sentAt.append(clock.nsecsElapsed());
        // Once the run has ended on its trigger, the cable takes the rest.
        if (!far.writeAll(chunks[k], 5000) && run.state() == QProcess::Running)
            return {};
    }
    return sentAt;
}

// The pattern AB CD EF 01 spans chunks 11 and 12, chunks 100 ms apart, the
// window 550 ms each side. The reference is the program's own record of the
// same run: its spool, left behind by killing the run once the snapshot is
// there, read with tshark.
void tst_TriggerRun::snapshot()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString path = m_dir.filePath(QStringLiteral("snapshot.pcapng"));
    QProcess run;
    start(run,
          {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path, QStringLiteral("--trigger"),
           QStringLiteral("bytes:AB CD EF 01"), QStringLiteral("--pre"), QStringLiteral("0.55s"),
           QStringLiteral("--post"), QStringLiteral("550ms"), QStringLiteral("--duration"), QStringLiteral("120")});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holds(run.processId(), pair.deviceA()), 20000);

    QByteArrayList chunks;
    for (int k = 0; k < 30; ++k) {
        QByteArray c = QStringLiteral("[%1]").arg(k, 2, 10, QLatin1Char('0')).toLatin1() + "....";
        if (k == 11)
            c += "\xAB\xCD";
        if (k == 12)
            c.prepend("\xEF\x01");
        chunks.append(c);
    }
    QCOMPARE(feed(pair, run, chunks, 100).size(), chunks.size());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);
    // Killed, the run leaves its spool: everything it recorded, stamped.
    ::kill(pid_t(run.processId()), SIGKILL);
    QVERIFY(run.waitForFinished(60000));
    const QDir cache(m_dir.filePath(QStringLiteral("cache/NerovaPortlark")));
    const QStringList spools = cache.entryList({QStringLiteral("session-*.pcapng")}, QDir::Files, QDir::Time);
    QVERIFY(!spools.isEmpty());
    const QString spool = cache.filePath(spools.constFirst());

    QString error;
    const QList<Packet> file = packets(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Every packet of the file is a data packet (capinfos counts all).
    QCOMPARE(capinfosCount(path), int(file.size()));
    const QList<Packet> all = packets(spool, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QFile::remove(spool);

    // The hit is the event completing the pattern (chunk 12 as it was read);
    // the window is every received event stamped within 550 ms of it.
    const auto hit
        = std::find_if(all.cbegin(), all.cend(), [](const Packet &p) { return p.data.contains("\xEF\x01"); });
    QVERIFY(hit != all.cend());
    QList<Packet> want;
    for (const Packet &p : all) {
        if (p.ns >= hit->ns - 550'000'000 && p.ns <= hit->ns + 550'000'000)
            want.append(p);
    }
    QCOMPARE(file, want);
    // Half a second either side of chunks 100 ms apart: several each side.
    QVERIFY(want.size() >= 7);
    QVERIFY(want.constFirst().ns < hit->ns && want.constLast().ns > hit->ns);
}

// The capture starts with the chunk holding START and stops with the one
// holding STOP; the run ends on a later text.
void tst_TriggerRun::startAndStop()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString path = m_dir.filePath(QStringLiteral("startstop.pcapng"));
    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path,
                QStringLiteral("--trigger-start"), QStringLiteral("text:/ST(AR)?T/"), QStringLiteral("--trigger-stop"),
                QStringLiteral("text:/STOP\\d/"), QStringLiteral("--end-on"), QStringLiteral("text:/more after/"),
                QStringLiteral("--duration"), QStringLiteral("120")});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holds(run.processId(), pair.deviceA()), 20000);
    // STOP before START does not stop; the START is cut between chunks.
    const QByteArrayList chunks{"noise STOP1 ", "more ", "a ST",   "ART b ", "data ",
                                "ST",           "OP",    "7 tail", "after ", "more after "};
    QCOMPARE(feed(pair, run, chunks, 150).size(), chunks.size());
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 3);
    QString error;
    QByteArray data;
    for (const Packet &p : packets(path, &error))
        data += p.data;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // From the chunk completing START to the one completing STOP7.
    QCOMPARE(data, QByteArray("ART b data STOP7 tail"));
}

// Neither the snapshot nor the end fires: the run ends by its duration with
// status 0, says so, and leaves no file.
void tst_TriggerRun::neverFired()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString path = m_dir.filePath(QStringLiteral("never.pcapng"));
    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path, QStringLiteral("--trigger"),
                QStringLiteral("line:CTS"), QStringLiteral("--pre"), QStringLiteral("1"), QStringLiteral("--post"),
                QStringLiteral("1"), QStringLiteral("--end-on"), QStringLiteral("count:1000000 bytes"),
                QStringLiteral("--duration"), QStringLiteral("1")});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(run.readAllStandardError().contains("never fired"));
    QVERIFY(!QFileInfo::exists(path));
}

// Options and conditions that cannot be right: status 2, one line saying
// which and why (a condition's column), no file.
void tst_TriggerRun::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("a condition that does not read")
        << QStringList{"--trigger", "bytes:01 0G", "--pre", "1", "--post", "1"}
        << "--trigger \"bytes:01 0G\": column 11: \"G\" is not a hex digit";
    QTest::newRow("an unknown field to end on") << QStringList{"--end-on", "field:modbus.unti == 1"}
                                                << "--end-on \"field:modbus.unti == 1\": column 7: unknown field";
    QTest::newRow("a snapshot without its window") << QStringList{"--trigger", "problem"} << "--pre and --post";
    QTest::newRow("a time that is none") << QStringList{"--trigger", "problem", "--pre", "5 parsecs"}
                                         << "--pre \"5 parsecs\" is not a time";
    QTest::newRow("--post with only a start")
        << QStringList{"--trigger-start", "problem", "--post", "1"} << "--post is for --trigger or --trigger-stop";
    QTest::newRow("a snapshot into a folder that is not there")
        << QStringList{"--trigger", "problem", "--pre", "1", "--capture", "/nonexistent-folder/x.pcapng"}
        << "--capture /nonexistent-folder/x.pcapng:";
    QTest::newRow("a start into a folder that is not there")
        << QStringList{"--trigger-start", "problem", "--capture", "/nonexistent-folder/x.pcapng"}
        << "--capture /nonexistent-folder/x.pcapng: cannot write in /nonexistent-folder";
    QTest::newRow("a snapshot and a start")
        << QStringList{"--trigger", "problem", "--pre", "1", "--trigger-start", "problem"}
        << "cannot go with --trigger-start";
}

void tst_TriggerRun::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString path = m_dir.filePath(QStringLiteral("refused.pcapng"));
    QProcess run;
    start(run, QStringList{QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path} + arguments);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(errors.contains(said), qPrintable(errors));
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_GUILESS_MAIN(tst_TriggerRun)
#include "tst_triggerrun.moc"
