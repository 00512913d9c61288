// The real program started on a device path and mode from its command line:
// it opens that device at once and keeps the choice as a choice made in the
// window is kept. Started with capture files, it opens each it can in a
// timeline window of its own and says which it cannot.

#include "sessionrecord.h"
#include "sessionwriter.h"
#include "socatpair.h"
#include "usersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The windows of process `pid` whose title matches `pattern` (on the X
// display of the environment).
QStringList windowsOf(qint64 pid, const QString &pattern)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), pattern});
    if (!xdotool.waitForFinished(30000))
        return {};
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Whether process `pid` holds `device` (or a file) open.
bool holds(qint64 pid, const QString &device)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList names = QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFileInfo(fds + u'/' + name).symLinkTarget() == device)
            return true;
    }
    return false;
}

} // namespace

class tst_CommandLineE2e : public QObject
{
    Q_OBJECT

private slots:
    void startsOnTheDeviceGiven();
    void opensTheFilesGiven();
};

void tst_CommandLineE2e::startsOnTheDeviceGiven()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));

    // The stored port is another one: the command line must win over it.
    QTemporaryDir config;
    const QString ini = writeUserSettings(config.path(), "[Settings]\nCOMModeString=\"9600,N,8,1\"\nCommPort=0\n");
    QVERIFY(!ini.isEmpty());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), config.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(PORTLARK_BINARY),
                  {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--mode"), QStringLiteral("19200,e,7,1")});
    QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(holds(program.processId(), pair.deviceA()) || program.state() != QProcess::Running, 60000);
    QVERIFY2(holds(program.processId(), pair.deviceA()), "the program did not open the device given");

    QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);

    QSettings saved(ini, QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("Ports/COM5")).toString(), pair.pathA());
    QCOMPARE(saved.value(QStringLiteral("Settings/CommPort")).toString(), QStringLiteral("5"));
    QCOMPARE(saved.value(QStringLiteral("Settings/COMModeString")).toString(), QStringLiteral("19200,E,7,1"));
}

// A saved session and a file that is not there: the program starts, opens
// the one (in a window titled with its name once it is read whole, under X)
// and names the other on standard error, without waiting for the box that
// tells of it too.
void tst_CommandLineE2e::opensTheFilesGiven()
{
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("bench notes.pcapng"));
    {
        SessionRecord record(dir.filePath(QStringLiteral("spool")));
        QVERIFY(record.isValid());
        const qint64 t0 = record.startMonotonic();
        record.portOpened(t0, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("9600,N,8,1"), 0, false);
        for (int i = 0; i < 50; ++i)
            record.bytesReceived(t0 + (i + 1) * 100000000LL, QByteArrayLiteral("reading 42\r\n"));
        record.flush();
        QFile out(saved);
        QVERIFY(out.open(QIODevice::WriteOnly));
        SessionWriter writer(record, &out, SessionWriter::Options{});
        QVERIFY(writer.begin() && writer.write(record.eventCount()) && writer.finish());
    }
    const QString missing = dir.filePath(QStringLiteral("gone.pcapng"));

    // Under X the windows can be seen from outside; without it the open
    // file is the sign.
    const bool x = !qEnvironmentVariableIsEmpty("DISPLAY")
                   && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), x ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PORTLARK_BINARY), {saved, missing});
    QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));

    QByteArray err;
    const QByteArray told = "portlark: cannot open " + QFile::encodeName(missing) + ": No such file or directory\n";
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += program.readAllStandardError()).contains(told) || program.state() != QProcess::Running, 60000);
    QVERIFY2(err.contains(told), err.constData());
    QCOMPARE(program.state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(holds(program.processId(), saved), 30000);
    if (x) {
        QTRY_COMPARE_WITH_TIMEOUT(
            windowsOf(program.processId(), QStringLiteral("^bench notes\\.pcapng - Timeline$")).size(), 1, 60000);
        QCOMPARE(windowsOf(program.processId(), QStringLiteral("^Portlark$")).size(), 1);
    }

    QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
}

QTEST_GUILESS_MAIN(tst_CommandLineE2e)
#include "tst_commandline_e2e.moc"
