// portlark-extcap as Wireshark runs it: the real tshark finds it in an extcap
// folder, lists the port a test's settings map to a socat pseudo-terminal,
// and decodes Modbus RTU frames written into the far end while the capture
// runs; the capture tshark stops leaves a file capinfos reads whole. A port
// the program holds ends tshark's capture at once, naming the holder; a
// reader that stops reading neither deafens the capture to signals nor
// stops it reading the port; a --fifo that is no fifo is left untouched.
// The tap interface gives each of several ports an interface of its own.
#include "socatpair.h"
#include "tsharkread.h"
#include "testbytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wireshark honours WIRESHARK_EXTCAP_DIR only for a user without special
// privileges, so as root tshark runs as nobody.
constexpr uid_t NobodyId = 65534;

QByteArray modbusFrame(quint8 unit)
{
    QByteArray f;
    f.append(char(unit)).append(char(0x03)).append(char(0x00)).append(char(0x6B)).append(char(0x00)).append(char(0x03));
    quint16 crc = 0xFFFF;
    for (char c : std::as_const(f)) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    f.append(char(crc & 0xFF)).append(char(crc >> 8));
    return f;
}

// Whether process `pid` has `device` open, read from /proc as fuser does.
bool holds(qint64 pid, const QString &device)
{
    const QString node = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = fds.entryList(QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString &name) { return QFileInfo(fds.filePath(name)).symLinkTarget() == node; });
}

// Reads what comes next from `fd` onto `stream`: the bytes read, 0 at the
// end, or -1 when nothing has come for a long while.
ssize_t readMore(int fd, QByteArray &stream)
{
    pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 30000) != 1)
        return -1;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        stream.append(buffer, n);
    return n;
}

// The data bytes of the packets in the whole blocks of a pcapng stream (of
// this machine's byte order) so far.
qint64 packetBytes(const QByteArray &stream)
{
    constexpr quint32 EnhancedPacketBlock = 6;
    constexpr int RtacHeader = 12;
    qint64 total = 0;
    for (qsizetype at = 0; at + 12 <= stream.size();) {
        const quint32 type = qFromLittleEndian<quint32>(stream.constData() + at);
        const quint32 length = qFromLittleEndian<quint32>(stream.constData() + at + 4);
        if (length < 12 || at + length > stream.size())
            break;
        if (type == EnhancedPacketBlock)
            total += qFromLittleEndian<quint32>(stream.constData() + at + 20) - RtacHeader;
        at += length;
    }
    return total;
}

// A capture of COM10 on a cable of its own (nothing left over from another
// test on the line) into a fifo the test reads.
struct CableCapture
{
    SocatPair cable;
    RawTty far;
    QProcess *process = nullptr;
    int fd = -1;
    QByteArray stream;

    ~CableCapture()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ssize_t readSome() { return readMore(fd, stream); }
    // Reads to the stream's end; false when it does not come.
    bool readToEnd()
    {
        ssize_t n;
        while ((n = readSome()) > 0) {
        }
        return n == 0;
    }
};

} // namespace

class tst_Extcap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tsharkListsTheMappedPorts();
    void liveModbusDecodeInTshark();
    void endsWhenWiresharkGoes_data();
    void endsWhenWiresharkGoes();
    void portThatCannotBeOpened();
    void busyPortNamesItsHolder();
    void stalledReader_data();
    void stalledReader();
    void fifoThatIsNoFifo_data();
    void fifoThatIsNoFifo();
    void steadyStreamIsOnePacket();
    void portLostEndsTheStream();
    void tapsEachPortOnItsInterface();

private:
    QProcess *tshark(const QStringList &arguments);
    QProcess *extcap(const QStringList &arguments);
    // Starts `c` with the capture options given; the stream has begun (the
    // port is open) when it returns without a failure.
    void startOnCable(CableCapture &c, const QStringList &options);
    // The received data of a stream, one packet a line, as tshark reads it.
    QList<QByteArray> packetsOf(const QByteArray &stream);

    QTemporaryDir m_home;
    SocatPair m_pair;
    QString m_extcapDir;
    bool m_asNobody = false;
};

void tst_Extcap::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("capinfos")).isEmpty())
        QSKIP("tshark is not installed (scripts/setup.sh installs it)");
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("running as root, and setpriv is missing to run tshark as an ordinary user");
    QVERIFY(m_home.isValid());
    QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));

    const QString home = m_home.path();
    m_extcapDir = home + QStringLiteral("/extcap");
    QVERIFY(QDir().mkpath(m_extcapDir));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/config/NerovaPortlark")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/cache")));
    QVERIFY(QFile::link(QStringLiteral(PORTLARK_EXTCAP_PROGRAM), m_extcapDir + QStringLiteral("/portlark-extcap")));

    // The pseudo-terminal itself (the pair's links live in a private folder),
    // a device that is not there, the loopback plug, which is no capture
    // interface, and the link to a cable a test makes afresh.
    QFile ini(home + QStringLiteral("/config/NerovaPortlark/NerovaPortlark.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Ports]\nCOM7=%1\nCOM8=%2/no-such-tty\nCOM9=loopback\nCOM10=%2/cable-a\n\n[Settings]\n"
                             "COMModeString=\"19200,E,8,1\"\n")
                  .arg(m_pair.deviceA(), home)
                  .toUtf8());
    ini.close();

    if (m_asNobody) {
        // Everything tshark and the extcap touch must be open to nobody.
        for (const QString &dir : {home, m_extcapDir, home + QStringLiteral("/config"),
                                   home + QStringLiteral("/config/NerovaPortlark"), home + QStringLiteral("/cache")})
            QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_pair.deviceA()).constData(), 0666), 0);
    }
}

QProcess *tst_Extcap::tshark(const QStringList &arguments)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("WIRESHARK_EXTCAP_DIR"), m_extcapDir);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(m_home.path());
    if (m_asNobody) {
        p->setProgram(QStringLiteral("setpriv"));
        p->setArguments(QStringList{QStringLiteral("--reuid=%1").arg(NobodyId),
                                    QStringLiteral("--regid=%1").arg(NobodyId), QStringLiteral("--clear-groups"),
                                    QStringLiteral("tshark")}
                        + arguments);
    } else {
        p->setProgram(QStringLiteral("tshark"));
        p->setArguments(arguments);
    }
    p->start();
    return p;
}

QProcess *tst_Extcap::extcap(const QStringList &arguments)
{
    auto *p = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(PORTLARK_EXTCAP_PROGRAM), arguments);
    return p;
}

void tst_Extcap::startOnCable(CableCapture &c, const QStringList &options)
{
    const QString fifo = m_home.path() + QStringLiteral("/cable-fifo");
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY2(c.cable.start(m_home.path() + QStringLiteral("/cable-a"), m_home.path() + QStringLiteral("/cable-b")),
             qPrintable(c.cable.errorString()));
    QVERIFY2(c.far.open(c.cable.pathB()), qPrintable(c.far.errorString()));
    c.process = extcap(QStringList{QStringLiteral("--capture"), QStringLiteral("--extcap-interface"),
                                   QStringLiteral("portlark-COM10"), QStringLiteral("--fifo"), fifo}
                       + options);
    QVERIFY(c.process->waitForStarted());
    c.fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(c.fd >= 0);
    QVERIFY(c.readSome() > 0);
}

QList<QByteArray> tst_Extcap::packetsOf(const QByteArray &stream)
{
    const QString file = m_home.path() + QStringLiteral("/stream.pcapng");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(stream) != stream.size())
        return {"cannot write " + file.toLocal8Bit()};
    f.close();
    QString error;
    QList<QByteArray> packets = tsharkPayloads(file, "0x02", &error);
    if (!error.isEmpty())
        packets = {error.toUtf8()};
    return packets;
}

void tst_Extcap::tsharkListsTheMappedPorts()
{
    QProcess *p = tshark({QStringLiteral("-D")});
    QVERIFY(p->waitForFinished(60000));
    const QString out = QString::fromUtf8(p->readAllStandardOutput());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY2(out.contains(QStringLiteral("portlark-COM7 (Portlark COM7: %1").arg(m_pair.deviceA())), qPrintable(out));
    // A mapped device that is not there is still offered: opening it says why not.
    QVERIFY2(out.contains(QStringLiteral("portlark-COM8 (")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("portlark-COM9")), qPrintable(out));
}

void tst_Extcap::liveModbusDecodeInTshark()
{
    RawTty far(m_pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));
    const QString file = m_home.path() + QStringLiteral("/live.pcapng");
    // -l: each packet printed as it is decoded, so the test sees it arrive.
    QProcess *p = tshark({QStringLiteral("-i"), QStringLiteral("portlark-COM7"), QStringLiteral("-a"),
                          QStringLiteral("duration:12"), QStringLiteral("-l"), QStringLiteral("-w"), file,
                          QStringLiteral("-P"), QStringLiteral("-d"), QStringLiteral("rtacser.data,mbrtu"),
                          QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                          QStringLiteral("mbrtu.unit_id"), QStringLiteral("-e"), QStringLiteral("rtacser.eventtype")});
    QVERIFY(p->waitForStarted());
    QString out;
    // The Modbus frames; the port's line events before them decode to no unit.
    auto readLines = [&] {
        out += QString::fromUtf8(p->readAllStandardOutput());
        QStringList frames;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(u'\t'))
                frames << line;
        }
        return frames;
    };
    // The port is open once tshark shows the first packet (its opening).
    QTRY_VERIFY_WITH_TIMEOUT((readLines(), !out.isEmpty()), 30000);
    QVERIFY(readLines().isEmpty());
    // Each frame goes out only when tshark has shown the one before: the
    // packets reach Wireshark as they arrive, not when the capture ends.
    for (quint8 unit = 1; unit <= 5; ++unit) {
        QVERIFY(far.writeAll(modbusFrame(unit)));
        QTRY_VERIFY2_WITH_TIMEOUT(readLines().size() >= unit,
                                  qPrintable(QStringLiteral("frame %1 not shown live; tshark "
                                                            "printed:\n%2\n%3")
                                                 .arg(unit)
                                                 .arg(out, QString::fromUtf8(p->readAllStandardError()))),
                                  8000);
        QCOMPARE(readLines().size(), int(unit));
    }
    QVERIFY(p->waitForFinished(60000));
    const QStringList lines = readLines();
    QStringList expected;
    for (int unit = 1; unit <= 5; ++unit)
        expected << QStringLiteral("%1\t0x02").arg(unit); // received data, each frame once
    QCOMPARE(lines, expected);
    QCOMPARE(p->exitCode(), 0);

    // The file tshark wrote as the capture stopped is complete.
    QProcess capinfos;
    capinfos.start(QStringLiteral("capinfos"), {QStringLiteral("-c"), QStringLiteral("-E"), file});
    QVERIFY(capinfos.waitForFinished(60000));
    const QString info = QString::fromUtf8(capinfos.readAll());
    QVERIFY2(capinfos.exitCode() == 0, qPrintable(info + QString::fromUtf8(capinfos.readAllStandardError())));
    QVERIFY2(info.contains(QStringLiteral("RTAC serial")), qPrintable(info));
    // The port's opening and lines, then the five frames.
    QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Number of packets:\\s+(\\d+)")).match(info);
    QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 6, qPrintable(info));
}

void tst_Extcap::endsWhenWiresharkGoes_data()
{
    QTest::addColumn<bool>("byControlPipe");
    // Wireshark closes the control pipe it gave, or stops reading the fifo;
    // either while the line is quiet, so no write shows it.
    QTest::newRow("control pipe closed") << true;
    QTest::newRow("fifo's reader gone") << false;
}

void tst_Extcap::endsWhenWiresharkGoes()
{
    QFETCH(bool, byControlPipe);
    const QString fifo = m_home.path() + QStringLiteral("/fifo");
    const QString control = m_home.path() + QStringLiteral("/control");
    QFile::remove(fifo);
    QFile::remove(control);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(control).constData(), 0600), 0);
    QStringList args{QStringLiteral("--capture"), QStringLiteral("--extcap-interface"), QStringLiteral("portlark-COM7"),
                     QStringLiteral("--fifo"), fifo};
    if (byControlPipe)
        args << QStringLiteral("--extcap-control-in") << control;
    QProcess *p = extcap(args);
    QVERIFY(p->waitForStarted());

    // Opening for reading waits for the extcap's open for writing.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QByteArray stream;
    auto readSome = [&stream, fd] { return readMore(fd, stream); };
    QVERIFY(readSome() > 0); // the section header: the control pipe is open by now
    if (byControlPipe) {
        const int w = ::open(QFile::encodeName(control).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(w >= 0);
        QTest::qWait(200);
        ::close(w);
        ssize_t n;
        while ((n = readSome()) > 0) {
        }
        QVERIFY2(n == 0, "the stream did not end");
    } else {
        ::close(fd);
    }
    QVERIFY2(p->waitForFinished(30000), "the capture did not end");
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->readAllStandardError(), QByteArray());
    if (!byControlPipe)
        return;
    ::close(fd);

    // The stream is whole, and its last packet is the port's closing.
    const QString file = m_home.path() + QStringLiteral("/ended.pcapng");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(stream);
    f.close();
    QProcess read;
    read.start(QStringLiteral("tshark"), {QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
                                          QStringLiteral("-e"), QStringLiteral("frame.comment")});
    QVERIFY(read.waitForFinished(60000));
    const QStringList comments = QString::fromUtf8(read.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(read.exitCode() == 0 && !comments.isEmpty(), read.readAllStandardError().constData());
    QVERIFY2(comments.first().startsWith(QStringLiteral("Port opened: ")), qPrintable(comments.join(u'\n')));
    QCOMPARE(comments.last(), QStringLiteral("Port closed"));
}

void tst_Extcap::portThatCannotBeOpened()
{
    // As Wireshark shows it: a message on standard error and a failed exit,
    // not a capture that waits for nothing.
    const QString fifo = m_home.path() + QStringLiteral("/unused-fifo");
    QProcess *p = extcap({QStringLiteral("--capture"), QStringLiteral("--extcap-interface"),
                          QStringLiteral("portlark-COM8"), QStringLiteral("--fifo"), fifo});
    QVERIFY(p->waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QVERIFY(p->exitCode() != 0);
    QVERIFY2(
        err.startsWith(QStringLiteral("portlark-extcap: COM8 (%1/no-such-tty) cannot be opened: ").arg(m_home.path())),
        qPrintable(err));

    // So does an interface that is not offered, and a mode no port takes.
    p = extcap({QStringLiteral("--capture"), QStringLiteral("--extcap-interface"), QStringLiteral("portlark-COM9"),
                QStringLiteral("--fifo"), fifo});
    QVERIFY(p->waitForFinished(30000));
    QVERIFY(p->exitCode() != 0);
    QVERIFY(QString::fromLocal8Bit(p->readAllStandardError()).contains(QStringLiteral("no interface portlark-COM9")));
    p = extcap({QStringLiteral("--capture"), QStringLiteral("--extcap-interface"), QStringLiteral("portlark-COM7"),
                QStringLiteral("--fifo"), fifo, QStringLiteral("--mode"), QStringLiteral("9600,X,8,1")});
    QVERIFY(p->waitForFinished(30000));
    QVERIFY(p->exitCode() != 0);
    QVERIFY(QString::fromLocal8Bit(p->readAllStandardError()).contains(QStringLiteral("9600,X,8,1")));
}

void tst_Extcap::busyPortNamesItsHolder()
{
    // The program holds the port (its own settings and record folder, so the
    // test's stay as they are).
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/holder-config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/holder-cache"));
    holder.setProcessEnvironment(env);
    holder.start(QStringLiteral(PORTLARK_BINARY),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), m_pair.pathA()});
    QVERIFY(holder.waitForStarted());
    const qint64 holderPid = holder.processId();
    QTRY_VERIFY_WITH_TIMEOUT(holds(holderPid, m_pair.deviceA()), 30000);

    // tshark's capture ends by itself, not when it is killed, and says who
    // has the port.
    QProcess *p
        = tshark({QStringLiteral("-i"), QStringLiteral("portlark-COM7"), QStringLiteral("-c"), QStringLiteral("1")});
    const bool ended = p->waitForFinished(60000);
    if (!ended)
        p->kill();
    const QString out = QString::fromLocal8Bit(p->readAllStandardOutput() + p->readAllStandardError());
    ::kill(pid_t(holderPid), SIGTERM);
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY2(ended, qPrintable(QStringLiteral("tshark still waits; it printed:\n") + out));
    QVERIFY(p->exitCode() != 0);
    QVERIFY2(out.contains(QStringLiteral("process %1 (portlark)").arg(holderPid)), qPrintable(out));
}

void tst_Extcap::stalledReader_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("readsAgain");
    // Stopped while the reader takes nothing: it ends at once, saying the
    // stream's end could not be written.
    QTest::newRow("SIGTERM, reader stalled") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, reader stalled") << int(SIGINT) << false;
    // The reader takes the rest after all: every byte, in a whole stream.
    QTest::newRow("SIGTERM, reader reads again") << int(SIGTERM) << true;
}

void tst_Extcap::stalledReader()
{
    QFETCH(int, signal);
    QFETCH(bool, readsAgain);
    CableCapture c;
    startOnCable(c, {QStringLiteral("--mode"), QStringLiteral("115200,N,8,1")});
    if (QTest::currentTestFailed())
        return;

    // Many times what the fifo holds, sent while nothing is read: the
    // capture goes on taking the port's bytes all the same.
    const int pipeSize = ::fcntl(c.fd, F_GETPIPE_SZ);
    QVERIFY(pipeSize > 0);
    const QByteArray sent = randomBytes(16 * pipeSize, 14);
    QVERIFY2(c.far.writeAll(sent, 60000), qPrintable(c.far.errorString()));

    if (readsAgain) {
        // Stopped once every byte has reached the stream.
        while (packetBytes(c.stream) < sent.size() && c.readSome() > 0) {
        }
        QCOMPARE(packetBytes(c.stream), sent.size());
    }
    QCOMPARE(::kill(pid_t(c.process->processId()), signal), 0);
    if (readsAgain)
        QVERIFY2(c.readToEnd(), "the stream did not end");
    QVERIFY2(c.process->waitForFinished(30000), "the capture did not end");
    QCOMPARE(c.process->exitStatus(), QProcess::NormalExit);
    const QByteArray errors = c.process->readAllStandardError();
    if (!readsAgain) {
        QCOMPARE(c.process->exitCode(), 1);
        QVERIFY2(errors.contains("end is not written"), errors.constData());
        return;
    }
    QCOMPARE(c.process->exitCode(), 0);
    QCOMPARE(errors, QByteArray());
    QCOMPARE(packetsOf(c.stream).join().toHex(), sent.toHex());
}

void tst_Extcap::fifoThatIsNoFifo_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("regular file") << false;
    QTest::newRow("link to a regular file") << true;
}

void tst_Extcap::fifoThatIsNoFifo()
{
    QFETCH(bool, link);
    const QString file = m_home.path() + QStringLiteral("/precious.bin");
    const QString path = link ? m_home.path() + QStringLiteral("/precious-link") : file;
    QFile::remove(file);
    QFile::remove(path);
    const QByteArray content = randomBytes(100000, 7);
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    f.close();
    if (link)
        QVERIFY(QFile::link(file, path));

    QProcess *p = extcap({QStringLiteral("--capture"), QStringLiteral("--extcap-interface"),
                          QStringLiteral("portlark-COM7"), QStringLiteral("--fifo"), path});
    const bool ended = p->waitForFinished(30000);
    if (!ended)
        p->kill();
    QVERIFY2(ended, "the capture went on");
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QVERIFY(p->exitCode() != 0);
    QVERIFY2(err.contains(QStringLiteral("not a fifo")), qPrintable(err));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == content);
}

void tst_Extcap::steadyStreamIsOnePacket()
{
    // A byte every few milliseconds with a gap of 30 ms: the line is never
    // quiet for a gap, so it is one packet, though the bytes reach the
    // record's spool in batches further apart than the gap.
    CableCapture c;
    startOnCable(c, {QStringLiteral("--mode"), QStringLiteral("115200,N,8,1"), QStringLiteral("--gap"),
                     QStringLiteral("30"), QStringLiteral("--gap-unit"), QStringLiteral("ms")});
    if (QTest::currentTestFailed())
        return;

    // A busy machine may hold the sender back for a gap now and then; each
    // such pause may end a packet, and is allowed for.
    const QByteArray sent = randomBytes(400, 30);
    int pauses = 0;
    QElapsedTimer since;
    since.start();
    for (char byte : sent) {
        QVERIFY(c.far.writeAll(QByteArray(1, byte)));
        pauses += since.restart() > 20 ? 1 : 0;
        QThread::usleep(4000);
    }
    QCOMPARE(::kill(pid_t(c.process->processId()), SIGTERM), 0);
    QVERIFY2(c.readToEnd(), "the stream did not end");
    QVERIFY(c.process->waitForFinished(30000));
    QCOMPARE(c.process->exitCode(), 0);
    const QList<QByteArray> packets = packetsOf(c.stream);
    QCOMPARE(packets.join().toHex(), sent.toHex());
    // The reader's side may be held back too: a little room for that.
    QVERIFY2(packets.size() <= 1 + pauses + 3,
             qPrintable(QStringLiteral("%1 packets, the sender paused %2 times").arg(packets.size()).arg(pauses)));
}

// The cable pulled out mid-capture: the stream ends whole, with every byte
// that came before it and the port's loss as its last packet, and Wireshark
// is told why.
void tst_Extcap::portLostEndsTheStream()
{
    CableCapture c;
    startOnCable(c, {QStringLiteral("--mode"), QStringLiteral("115200,N,8,1")});
    if (QTest::currentTestFailed())
        return;
    const QByteArray sent = randomBytes(5000, 21);
    QVERIFY(c.far.writeAll(sent));
    while (packetBytes(c.stream) < sent.size() && c.readSome() > 0) {
    }
    QCOMPARE(packetBytes(c.stream), sent.size());

    c.far.close();
    c.cable.kill();
    QVERIFY2(c.readToEnd(), "the stream did not end");
    QVERIFY2(c.process->waitForFinished(30000), "the capture did not end");
    QCOMPARE(c.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(c.process->exitCode(), 1);
    const QByteArray errors = c.process->readAllStandardError();
    QVERIFY2(errors.count('\n') == 1 && errors.contains("went away"), errors.constData());
    QCOMPARE(packetsOf(c.stream).join().toHex(), sent.toHex());
    QProcess read;
    read.start(QStringLiteral("tshark"),
               {QStringLiteral("-r"), m_home.path() + QStringLiteral("/stream.pcapng"), QStringLiteral("-T"),
                QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.comment")});
    QVERIFY(read.waitForFinished(60000));
    const QStringList comments = QString::fromUtf8(read.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(read.exitCode() == 0 && !comments.isEmpty(), read.readAllStandardError().constData());
    QVERIFY2(comments.last().startsWith(QStringLiteral("Port lost")), qPrintable(comments.join(u'\n')));
}

// Three ports tapped through the tap interface as tshark drives it: every
// byte written into a port's far end arrives, live, on that port's own
// interface under its name, and tshark's file holds each port's bytes
// exactly.
void tst_Extcap::tapsEachPortOnItsInterface()
{
    constexpr int Ports = 3;
    std::vector<std::unique_ptr<SocatPair>> cables;
    std::vector<std::unique_ptr<RawTty>> far;
    QStringList devices;
    std::vector<std::unique_ptr<SocatPair>> passedOver;
    while (int(cables.size()) < Ports) {
        auto cable = std::make_unique<SocatPair>();
        QVERIFY2(cable->start(), qPrintable(cable->errorString()));
        // A lock another user's program left on a terminal of the same
        // number is no lock nobody may clear: such a pair is kept running
        // (so its number is not handed out again) and passed over.
        const QString lock = QStringLiteral("/var/lock/LCK..") + cable->deviceA().mid(5).replace(u'/', u'_');
        if (m_asNobody && QFileInfo::exists(lock)) {
            QVERIFY(passedOver.size() < 20);
            passedOver.push_back(std::move(cable));
            continue;
        }
        cables.push_back(std::move(cable));
        far.push_back(std::make_unique<RawTty>(cables.back()->pathB()));
        QVERIFY2(far.back()->isOpen(), qPrintable(far.back()->errorString()));
        devices << cables.back()->deviceA();
        if (m_asNobody)
            QCOMPARE(::chmod(QFile::encodeName(devices.last()).constData(), 0666), 0);
    }
    // The third is left unnamed: it takes its default.
    const QStringList names{QStringLiteral("PLC"), QStringLiteral("meter"), QStringLiteral("Port 3")};

    const QString file = m_home.path() + QStringLiteral("/taps.pcapng");
    QProcess *p = tshark({QStringLiteral("-i"), QStringLiteral("portlark-monitor"), QStringLiteral("-o"),
                          QStringLiteral("extcap.portlark_monitor.monitor:") + devices.join(u','), QStringLiteral("-o"),
                          QStringLiteral("extcap.portlark_monitor.names:PLC,meter"), QStringLiteral("-o"),
                          QStringLiteral("extcap.portlark_monitor.mode:115200,N,8,1"), QStringLiteral("-l"),
                          QStringLiteral("-w"), file, QStringLiteral("-P"), QStringLiteral("-T"),
                          QStringLiteral("fields"), QStringLiteral("-e"), QStringLiteral("frame.interface_name"),
                          QStringLiteral("-e"), QStringLiteral("data.data")});
    QVERIFY(p->waitForStarted());
    QHash<QString, QByteArray> heard;
    QSet<QString> shown;
    QByteArray pending;
    auto readLines = [&] {
        pending += p->readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> f = pending.left(end).split('\t');
            pending.remove(0, end + 1);
            shown << QString::fromUtf8(f.value(0));
            if (f.size() == 2)
                heard[QString::fromUtf8(f[0])] += QByteArray::fromHex(QByteArray(f[1]).replace(':', ""));
        }
    };
    // Every port is open once tshark shows its opening.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (readLines(), shown.contains(names[0]) && shown.contains(names[1]) && shown.contains(names[2])),
        qPrintable(QStringLiteral("not every port opened; tshark printed:\n%1")
                       .arg(QString::fromUtf8(p->readAllStandardError()))),
        30000);

    // Known bytes in random chunks, the ports taking turns at random.
    const QList<QByteArray> sent = writeAtRandom(far, 7100);
    QCOMPARE(sent.size(), Ports);
    // They reach tshark live, each on its port's interface.
    auto allHeard = [&] {
        for (int k = 0; k < Ports; ++k) {
            if (heard.value(names[k]).size() < sent[k].size())
                return false;
        }
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT((readLines(), allHeard()),
                              qPrintable(QStringLiteral("heard %1, %2, %3 bytes")
                                             .arg(heard.value(names[0]).size())
                                             .arg(heard.value(names[1]).size())
                                             .arg(heard.value(names[2]).size())),
                              60000);
    p->terminate();
    QVERIFY(p->waitForFinished(60000));
    readLines();
    for (int k = 0; k < Ports; ++k)
        QVERIFY2(heard.value(names[k]) == sent[k], qPrintable(names[k]));

    // The file tshark kept: every byte on its port's interface, nothing else.
    QProcess read;
    read.start(QStringLiteral("tshark"),
               {QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                QStringLiteral("frame.interface_name"), QStringLiteral("-e"), QStringLiteral("data.data")});
    QVERIFY(read.waitForFinished(60000));
    QVERIFY2(read.exitCode() == 0, read.readAllStandardError().constData());
    QHash<QString, QByteArray> kept;
    for (const QByteArray &line : read.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2)
            kept[QString::fromUtf8(f[0])] += QByteArray::fromHex(QByteArray(f[1]).replace(':', ""));
    }
    QCOMPARE(kept.size(), Ports);
    for (int k = 0; k < Ports; ++k)
        QVERIFY2(kept.value(names[k]) == sent[k], qPrintable(names[k]));
}

QTEST_GUILESS_MAIN(tst_Extcap)
#include "tst_extcap.moc"
