// The same bytes at the same times, captured by the window's live capture
// (the session controller over a port link, as the window has it) and by the
// real program run with --headless, each on a socat cable of its own: both
// files hold the packets the user's packet gap cuts, as tshark reads them.

#include "portlink.h"
#include "sessioncontroller.h"
#include "socatpair.h"
#include "tsharkread.h"
#include "testbytes.h"
#include "timelinewindow.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {} // namespace

class tst_CaptureGap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowAndHeadlessCutAlike_data();
    void windowAndHeadlessCutAlike();

private:
    QTemporaryDir m_dir;
};

void tst_CaptureGap::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_CaptureGap::windowAndHeadlessCutAlike_data()
{
    QTest::addColumn<bool>("timelineOpen");
    // The timeline, opened on a port already open, counts its character
    // times at the mode it last saw; the capture must count them at the
    // port's.
    QTest::newRow("timeline open") << true;
    QTest::newRow("no timeline") << false;
}

void tst_CaptureGap::windowAndHeadlessCutAlike()
{
    QFETCH(bool, timelineOpen);
    // 40 character times at 2400,N,8,1: 400 bits at 2400 baud.
    const QString mode = QStringLiteral("2400,N,8,1");
    constexpr qint64 GapMs = 400 * 1000 / 2400;
    const QString config = m_dir.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/NerovaPortlark")));
    QSettings settings(config + QStringLiteral("/NerovaPortlark/NerovaPortlark.ini"), QSettings::IniFormat);
    settings.clear();
    settings.setValue(QStringLiteral("Timeline/Gap"), QStringLiteral("40"));
    settings.setValue(QStringLiteral("Timeline/GapUnit"), QStringLiteral("characters"));
    settings.sync();

    SocatPair windowCable;
    SocatPair headlessCable;
    QVERIFY2(windowCable.start() && headlessCable.start(),
             qPrintable(windowCable.errorString() + headlessCable.errorString()));
    RawTty windowFar(windowCable.pathB());
    RawTty headlessFar(headlessCable.pathB());
    QVERIFY(windowFar.isOpen() && headlessFar.isOpen());

    // The window's side.
    PortLink link;
    QWidget terminal;
    SessionController session(
        link.keepRecord(m_dir.path()), [&link] { return link.settings().modeText(); }, &terminal);
    session.setSettings(&settings);
    PortSettings portSettings;
    QVERIFY(portSettings.setMode(mode));
    const PortError opened = link.open(windowCable.pathA(), portSettings);
    QVERIFY2(opened.isNull(), qPrintable(opened.text()));
    if (timelineOpen)
        TimelineWindow::createAction(&session, &terminal)->trigger();
    const QString windowFile = m_dir.filePath(QStringLiteral("window-%1.pcapng").arg(timelineOpen));
    QVERIFY(session.startLiveCapture(windowFile, SessionFormat::Pcapng));

    // The program's side, reading the same settings.
    const QString headlessFile = m_dir.filePath(QStringLiteral("headless-%1.pcapng").arg(timelineOpen));
    QFile::remove(headlessFile);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(PORTLARK_BINARY),
              {QStringLiteral("--headless"), QStringLiteral("--port"), headlessCable.pathA(), QStringLiteral("--mode"),
               mode, QStringLiteral("--capture"), headlessFile});
    QVERIFY(run.waitForStarted());
    // The file is made once the port is open.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(headlessFile).size() > 0, 20000);

    // Runs of pieces a few ms apart, well inside the gap but past 3.5
    // character times (15 ms), with silences far longer than the gap
    // between them. The pieces go to both cables back to back; the packets
    // expected are cut where the test's own clock saw a silence of a gap.
    const QByteArray bytes = randomBytes(600, 20261214);
    QList<QByteArray> expected;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    qsizetype at = 0;
    for (int burst = 0; burst < 5; ++burst) {
        for (int piece = 0; piece < 4; ++piece) {
            const qsizetype size = 3 + (bytes.at(at) & 0x0f);
            const QByteArray chunk = bytes.mid(at, size);
            at += size;
            QVERIFY(windowFar.writeAll(chunk) && headlessFar.writeAll(chunk));
            const qint64 now = clock.elapsed();
            if (last < 0 || now - last > GapMs)
                expected.append(QByteArray());
            expected.last() += chunk;
            last = now;
            QTest::qWait(30);
        }
        QTest::qWait(600);
    }

    session.stopLiveCapture();
    QCOMPARE(::kill(pid_t(run.processId()), SIGINT), 0);
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QString error;
    QCOMPARE(tsharkPayloads(windowFile, "0x02", &error), expected);
    QCOMPARE(tsharkPayloads(headlessFile, "0x02", &error), expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_MAIN(tst_CaptureGap)
#include "tst_capturegap.moc"
