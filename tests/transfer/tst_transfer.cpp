// XMODEM and YMODEM against lrzsz's sx, rx, sb and rb: each side of a socat
// pseudo-terminal pair, lrzsz on the far end, optionally a relay between two
// pairs that damages about 5 % of the blocks (seeded), and the far end
// giving up or cancelling.

#include "porttransfer.h"
#include "portlink.h"
#include "socatpair.h"
#include "testbytes.h"
#include "xmodemblock.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers the program is several times slower: the big files
// are a fifth of the size, still thousands of blocks.
constexpr qint64 Big = 2 * 1024 * 1024;
#else
constexpr qint64 Big = 10 * 1024 * 1024;
#endif
constexpr qint64 Damaged = 256 * 1024;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// XMODEM carries no length: what arrives is the file and then SUB bytes up
// to the end of its last block (128 or 1024 bytes).
bool paddedCopy(const QByteArray &got, const QByteArray &sent, QString *why)
{
    if (!got.startsWith(sent)) {
        *why = QStringLiteral("%1 bytes arrived for %2; their start differs").arg(got.size()).arg(sent.size());
        return false;
    }
    const QByteArray tail = got.mid(sent.size());
    if (got.size() % 128 != 0 || tail.size() >= 1024 || tail.count(Xmodem::Sub) != tail.size()) {
        *why = QStringLiteral("%1 bytes arrived for %2: not SUB padding to a block").arg(got.size()).arg(sent.size());
        return false;
    }
    return true;
}

#define WAIT_UNTIL(expr, timeout)                                                                                      \
    do {                                                                                                               \
        QDeadlineTimer until(timeout);                                                                                 \
        while (!(expr) && !until.hasExpired())                                                                         \
            QTest::qWait(20);                                                                                          \
    } while (false)

// The program on the far end of a device, its input and output on it.
void startOnDevice(QProcess &process, const QString &device, const QStringList &command, const QString &folder,
                   bool piped = true)
{
    process.setWorkingDirectory(folder);
    // Its progress is noise; what it says is read when a test fails.
    process.setStandardErrorFile(folder + QStringLiteral("/far.log"));
    // lrzsz times some waits in tenths of a second by the wall clock: on a
    // loaded machine a far end not scheduled in time gives up on a block
    // (and the protocol cannot always tell a late ACK from a new one), so it
    // runs ahead of the crowd.
    const QStringList program
        = QStringList{QStringLiteral("nice"), QStringLiteral("-n"), QStringLiteral("-10")} + command;
    if (piped) {
        // Through socat on pipes: lrzsz flushes its terminal as it ends,
        // which on a pseudo-terminal can throw away its last byte (the final
        // ACK) before the other side has read it; a serial line would have
        // sent it. socat passes on all it had before it ends.
        process.start(QStringLiteral("socat"),
                      {QStringLiteral("FILE:%1,raw,echo=0").arg(device), QStringLiteral("EXEC:") + program.join(u' ')});
        return;
    }
    // Its own process, to be killed.
    process.start(QStringLiteral("/bin/sh"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("d=$1; shift; exec \"$@\" <\"$d\" >\"$d\""),
                              QStringLiteral("sh"), device}
                      + program);
}

// The far end ahead of a loaded machine (see startOnDevice): the cable's
// processes too, which must read each byte lrzsz writes in time.
void ahead(qint64 pid)
{
    if (pid > 0)
        ::setpriority(PRIO_PROCESS, id_t(pid), -10);
}

// The cable between the port and the far end: one socat pair, or two with
// the damaging relay between them.
struct Cable
{
    SocatPair near;
    std::unique_ptr<SocatPair> far;
    QProcess relay;
    QString farEnd;

    bool start(bool damage, bool checksum, quint32 seed, const QString &folder)
    {
        if (!near.start())
            return false;
        ahead(near.processId());
        farEnd = near.pathB();
        if (!damage)
            return true;
        far = std::make_unique<SocatPair>();
        if (!far->start())
            return false;
        ahead(far->processId());
        const QString ready = folder + QStringLiteral("/relay.ready");
        QStringList args{QStringLiteral(RELAY_SCRIPT),
                         near.pathB(),
                         far->pathA(),
                         QStringLiteral("--corrupt"),
                         QStringLiteral("5"),
                         QStringLiteral("--seed"),
                         QString::number(seed),
                         QStringLiteral("--ready"),
                         ready};
        if (checksum)
            args << QStringLiteral("--checksum");
        relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay.start(QStringLiteral("python3"), args);
        ahead(relay.processId());
        WAIT_UNTIL(QFile::exists(ready), 20000);
        farEnd = far->pathB();
        return QFile::exists(ready);
    }
    ~Cable()
    {
        if (relay.state() != QProcess::NotRunning) {
            relay.terminate();
            relay.waitForFinished(5000);
        }
    }
};

PortSettings lineSettings()
{
    PortSettings settings;
    settings.setMode(QStringLiteral("115200,N,8,1"));
    return settings;
}

struct Outcome
{
    bool ok = false;
    QString message;
    TransferProgress progress;
};

// Runs the transfer on `device` until it ends.
Outcome runTransfer(PortLink &link, const TransferRequest &request, int timeoutMs = 240000)
{
    PortTransfer transfer(&link, request);
    QSignalSpy finished(&transfer, &PortTransfer::finished);
    QString why;
    if (!transfer.start(&why))
        return {false, QStringLiteral("did not start: ") + why, {}};
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return {false, QStringLiteral("did not end"), transfer.progress()};
    return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString(), transfer.progress()};
}

} // namespace

class tst_Transfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendToLrzsz_data();
    void sendToLrzsz();
    void receiveFromLrzsz_data();
    void receiveFromLrzsz();
    void farEndGivesUp_data();
    void farEndGivesUp();
    void headlessRun_data();
    void headlessRun();

private:
    void againstFarEnd(const TransferRequest &request, const QStringList &command, bool damage, quint32 seed,
                       const QTemporaryDir &dir, const QString &farFolder);
};

void tst_Transfer::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    for (const char *program : {"sx", "rx", "sb", "rb"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP("lrzsz is not installed");
    }
}

void tst_Transfer::sendToLrzsz_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("damage");

    QTest::newRow("xmodem-1k, 10 MiB to rx")
        << "xmodem-1k" << QList<qint64>{Big} << QStringList{"rx", "-t", "100", "-c", "out"} << false;
    QTest::newRow("ymodem, 2 files to rb")
        << "ymodem" << QList<qint64>{Big + 321, 5000} << QStringList{"rb", "-t", "100"} << false;
    QTest::newRow("xmodem checksum to rx")
        << "xmodem" << QList<qint64>{20037} << QStringList{"rx", "-t", "100", "out"} << false;
    QTest::newRow("xmodem-crc to rx") << "xmodem-crc" << QList<qint64>{50001}
                                      << QStringList{"rx", "-t", "100", "-c", "out"} << false;
    QTest::newRow("xmodem-1k to rx, 5 % damaged")
        << "xmodem-1k" << QList<qint64>{Damaged} << QStringList{"rx", "-t", "100", "-c", "out"} << true;
    QTest::newRow("ymodem to rb, 5 % damaged")
        << "ymodem" << QList<qint64>{Damaged + 77, 3000} << QStringList{"rb", "-t", "100"} << true;
}

// Runs `request` over a cable (damaged by the relay when `damage`, seeded
// with `seed`) against `command` started on the far end in `farFolder`: the
// transfer ends well on both sides, retries when the relay damaged blocks,
// and none of its bytes reach the pane or the parts that react.
void tst_Transfer::againstFarEnd(const TransferRequest &request, const QStringList &command, bool damage, quint32 seed,
                                 const QTemporaryDir &dir, const QString &farFolder)
{
    Cable cable;
    QVERIFY(cable.start(damage, !request.options.crc(), seed, dir.path()));
    PortLink link;
    QVERIFY(link.open(cable.near.pathA(), lineSettings()).isNull());
    QProcess far;
    startOnDevice(far, cable.farEnd, command, farFolder);
    QVERIFY(far.waitForStarted());
    // The transfer owns the port's input: the pane (delivered) and the
    // parts that react (received) hear none of it.
    QSignalSpy delivered(&link, &PortLink::delivered);
    QSignalSpy received(&link, &PortLink::received);

    const Outcome outcome = runTransfer(link, request);
    if (!outcome.ok)
        qWarning("the far end said: %s",
                 readFile(dir.filePath(QStringLiteral("%1/far.log").arg(request.send ? "out" : "in")))
                     .right(600)
                     .replace('\r', '\n')
                     .constData());
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QTRY_VERIFY_WITH_TIMEOUT(far.state() == QProcess::NotRunning, 30000);
    QCOMPARE(far.exitCode(), 0);
    if (damage)
        QVERIFY2(outcome.progress.retries > 0, "the relay damaged no block");
    QCOMPARE(delivered.count() + received.count(), 0);
}

void tst_Transfer::sendToLrzsz()
{
    QFETCH(QString, protocol);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, command);
    QFETCH(bool, damage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    TransferRequest request;
    request.options.protocol = *TransferOptions::protocolOf(protocol);
    QList<QByteArray> contents;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        contents << randomBytes(sizes[i], quint32(100 + i));
        request.paths << QStringLiteral("%1/file%2.bin").arg(in).arg(i);
        QVERIFY(writeFile(request.paths.last(), contents.last()));
    }

    againstFarEnd(request, command, damage, 7, dir, out);
    if (QTest::currentTestFailed())
        return;

    if (request.options.batch()) {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const QByteArray got = readFile(QStringLiteral("%1/file%2.bin").arg(out).arg(i));
            QCOMPARE(got.size(), contents[i].size());
            QCOMPARE(sha(got), sha(contents[i]));
        }
    } else {
        QString why;
        QVERIFY2(paddedCopy(readFile(out + QStringLiteral("/out")), contents[0], &why), qPrintable(why));
    }
}

void tst_Transfer::receiveFromLrzsz_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("damage");

    QTest::newRow("xmodem-1k, 10 MiB from sx -k")
        << "xmodem-1k" << QList<qint64>{Big} << QStringList{"sx", "-t", "100", "-k", "file0.bin"} << false;
    QTest::newRow("ymodem, 2 files from sb")
        << "ymodem" << QList<qint64>{Big + 5, 999} << QStringList{"sb", "-t", "100", "file0.bin", "file1.bin"} << false;
    QTest::newRow("xmodem checksum from sx")
        << "xmodem" << QList<qint64>{10007} << QStringList{"sx", "-t", "100", "file0.bin"} << false;
    QTest::newRow("xmodem-crc from sx") << "xmodem-crc" << QList<qint64>{40000}
                                        << QStringList{"sx", "-t", "100", "file0.bin"} << false;
    QTest::newRow("xmodem-1k from sx -k, 5 % damaged")
        << "xmodem-1k" << QList<qint64>{Damaged} << QStringList{"sx", "-t", "100", "-k", "file0.bin"} << true;
    QTest::newRow("ymodem from sb, 5 % damaged") << "ymodem" << QList<qint64>{Damaged + 9, 2000}
                                                 << QStringList{"sb", "-t", "100", "file0.bin", "file1.bin"} << true;
}

void tst_Transfer::receiveFromLrzsz()
{
    QFETCH(QString, protocol);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, command);
    QFETCH(bool, damage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    QList<QByteArray> contents;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        contents << randomBytes(sizes[i], quint32(200 + i));
        QVERIFY(writeFile(QStringLiteral("%1/file%2.bin").arg(in).arg(i), contents.last()));
    }
    TransferRequest request;
    request.send = false;
    request.options.protocol = *TransferOptions::protocolOf(protocol);
    request.paths << (request.options.batch() ? out : out + QStringLiteral("/got.bin"));

    againstFarEnd(request, command, damage, 11, dir, in);
    if (QTest::currentTestFailed())
        return;

    if (request.options.batch()) {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const QByteArray got = readFile(QStringLiteral("%1/file%2.bin").arg(out).arg(i));
            QCOMPARE(got.size(), contents[i].size());
            QCOMPARE(sha(got), sha(contents[i]));
        }
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), sizes.size());
    } else {
        QString why;
        QVERIFY2(paddedCopy(readFile(request.paths[0]), contents[0], &why), qPrintable(why));
    }
}

void tst_Transfer::farEndGivesUp_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<QStringList>("command"); // empty: the test is the far end
    QTest::addColumn<QString>("message");

    QTest::newRow("rx killed while sending")
        << true << QStringList{"rx", "-t", "100", "-c", "out"} << "the receiver gave no answer to block";
    QTest::newRow("sx killed while receiving")
        << false << QStringList{"sx", "-t", "100", "-k", "file0.bin"} << "no block came from the sender";
    QTest::newRow("receiver sends CAN CAN") << true << QStringList() << "the receiver cancelled the transfer";
    QTest::newRow("sender sends CAN CAN") << false << QStringList() << "the sender cancelled the transfer";
}

void tst_Transfer::farEndGivesUp()
{
    QFETCH(bool, send);
    QFETCH(QStringList, command);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file0.bin"));
    const QString got = dir.filePath(QStringLiteral("got.bin"));
    QVERIFY(writeFile(file, randomBytes(Big, 300)));
    TransferRequest request;
    request.send = send;
    request.options.protocol = TransferProtocol::Xmodem1k;
    // Short waits: the far end is gone, and the test need not wait the
    // protocol's ten seconds ten times over.
    request.options.timeoutMs = 500;
    request.options.retries = 3;
    request.paths << (send ? file : got);

    SocatPair cable;
    QVERIFY(cable.start());
    PortLink link;
    QVERIFY(link.open(cable.pathA(), lineSettings()).isNull());
    QProcess far;
    std::unique_ptr<RawTty> tty;
    if (!command.isEmpty()) {
        // Its own process, to be killed.
        startOnDevice(far, cable.pathB(), command, dir.path(), false);
        QVERIFY(far.waitForStarted());
    } else {
        tty = std::make_unique<RawTty>(cable.pathB());
        QVERIFY(tty->isOpen());
    }

    PortTransfer transfer(&link, request);
    QSignalSpy finished(&transfer, &PortTransfer::finished);
    QSignalSpy progressed(&transfer, &PortTransfer::progressed);
    QString why;
    QVERIFY2(transfer.start(&why), qPrintable(why));
    if (tty) {
        if (send) {
            QVERIFY(tty->writeAll("C"));
            QCOMPARE(tty->readExactly(1029).size(), 1029);
            QVERIFY(tty->writeAll(QByteArray(1, Xmodem::Ack)));
            QCOMPARE(tty->readExactly(1029).size(), 1029);
        } else {
            QCOMPARE(tty->readExactly(1), QByteArray("C"));
            QVERIFY(tty->writeAll(Xmodem::block(1, randomBytes(1024, 1), 1024, true)));
            QCOMPARE(tty->readExactly(1), QByteArray(1, Xmodem::Ack));
        }
        QVERIFY(tty->writeAll(QByteArray(2, Xmodem::Can)));
    } else {
        // Some blocks across, then the far end dies without a word.
        QTRY_VERIFY_WITH_TIMEOUT(transfer.progress().blocks >= 20 || !finished.isEmpty(), 30000);
        ::kill(pid_t(far.processId()), SIGKILL);
    }
    QVERIFY(finished.wait(60000) || !finished.isEmpty());
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(finished.at(0).at(1).toString().startsWith(message), qPrintable(finished.at(0).at(1).toString()));
    // A receive that failed leaves no file behind; the port is the
    // program's own again.
    QVERIFY(!QFile::exists(got));
    QVERIFY(!link.isInputTaken());
    far.waitForFinished(5000);
}

void tst_Transfer::headlessRun_data()
{
    QTest::addColumn<QStringList>("arguments"); // FILE0, FILE1, OUT and SCRIPT stand for the paths
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("far"); // empty: the test sends CAN CAN after the first C
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("ymodem batch sent") << QStringList{"--send-file", "ymodem:FILE0", "--send-file", "ymodem:FILE1"}
                                       << QString() << QStringList{"rb", "-t", "100"} << 0 << "sent 2 files";
    QTest::newRow("xmodem receive cancelled") << QStringList{"--receive-file", "xmodem-crc:OUT/got.bin"} << QString()
                                              << QStringList() << 1 << "the sender cancelled the transfer";
    QTest::newRow("script receives a batch")
        << QStringList{"--script", "SCRIPT"} << "ymodemReceive('OUT'); log('batch in');"
        << QStringList{"sb", "-t", "100", "file0.bin", "file1.bin"} << 0 << "batch in";
    QTest::newRow("script's transfer fails")
        << QStringList{"--script", "SCRIPT"}
        << "xmodemSend('FILE0', {block: 1024, timeout: 3000, retries: 2}); log('not here');" << QStringList() << 1
        << "xmodemSend: the receiver cancelled the transfer";
}

void tst_Transfer::headlessRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, script);
    QFETCH(QStringList, far);
    QFETCH(int, status);
    QFETCH(QString, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    const QList<QByteArray> contents{randomBytes(300000, 41), randomBytes(1234, 42)};
    for (int i = 0; i < 2; ++i)
        QVERIFY(writeFile(QStringLiteral("%1/file%2.bin").arg(in).arg(i), contents[i]));
    auto paths = [&](QString text) {
        return text.replace(QLatin1String("FILE0"), in + QStringLiteral("/file0.bin"))
            .replace(QLatin1String("FILE1"), in + QStringLiteral("/file1.bin"))
            .replace(QLatin1String("OUT"), out)
            .replace(QLatin1String("SCRIPT"), dir.filePath(QStringLiteral("run.js")));
    };
    if (!script.isEmpty())
        QVERIFY(writeFile(dir.filePath(QStringLiteral("run.js")), paths(script).toUtf8()));

    SocatPair cable;
    QVERIFY(cable.start());
    ahead(cable.processId());
    QProcess farEnd;
    std::unique_ptr<RawTty> tty;
    if (!far.isEmpty()) {
        startOnDevice(farEnd, cable.pathB(), far, far.first() == QLatin1String("rb") ? out : in);
        QVERIFY(farEnd.waitForStarted());
    } else {
        tty = std::make_unique<RawTty>(cable.pathB());
        QVERIFY(tty->isOpen());
    }
    QProcess run;
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--port"), cable.pathA(), QStringLiteral("--mode"),
                     QStringLiteral("115200,N,8,1")};
    for (const QString &argument : arguments)
        args << paths(argument);
    run.start(QStringLiteral(PORTLARK_BINARY), args);
    QVERIFY(run.waitForStarted());
    if (tty) {
        // The far end starts, then cancels: the first C is our receiver's
        // ask, a block our sender's answer to it.
        if (said.startsWith(QLatin1String("xmodemSend"))) {
            // Asked again and again, as a receiver does, until the program
            // has started and answers.
            QByteArray got;
            for (int i = 0; i < 60 && got.size() < 1029; ++i) {
                QVERIFY(tty->writeAll("C"));
                got += tty->readExactly(1029 - got.size(), 500);
            }
            QCOMPARE(got.size(), 1029);
        } else {
            QCOMPARE(tty->readExactly(1, 30000), QByteArray("C"));
        }
        QVERIFY(tty->writeAll(QByteArray(2, Xmodem::Can)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 120000);
    const QString output = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
    QVERIFY2(output.contains(said), qPrintable(output));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), status);
    if (status == 0) {
        for (int i = 0; i < 2; ++i)
            QCOMPARE(sha(readFile(QStringLiteral("%1/file%2.bin").arg(out).arg(i))), sha(contents[i]));
    } else {
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(QStringLiteral(".bin")), QStringList());
    }
    QTRY_VERIFY_WITH_TIMEOUT(farEnd.state() == QProcess::NotRunning, 30000);
}

QTEST_GUILESS_MAIN(tst_Transfer)
#include "tst_transfer.moc"
