// The real program run with --headless --ring over a socat cable, fed far
// more than the ring holds: the files left are what Wireshark's tools and
// the program's own reader take, each alone, and together exactly the end of
// what was sent.

#include "programrun.h"
#include "capturefile.h"
#include "socatpair.h"
#include "testbytes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run
{
    int status = -1;
    QByteArray errors;
};

// What a tool says, when it is all it says to the user; tshark's note on
// running as root is no complaint about the file.
QByteArray complaints(QProcess &tool)
{
    QByteArray text;
    for (const QByteArray &line : tool.readAllStandardError().split('\n')) {
        if (!line.isEmpty() && !line.startsWith("Running as user"))
            text += line + '\n';
    }
    return text;
}

// The received bytes and every packet's time, as tshark reads the file.
bool tsharkRead(const QString &path, QByteArray *received, QList<double> *times, QString *error)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("frame.time_epoch"), QStringLiteral("-e"), QStringLiteral("rtacser.eventtype"),
                  QStringLiteral("-e"), QStringLiteral("data.data")});
    const bool ran = tshark.waitForFinished(60000) && tshark.exitCode() == 0;
    const QByteArray said = complaints(tshark);
    if (!ran || !said.isEmpty()) {
        *error = QStringLiteral("tshark -r %1: %2").arg(path, QString::fromLocal8Bit(said));
        return false;
    }
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3)
            continue;
        times->append(fields[0].toDouble());
        if (fields[1] == "0x02")
            *received += QByteArray::fromHex(QByteArray(fields[2]).replace(':', ""));
    }
    return true;
}

// The received bytes as the program's own reader indexes the file alone;
// `kinds` the kinds of its first events.
bool programRead(const QString &path, QByteArray *received, QList<quint8> *kinds, QString *error)
{
    CaptureFile file;
    if (!file.open(path, error))
        return false;
    while (file.indexMore()) {
    }
    for (qint64 i = 0; i < file.eventCount(); ++i) {
        const RecordEvent e = file.event(i);
        if (e.kind == RecordEvent::Skipped) {
            *error = QStringLiteral("%1: %2").arg(path, file.describe(i));
            return false;
        }
        if (kinds->size() < 2)
            kinds->append(e.kind);
        if (e.kind == RecordEvent::Received)
            *received += file.payload(i);
    }
    return true;
}

} // namespace

class tst_RingCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ringHoldsTheEndOfALongRun();
    void ringThatCannotGoOnEndsTheRun();
    void ringThatMakesNoSense_data();
    void ringThatMakesNoSense();

private:
    void start(QProcess &process, const QStringList &arguments);

    QTemporaryDir m_dir;
};

void tst_RingCapture::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty())
        QSKIP("tshark and capinfos are not installed");
    QVERIFY(m_dir.isValid());
}

void tst_RingCapture::start(QProcess &process, const QStringList &arguments)
{
    startWithoutDisplay(process, QStringLiteral(PORTLARK_BINARY), QStringList{QStringLiteral("--headless")} + arguments,
                        m_dir.path());
}

void tst_RingCapture::ringHoldsTheEndOfALongRun()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    const QDir dir(m_dir.filePath(QStringLiteral("ring")));
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    const QStringList nameFilter{QStringLiteral("run_*.pcapng")};

    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--mode"), QStringLiteral("115200,N,8,1"),
                QStringLiteral("--ring"), QStringLiteral("4x20kB"), QStringLiteral("--capture"),
                dir.filePath(QStringLiteral("run.pcapng"))});
    QVERIFY(run.waitForStarted());
    // The first file is made once the port is open.
    QTRY_VERIFY_WITH_TIMEOUT(!dir.entryList(nameFilter, QDir::Files).isEmpty(), 20000);

    // Ten times what the ring holds, in chunks as a line gives them, with
    // idle gaps that end packets.
    const QByteArray sent = randomBytes(800000, 20261214);
    QRandomGenerator random(5);
    for (qsizetype at = 0; at < sent.size();) {
        const qsizetype n = qMin<qsizetype>(sent.size() - at, 1 + random.bounded(4000));
        QVERIFY(far.writeAll(sent.mid(at, n)));
        at += n;
        if (random.bounded(4) == 0)
            QTest::qWait(random.bounded(15));
    }
    // Every byte is in (the newest file ends with the last ones) before the end.
    const auto allIn = [&] {
        const QStringList names = dir.entryList(nameFilter, QDir::Files, QDir::Name);
        QByteArray received;
        QList<quint8> kinds;
        QString error;
        return !names.isEmpty() && programRead(dir.filePath(names.last()), &received, &kinds, &error)
               && received.endsWith(sent.right(64));
    };
    QTRY_VERIFY_WITH_TIMEOUT(allIn(), 60000);
    ::kill(pid_t(run.processId()), SIGINT);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.readAllStandardError(), QByteArray());
    QCOMPARE(run.exitCode(), 0);

    const QStringList names = dir.entryList(nameFilter, QDir::Files, QDir::Name);
    QCOMPARE(dir.entryList(QDir::Files).size(), names.size()); // nothing else was left
    QVERIFY2(names.size() == 4, qPrintable(names.join(u' ')));
    const QRegularExpression pattern(QStringLiteral("^run_(\\d{5})_\\d{8}T\\d{6}\\.pcapng$"));
    QByteArray joined;
    QList<double> times;
    int sequence = 0;
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        QVERIFY(sequence == 0 || m.captured(1).toInt() == sequence + 1);
        sequence = m.captured(1).toInt();
        const QString path = dir.filePath(name);
        QVERIFY2(QFileInfo(path).size() <= 20000, qPrintable(name));

        QProcess capinfos;
        capinfos.start(QStringLiteral("capinfos"), {path});
        QVERIFY(capinfos.waitForFinished(60000));
        const QByteArray said = complaints(capinfos);
        QVERIFY2(capinfos.exitCode() == 0 && said.isEmpty(), said.constData());

        QByteArray received, own;
        QString error;
        QVERIFY2(tsharkRead(path, &received, &times, &error), qPrintable(error));
        QList<quint8> kinds;
        QVERIFY2(programRead(path, &own, &kinds, &error), qPrintable(error));
        QCOMPARE(own.toHex(), received.toHex());
        // Each file the ring began says first which lines hold.
        QCOMPARE(kinds, (QList<quint8>{RecordEvent::OutputLines, RecordEvent::InputLines}));
        joined += received;
    }
    // The oldest files went; what is left is exactly the end of the stream.
    QVERIFY2(sequence > 8, qPrintable(QString::number(sequence)));
    QVERIFY(joined.size() > 3 * 10000 && joined.size() < sent.size());
    QVERIFY2(sent.endsWith(joined), "the files' bytes are not the end of what was sent");
    QVERIFY(std::is_sorted(times.cbegin(), times.cend()));
}

// The ring's folder is taken away while the run goes on: the next file
// cannot be made, and the run ends at once with status 1, saying so.
void tst_RingCapture::ringThatCannotGoOnEndsTheRun()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    const QString folder = m_dir.filePath(QStringLiteral("going"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("run.pcapng"));
    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--ring"), QStringLiteral("2x10kB"),
                QStringLiteral("--capture"), path});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder).entryList(QDir::Files).isEmpty(), 20000);
    QVERIFY(QDir(m_dir.path()).rename(QStringLiteral("going"), QStringLiteral("gone")));
    // Written until the run has ended: a file's worth and more.
    const QByteArray chunk = randomBytes(2000, 9);
    for (int i = 0; i < 100 && run.state() == QProcess::Running; ++i) {
        QVERIFY(far.writeAll(chunk));
        QTest::qWait(20);
    }
    QVERIFY(run.state() == QProcess::NotRunning || run.waitForFinished(60000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(errors.count(u'\n'), 1);
    QVERIFY2(errors.startsWith(QStringLiteral("portlark: --capture %1: stopped: %2/run_00002_").arg(path, folder))
                 && errors.contains(QLatin1String("No such file or directory")),
             qPrintable(errors));
}

void tst_RingCapture::ringThatMakesNoSense_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");
    const QStringList capture{QStringLiteral("--capture"), QStringLiteral("run.pcapng")};
    QTest::newRow("one file") << (capture + QStringList{"--ring", "1x100MB"})
                              << "portlark: --ring \"1x100MB\": the number of files must be 2 to 99999";
    QTest::newRow("files too small") << (capture + QStringList{"--ring", "4x2kB"})
                                     << "portlark: --ring \"4x2kB\": a file's size must be 10 kB to 1 PiB";
    QTest::newRow("no size") << (capture + QStringList{"--ring", "10"})
                             << "portlark: --ring \"10\" is not FILESxSIZE, as 10x100MB (units B, kB, MB, GB, "
                                "KiB, MiB, GiB)";
    QTest::newRow("no capture") << QStringList{"--ring", "4x20kB"} << "portlark: --ring is for a run with --capture";
}

void tst_RingCapture::ringThatMakesNoSense()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);
    QProcess run;
    start(run, QStringList{QStringLiteral("--port"), QStringLiteral("/dev/null")} + arguments);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(run.readAllStandardError()).section(u'\n', 0, 0), complaint);
    QVERIFY(QDir(m_dir.path()).entryList({QStringLiteral("run*")}).isEmpty());
}

QTEST_GUILESS_MAIN(tst_RingCapture)
#include "tst_ringcapture.moc"
