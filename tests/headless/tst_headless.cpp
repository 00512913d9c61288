// The real program run with --headless, with no display and no platform
// plugin named, over a socat cable whose far end the test plays: what it
// captures, how it ends, and the status it ends with.

#include "socatpair.h"
#include "tsharkread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The bytes tshark reads from a pcapng file as received (event type 2) or
// as sent (event type 1).
QByteArray tsharkBytes(const QString &path, QString *error, const QByteArray &eventType = "0x02")
{
    return tsharkPayloads(path, eventType, error).join();
}

// A pseudo-terminal whose far side the test holds and reads when it likes (or
// never). With nothing between (no socat, which hangs its other end up as
// soon as the program closes, losing what that end had not read yet), what
// the program's side took stays readable here after the program closed it.
class HeldPty
{
public:
    HeldPty()
    {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0 && (::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HeldPty()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldPty(const HeldPty &) = delete;
    HeldPty &operator=(const HeldPty &) = delete;

    QString devicePath() const
    {
        char name[128];
        return m_fd >= 0 && ::ptsname_r(m_fd, name, sizeof name) == 0 ? QString::fromLocal8Bit(name) : QString();
    }
    // What is waiting on this side now, up to `most` bytes.
    QByteArray read(qsizetype most = std::numeric_limits<qsizetype>::max())
    {
        QByteArray bytes;
        char buffer[65536];
        for (ssize_t n;
             m_fd >= 0 && bytes.size() < most
             && (n = ::read(m_fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, most - bytes.size())))) > 0;)
            bytes.append(buffer, n);
        return bytes;
    }
    // Reads on until `bytes` holds `count` (what the kernel still moves
    // after the other side closed arrives a moment later) or time is up.
    void readUpTo(QByteArray &bytes, qsizetype count, int timeoutMs = 60000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (bytes.size() < count && !deadline.hasExpired()) {
            bytes += read(count - bytes.size());
            if (bytes.size() < count)
                QTest::qWait(5);
        }
    }

private:
    int m_fd = -1;
};

// What the output test's script writes: bytes from a 32-bit linear
// congruential generator, in writes whose sizes (1 to 64 KiB) it picks too.
// The script computes them in JavaScript; this is the test's own model.
QByteArray generatedOutput(qsizetype total)
{
    quint32 x = 20261214;
    const auto next = [&x] { return x = x * 1103515245u + 12345u; };
    QByteArray bytes;
    bytes.reserve(total);
    while (bytes.size() < total) {
        const qsizetype n = std::min<qsizetype>(total - bytes.size(), 1 + (next() >> 16));
        for (qsizetype i = 0; i < n; ++i)
            bytes.append(char(next() >> 24));
    }
    return bytes;
}

QByteArray generatingScript(qsizetype total)
{
    return "var x = 20261214;\n"
           "function next() { x = (Math.imul(x, 1103515245) + 12345) >>> 0; return x; }\n"
           "var left = "
           + QByteArray::number(total)
           + ";\n"
             "while (left > 0) {\n"
             "    var n = Math.min(left, 1 + (next() >>> 16));\n"
             "    var block = new Uint8Array(n);\n"
             "    for (var i = 0; i < n; ++i)\n"
             "        block[i] = next() >>> 24;\n"
             "    write(block);\n"
             "    left -= n;\n"
             "}\n"
             "log(\"written\");\n";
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
    void scriptOutput_data();
    void scriptOutput();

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
        const QByteArray received = tsharkBytes(path, &error);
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
    QCOMPARE(tsharkBytes(path, &error).toHex(), sent.toHex());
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

// A script that writes more than the line takes at once and ends: the run
// waits for its output before the port closes. A far end that reads late or
// slowly gets every byte, and the capture holds as sent exactly what it got;
// one that never reads makes the run fail saying how many bytes did not go,
// and the capture holds as sent exactly what the far end can read after.
void tst_Headless::scriptOutput_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("reading"); // late, slowly, never
    QTest::newRow("1 MiB, far end reads late") << (1 << 20) << QStringLiteral("late");
    QTest::newRow("1 MiB, far end reads slowly") << (1 << 20) << QStringLiteral("slowly");
    QTest::newRow("6 MiB (more than is queued at once), far end reads late") << (6 << 20) << QStringLiteral("late");
    QTest::newRow("1 MiB, far end never reads") << (1 << 20) << QStringLiteral("never");
}

void tst_Headless::scriptOutput()
{
    QFETCH(int, total);
    QFETCH(QString, reading);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    const bool never = reading == QLatin1String("never");
    HeldPty far;
    QVERIFY(!far.devicePath().isEmpty());

    const QString script = m_dir.filePath(QStringLiteral("output.js"));
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(generatingScript(total));
    }
    const QString capture
        = m_dir.filePath(QStringLiteral("output-%1.pcapng").arg(QTest::currentDataTag()).replace(u' ', u'-'));
    QProcess run;
    start(run, {QStringLiteral("--port"), far.devicePath(), QStringLiteral("--mode"), QStringLiteral("115200,N,8,1"),
                QStringLiteral("--script"), script, QStringLiteral("--capture"), capture});
    QVERIFY(run.waitForStarted());

    const QByteArray expected = generatedOutput(total);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer guard(240000);
    while (run.state() != QProcess::NotRunning && !guard.hasExpired()) {
        // Late: nothing until the script has long queued all it could.
        if (reading == QLatin1String("late") && clock.elapsed() > 1500)
            got += far.read();
        else if (reading == QLatin1String("slowly"))
            got += far.read(2048);
        run.waitForFinished(reading == QLatin1String("slowly") ? 2 : 20);
    }
    QCOMPARE(run.state(), QProcess::NotRunning);
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = run.readAllStandardError();
    const QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("written")), qPrintable(lines.join(u'|')));
    QString error;
    const QByteArray captured = tsharkBytes(capture, &error, "0x01");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    if (never) {
        QCOMPARE(run.exitCode(), 1);
        const QRegularExpressionMatch told
            = QRegularExpression(QStringLiteral("^portlark: --port .*: (\\d+) bytes were not sent: the port took none"))
                  .match(QString::fromLocal8Bit(errors));
        QVERIFY2(told.hasMatch(), errors.constData());
        // What left the program is in the record; the rest is counted.
        QCOMPARE(captured.size() + told.captured(1).toLongLong(), qint64(total));
        QVERIFY(captured.size() < total);
        far.readUpTo(got, captured.size());
        QCOMPARE(got.size(), captured.size());
        QVERIFY(got == expected.left(got.size()));
        QVERIFY(captured == got);
        return;
    }
    QCOMPARE(errors, QByteArray());
    QCOMPARE(run.exitCode(), 0);
    far.readUpTo(got, total);
    QCOMPARE(got.size(), qsizetype(total));
    QVERIFY(got == expected);
    QCOMPARE(captured.size(), got.size());
    QVERIFY(captured == got);
}

QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_headless.moc"
