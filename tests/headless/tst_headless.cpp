// The real program run with --headless, with no display and no platform
// plugin named, over a socat cable whose far end the test plays: what it
// captures, how it ends, and the status it ends with.

#include "socatpair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Every byte value, several times over, in an order that is not a count.
QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 256; ++i)
            bytes.append(char((i * 167 + round * 31) & 0xff));
    }
    return bytes;
}

// Whether process `pid` has `device` open.
bool holds(qint64 pid, const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = fds.entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == target)
            return true;
    }
    return false;
}

// What the far end has read until `needle` came (or timeoutMs passed).
QByteArray readUntil(RawTty &tty, QByteArray &seen, const QByteArray &needle, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!seen.contains(needle) && !deadline.hasExpired()) {
        seen += tty.readAvailable();
        if (!seen.contains(needle))
            QTest::qWait(5);
    }
    const qsizetype end = seen.indexOf(needle);
    if (end < 0)
        return QByteArray();
    const QByteArray taken = seen.left(end + needle.size());
    seen.remove(0, end + needle.size());
    return taken;
}

// The bytes tshark reads from a pcapng file as received (event type 2).
QByteArray tsharkReceived(const QString &path, QString *error)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("rtacser.eventtype"), QStringLiteral("-e"), QStringLiteral("data.data")});
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        *error = QString::fromLocal8Bit(tshark.readAllStandardError());
        return QByteArray();
    }
    QByteArray received;
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 2 && fields[0] == "0x02")
            received += QByteArray::fromHex(QByteArray(fields[1]).replace(':', ""));
    }
    return received;
}

} // namespace

class tst_Headless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capture_data();
    void capture();
    void script_data();
    void script();
    void portThatCannotBeUsed_data();
    void portThatCannotBeUsed();
    void durationPastATimersReach();
    void scriptPastTheMemoryLimit();
    void captureAtAPathThatIsNoFile_data();
    void captureAtAPathThatIsNoFile();

private:
    // Starts the program with `arguments` after --headless, without a display.
    void start(QProcess &process, const QStringList &arguments);
    bool finish(QProcess &process, int timeoutMs = 60000);

    QTemporaryDir m_dir;
};

void tst_Headless::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_Headless::start(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PORTLARK_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
}

bool tst_Headless::finish(QProcess &process, int timeoutMs)
{
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
}

// A capture of every byte value, ended each way a run ends: the file is
// complete and holds every byte received, in order.
void tst_Headless::capture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("ending"); // SIGINT, SIGTERM, duration, cable pulled
    QTest::addColumn<int>("status");
    QTest::newRow("pcapng ended by SIGINT") << QStringLiteral("sigint.pcapng") << QStringLiteral("SIGINT") << 0;
    QTest::newRow("bin ended by SIGTERM") << QStringLiteral("sigterm.bin") << QStringLiteral("SIGTERM") << 0;
    QTest::newRow("bin ended by --duration") << QStringLiteral("duration.bin") << QStringLiteral("duration") << 0;
    QTest::newRow("pcapng, cable pulled") << QStringLiteral("pulled.pcapng") << QStringLiteral("pulled") << 1;
    QTest::newRow("text log ended by SIGINT") << QStringLiteral("sigint.txt") << QStringLiteral("SIGINT") << 0;
}

void tst_Headless::capture()
{
    QFETCH(QString, file);
    QFETCH(QString, ending);
    QFETCH(int, status);
    const bool pcapng = file.endsWith(QLatin1String(".pcapng"));
    if (pcapng && QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    const QString path = m_dir.filePath(file);
    QStringList arguments{QStringLiteral("--port"),    pair.pathA(),
                          QStringLiteral("--mode"),    QStringLiteral("115200,N,8,1"),
                          QStringLiteral("--capture"), path};
    if (ending == QLatin1String("duration"))
        arguments << QStringLiteral("--duration") << QStringLiteral("2");
    QProcess run;
    start(run, arguments);
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holds(run.processId(), pair.deviceA()), 20000);

    const QByteArray sent = everyByteValue();
    QVERIFY(far.writeAll(sent));
    // The bytes have reached the file (a pcapng packet once the line has
    // been idle a moment, the text log as hex and more) before the end.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= sent.size(), 20000);

    if (ending == QLatin1String("SIGINT"))
        ::kill(pid_t(run.processId()), SIGINT);
    else if (ending == QLatin1String("SIGTERM"))
        ::kill(pid_t(run.processId()), SIGTERM);
    else if (ending == QLatin1String("pulled"))
        pair.kill();
    QVERIFY(finish(run));
    const QByteArray errors = run.readAllStandardError();
    QCOMPARE(run.exitCode(), status);
    if (status == 0)
        QCOMPARE(errors, QByteArray());
    else
        QVERIFY2(errors.count('\n') == 1 && errors.contains("lost"), errors.constData());

    if (file.endsWith(QLatin1String(".bin"))) {
        QFile captured(path);
        QVERIFY(captured.open(QIODevice::ReadOnly));
        QCOMPARE(captured.readAll(), sent);
    } else if (pcapng) {
        QString error;
        const QByteArray received = tsharkReceived(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(received.toHex(), sent.toHex());
    } else {
        // The text log: one RX line per chunk, opened and closed around them.
        QFile captured(path);
        QVERIFY(captured.open(QIODevice::ReadOnly | QIODevice::Text));
        QByteArray received;
        QByteArrayList tags;
        for (const QByteArray &line : captured.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 2)
                continue;
            tags << fields[1];
            if (fields[1] == "RX") {
                const int length = fields[2].toInt();
                for (int i = 0; i < length; ++i)
                    received.append(char(fields[3 + i].toInt(nullptr, 16)));
            }
        }
        QCOMPARE(received.toHex(), sent.toHex());
        QCOMPARE(tags.constFirst(), QByteArray("PORT"));
        QCOMPARE(tags.constLast(), QByteArray("PORT"));
    }
}

// A login script against a far end that asks for a name and a password:
// its log on standard output as it runs, the failure (file:line) last.
void tst_Headless::script_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine"); // a regular expression
    QTest::newRow("logs in") << QStringLiteral("secret") << QString() << 0 << QStringLiteral("^logged in$");
    QTest::newRow("wrong password") << QStringLiteral("guess") << QString() << 1
                                    << QStringLiteral("login\\.js:9: .*\\$ ");
    QTest::newRow("endless loop ended by --duration")
        << QStringLiteral("loop") << QStringLiteral("2") << 1 << QStringLiteral(".");
}

void tst_Headless::script()
{
    QFETCH(QString, password);
    QFETCH(QString, duration);
    QFETCH(int, status);
    QFETCH(QString, lastLine);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    const QString script = m_dir.filePath(QStringLiteral("login.js"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (password == QLatin1String("loop")) {
            f.write("log(\"spinning\");\nwhile (true) {}\n");
        } else {
            f.write("write(\"\\r\");\n"
                    "expect(\"login: \");\n"
                    "log(\"asked for a name\");\n"
                    "write(\"root\\r\");\n"
                    "expect(\"Password: \");\n"
                    "log(\"asked for the password\");\n"
                    "write(\""
                    + password.toUtf8()
                    + "\\r\");\n"
                      "// the prompt, or a timeout on this line\n"
                      "expect(\"$ \", 3000);\n"
                      "log(\"logged in\");\n");
        }
    }
    QStringList arguments{QStringLiteral("--port"), pair.pathA(), QStringLiteral("--script"), script};
    if (!duration.isEmpty())
        arguments << QStringLiteral("--duration") << duration;
    QProcess run;
    start(run, arguments);
    QVERIFY(run.waitForStarted());

    if (password != QLatin1String("loop")) {
        QByteArray seen;
        QVERIFY(!readUntil(far, seen, "\r").isEmpty());
        QVERIFY(far.writeAll("\r\nlogin: "));
        QCOMPARE(readUntil(far, seen, "\r"), QByteArray("root\r"));
        QVERIFY(far.writeAll("Password: "));
        const QByteArray given = readUntil(far, seen, "\r");
        QVERIFY(far.writeAll(given == "secret\r" ? "\r\nWelcome\r\n$ " : "\r\nLogin incorrect\r\nlogin: "));
    }
    QVERIFY(finish(run));
    QCOMPARE(run.exitCode(), status);
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(QRegularExpression(lastLine).match(lines.constLast()).hasMatch(), qPrintable(lines.join(u'|')));
    if (password == QLatin1String("loop"))
        QCOMPARE(lines.constFirst(), QStringLiteral("spinning"));
    else
        QVERIFY2(lines.contains(QStringLiteral("asked for the password")), qPrintable(lines.join(u'|')));
}

// A port that cannot be opened: one line naming it and why, status 2.
void tst_Headless::portThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("no such device") << QStringLiteral("/dev/ttyPortlarkMissing");
    QTest::newRow("not a serial device") << QStringLiteral("/dev/null");
    QTest::newRow("network port refusing") << QStringLiteral("tcp://127.0.0.1:1");
}

void tst_Headless::portThatCannotBeUsed()
{
    QFETCH(QString, port);
    const QString path = m_dir.filePath(QStringLiteral("never.pcapng"));
    QProcess run;
    start(run, {QStringLiteral("--port"), port, QStringLiteral("--capture"), path});
    QVERIFY(finish(run));
    QCOMPARE(run.exitCode(), 2);
    const QByteArray errors = run.readAllStandardError();
    QVERIFY2(errors.count('\n') == 1 && errors.contains(port.toLocal8Bit()), errors.constData());
    QCOMPARE(run.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFileInfo::exists(path));
}

// Durations past what a timer holds in an int of milliseconds (24.8 days;
// 4294968 s wraps round to 0.7 s): the run goes on until it is told to end.
void tst_Headless::durationPastATimersReach()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    for (const QString &duration : {QStringLiteral("4294968"), QStringLiteral("2592000")}) {
        QProcess run;
        start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--duration"), duration});
        QVERIFY(run.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holds(run.processId(), pair.deviceA()), 20000);
        QVERIFY2(!run.waitForFinished(1500), qPrintable(duration));
        ::kill(pid_t(run.processId()), SIGINT);
        QVERIFY(finish(run));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.readAllStandardError(), QByteArray());
    }
}

// A script that allocates without end is stopped at the memory limit and
// fails, naming it; the program ends as it should, its capture complete with
// what the far end sent while the script grew.
void tst_Headless::scriptPastTheMemoryLimit()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    const QString script = m_dir.filePath(QStringLiteral("hog.js"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Typed arrays filled natively: the limit comes within a second (plain
        // arrays of numbers take the engine twenty).
        f.write("expect(\"go\");\nlog(\"growing\");\nlet a = [];\nwhile (true)\n"
                "    a.push(new Uint8Array(1 << 22).fill(1));\n");
    }
    const QString path = m_dir.filePath(QStringLiteral("hog.pcapng"));
    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path, QStringLiteral("--script"),
                script});
    QVERIFY(run.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holds(run.processId(), pair.deviceA()), 20000);
    const QByteArray sent = everyByteValue() + "go";
    QVERIFY(far.writeAll(sent));
    // Should the limit fail, the program is not let take the machine's
    // memory: past a few times the limit it is killed and the test fails.
    QDeadlineTimer deadline(120000);
    qint64 largest = 0;
    while (run.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QFile statm(QStringLiteral("/proc/%1/statm").arg(run.processId()));
        if (statm.open(QIODevice::ReadOnly))
            largest = qMax(largest, statm.readAll().split(' ').value(1).toLongLong() * 4096);
        if (largest > qint64(3) * 1024 * 1024 * 1024)
            run.kill();
        run.waitForFinished(10);
    }
    QVERIFY2(largest <= qint64(3) * 1024 * 1024 * 1024, "the script was not stopped");
    QVERIFY(run.state() == QProcess::NotRunning && run.exitStatus() == QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 2, qPrintable(lines.join(u'|')));
    QCOMPARE(lines.constFirst(), QStringLiteral("growing"));
    QCOMPARE(lines.constLast(), QStringLiteral("hog.js: stopped: memory limit of 512 MiB reached"));
    QString error;
    QCOMPARE(tsharkReceived(path, &error).toHex(), sent.toHex());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// --capture at a link or a FIFO: refused at once, before anything is written
// through it, with one line and status 2; what the link leads to is as it was.
void tst_Headless::captureAtAPathThatIsNoFile_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("link to a file") << QStringLiteral("link") << QByteArray("is a link");
    QTest::newRow("FIFO nobody reads") << QStringLiteral("fifo") << QByteArray("is not a regular file");
}

void tst_Headless::captureAtAPathThatIsNoFile()
{
    QFETCH(QString, planted);
    QFETCH(QByteArray, reason);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.pcapng"));
    const QString target = dir.filePath(QStringLiteral("passwd"));
    const QByteArray precious = "root:x:0:0:root:/root:/bin/bash\n";
    if (planted == QLatin1String("link")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(precious) == precious.size());
        f.close();
        QVERIFY(QFile::link(target, path));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    QProcess run;
    start(run, {QStringLiteral("--port"), pair.pathA(), QStringLiteral("--capture"), path});
    // A FIFO opened for writing would wait for a reader for ever.
    const bool ended = finish(run);
    if (!ended)
        run.kill();
    QVERIFY(ended);
    QCOMPARE(run.exitCode(), 2);
    const QByteArray errors = run.readAllStandardError();
    QVERIFY2(errors.count('\n') == 1 && errors.contains(QFile::encodeName(path)) && errors.contains(reason),
             errors.constData());
    if (planted == QLatin1String("link")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), precious);
    } else {
        struct stat st
        {};
        QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_headless.moc"
