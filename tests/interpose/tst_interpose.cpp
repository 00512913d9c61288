#include "fakebackend.h"
#include "interposer.h"
#include "ptyinterposer.h"
#include "ptytermios.h"
#include "portlink.h"
#include "recordevent.h"
#include "sessionrecord.h"
#include "socatpair.h"
#include "termiossettings.h"
#include "testbytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int TestCom = 9;

// A client no one here wrote: pyserial opens the path at a rate, writes the
// bytes given in hex, reads as many as asked and prints them in hex.
const char *const PyClient = R"(
import serial, sys
s = serial.Serial(sys.argv[1], int(sys.argv[2]), timeout=20)
s.write(bytes.fromhex(sys.argv[3]))
s.flush()
sys.stdout.write(s.read(int(sys.argv[4])).hex())
s.close()
)";

bool havePySerial()
{
    return QProcess::execute(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"), QStringLiteral("import serial")})
           == 0;
}

// The output rate of a terminal device as its termios holds it now.
speed_t outputRate(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return B0;
    termios t{};
    const speed_t rate = ::tcgetattr(fd, &t) == 0 ? ::cfgetospeed(&t) : B0;
    ::close(fd);
    return rate;
}

// A program no one here wrote sets the terminal's rate: stty.
void stty(const QString &path, const QString &setting)
{
    QProcess::execute(QStringLiteral("stty"), {QStringLiteral("-F"), path, setting});
}

// How stty itself reads the terminal at `path`, as settings: its own words
// ("speed 19200 baud", "cs7", "-parenb", "crtscts") read into a value.
PortSettings sttyReading(const QString &path)
{
    QProcess stty;
    stty.start(QStringLiteral("stty"), {QStringLiteral("-F"), path, QStringLiteral("-a")});
    stty.waitForFinished(30000);
    const QString text = QString::fromLocal8Bit(stty.readAllStandardOutput());
    const QStringList words = text.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
    const auto on = [&words](const char *flag) { return words.contains(QLatin1String(flag)); };
    PortSettings s;
    const qsizetype speed = words.indexOf(QLatin1String("speed"));
    s.baudRate = speed >= 0 && speed + 1 < words.size() ? words[speed + 1].toInt() : -1;
    s.dataBits = on("cs5")   ? QSerialPort::Data5
                 : on("cs6") ? QSerialPort::Data6
                 : on("cs7") ? QSerialPort::Data7
                             : QSerialPort::Data8;
    if (on("parenb"))
        s.parity = on("cmspar") ? (on("parodd") ? QSerialPort::MarkParity : QSerialPort::SpaceParity)
                                : (on("parodd") ? QSerialPort::OddParity : QSerialPort::EvenParity);
    s.stopBits = on("cstopb") ? QSerialPort::TwoStop : QSerialPort::OneStop;
    s.flow = on("crtscts") ? PortSettings::Flow::RtsCts
             : on("ixon")  ? PortSettings::Flow::XonXoff
                           : PortSettings::Flow::None;
    return s;
}

// The record's events of `kind`, described.
QStringList recorded(SessionRecord &record, quint8 kind)
{
    record.flush();
    QStringList found;
    for (qint64 i = 0; i < record.eventCount(); ++i)
        if (record.event(i).kind == kind)
            found << record.describe(i);
    return found;
}

// A pseudo-terminal of this process's own, /dev/pts/N; -1 when none.
int makeTerminal(QString *name)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char buffer[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, buffer, sizeof buffer) != 0)
        return -1;
    *name = QString::fromLocal8Bit(buffer);
    return master;
}

// A port link for `device` at 9600,N,8,1 with its session record, as the
// window has them, not yet opened: where the interposing tests start.
struct RecordedPort
{
    explicit RecordedPort(const QString &device)
        : device(device)
    {
        settings.setMode(QStringLiteral("9600,N,8,1"));
    }

    // Opens the device with the settings; why not, or empty.
    QString open() { return link.open(device, settings).text(); }

    QTemporaryDir dir;
    QString device;
    PortSettings settings;
    PortLink link;
    SessionRecord &record = *link.keepRecord(dir.filePath(QStringLiteral("spool")));
};

} // namespace

class tst_Interpose : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void decodeFormat_data();
    void decodeFormat();
    void settingsTheProgramCannotSet_data();
    void settingsTheProgramCannotSet();
    void refusals();
    void heldBytesReachTheNextOpen();
    void clientExchangesThroughThePort();
    void theProgramInterposes();
    void programSettingsChangeTheOpenPort();
    void aProgramsRateKeepsWhatItCannotSay_data();
    void aProgramsRateKeepsWhatItCannotSay();
    void aModeTheDeviceRefusesLeavesThePortAsItWas();
    void linksLeftBehindAreRemoved();
    void readingNotesSayWhatIsTrue();
};

// What a program sets with stty, read from the terminal as the port's
// settings, against stty's own reading of the same terminal (a terminal that
// keeps no parity or data size shows 8 bits without parity to both).
void tst_Interpose::decode_data()
{
    QTest::addColumn<QString>("setting");

    QTest::newRow("8N1 at 9600") << "9600 cs8 -parenb -cstopb -crtscts -ixon";
    QTest::newRow("7E1 at 19200") << "19200 cs7 parenb -parodd";
    QTest::newRow("7O2 at 1200") << "1200 cs7 parenb parodd cstopb";
    QTest::newRow("mark") << "300 cs8 parenb parodd cmspar";
    QTest::newRow("space") << "300 cs8 parenb -parodd cmspar";
    QTest::newRow("5 bits at 110") << "110 cs5 -parenb";
    QTest::newRow("xon/xoff") << "ixon ixoff -crtscts";
    QTest::newRow("ixoff alone is no handshake") << "-ixon ixoff -crtscts";
    QTest::newRow("rts/cts at 115200") << "115200 crtscts -ixon";
    QTest::newRow("rts/cts over xon/xoff") << "57600 crtscts ixon";
    QTest::newRow("hang-up") << "0";
}

void tst_Interpose::decode()
{
    QFETCH(QString, setting);

    QString name;
    const int master = makeTerminal(&name);
    QVERIFY(master >= 0);
    const int slave = ::open(QFile::encodeName(name).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(slave >= 0);
    // stty fails where the terminal keeps no parity or data size; it sets
    // the rest all the same.
    QProcess stty;
    stty.setStandardErrorFile(QProcess::nullDevice());
    stty.start(QStringLiteral("stty"), QStringList{QStringLiteral("-F"), name} + setting.split(u' '));
    QVERIFY(stty.waitForFinished(30000));
    PortSettings read;
    QVERIFY(PtyTermios::read(slave, &read));
    const PortSettings reference = sttyReading(name);
    ::close(slave);
    ::close(master);
    QCOMPARE(read.toString(), reference.toString());
}

// The format bits, which many kernels' pseudo-terminals do not keep, and a
// rate that stty cannot set.
void tst_Interpose::decodeFormat_data()
{
    QTest::addColumn<quint32>("cflag");
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<QString>("mode");

    QTest::newRow("7E1") << quint32(CS7 | PARENB) << 19200 << "19200,E,7,1";
    QTest::newRow("7O2") << quint32(CS7 | PARENB | PARODD | CSTOPB) << 1200 << "1200,O,7,2";
    QTest::newRow("mark") << quint32(CS8 | PARENB | PARODD | CMSPAR) << 300 << "300,M,8,1";
    QTest::newRow("space") << quint32(CS8 | PARENB | CMSPAR) << 300 << "300,S,8,1";
    QTest::newRow("cmspar without parenb") << quint32(CS8 | PARODD | CMSPAR) << 300 << "300,N,8,1";
    QTest::newRow("5 bits") << quint32(CS5) << 110 << "110,N,5,1";
    QTest::newRow("6 bits") << quint32(CS6 | CREAD | CLOCAL) << 110 << "110,N,6,1";
    QTest::newRow("unlisted rate") << quint32(CS8) << 250000 << "250000,N,8,1";
}

void tst_Interpose::decodeFormat()
{
    QFETCH(quint32, cflag);
    QFETCH(qint32, rate);
    QFETCH(QString, mode);
    QCOMPARE(decodeTermios(cflag, 0, rate).modeText(), mode);
}

// What the port runs with when the program sets a termios: the program's
// rate, stop bits and handshake; its format only where the terminal keeps
// it; DTR and RTS and what a termios cannot say, the port's own.
void tst_Interpose::settingsTheProgramCannotSet_data()
{
    QTest::addColumn<quint32>("cflag");
    QTest::addColumn<quint32>("iflag");
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("formatCarried");
    QTest::addColumn<QString>("runs");

    QTest::newRow("format not kept: the port's parity and size stay")
        << quint32(CS8 | CSTOPB | CRTSCTS) << quint32(0) << 38400 << "9600,E,7,1;flow=none;dtr=on;rts=on" << false
        << "38400,E,7,2;flow=rtscts;dtr=on;rts=on";
    QTest::newRow("format kept: the program's")
        << quint32(CS8 | CSTOPB | CRTSCTS) << quint32(0) << 38400 << "9600,E,7,1;flow=none;dtr=on;rts=on" << true
        << "38400,N,8,2;flow=rtscts;dtr=on;rts=on";
    QTest::newRow("no handshake leaves RTS held off")
        << quint32(CS8) << quint32(0) << 19200 << "9600,N,8,1;flow=none-rts-off;dtr=on;rts=off" << true
        << "19200,N,8,1;flow=none-rts-off;dtr=on;rts=off";
    QTest::newRow("xon/xoff in place of RTS held off")
        << quint32(CS8) << quint32(IXON) << 19200 << "9600,N,8,1;flow=none-rts-off;dtr=off;rts=off" << true
        << "19200,N,8,1;flow=xonxoff;dtr=off;rts=off";
    QTest::newRow("no handshake in place of rts/cts")
        << quint32(CS8) << quint32(0) << 9600 << "9600,N,8,1;flow=rtscts;dtr=on;rts=on" << true
        << "9600,N,8,1;flow=none;dtr=on;rts=on";
    QTest::newRow("two stop bits leave 1.5") << quint32(CS5 | CSTOPB) << quint32(0) << 300 << "1200,N,5,1.5" << true
                                             << "300,N,5,1.5;flow=none;dtr=off;rts=off";
    QTest::newRow("one stop bit ends 1.5")
        << quint32(CS5) << quint32(0) << 300 << "1200,N,5,1.5" << true << "300,N,5,1;flow=none;dtr=off;rts=off";
}

void tst_Interpose::settingsTheProgramCannotSet()
{
    QFETCH(quint32, cflag);
    QFETCH(quint32, iflag);
    QFETCH(qint32, rate);
    QFETCH(QString, port);
    QFETCH(bool, formatCarried);
    QFETCH(QString, runs);

    const std::optional<PortSettings> portSettings = PortSettings::parse(port);
    QVERIFY(portSettings);
    QCOMPARE(programOnPort(decodeTermios(cflag, iflag, rate), *portSettings, formatCarried).toString(), runs);
}

void tst_Interpose::refusals()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Someone's file, a dangling link: neither is replaced.
    const QString file = dir.filePath(QStringLiteral("file"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/tty"), dangling));
    PtyInterposer pty;
    QString why;
    for (const QString &path : {file, dangling}) {
        QVERIFY(!pty.open(path, PortSettings(), &why));
        QVERIFY2(why.contains(QLatin1String("already exists")), qPrintable(why));
        QVERIFY(!pty.isOpen());
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
    QCOMPARE(QFile::symLinkTarget(dangling), QStringLiteral("/nonexistent/tty"));

    QVERIFY(!pty.open(dir.filePath(QStringLiteral("no/such/folder/tty")), PortSettings(), &why));
    QVERIFY2(why.contains(QLatin1String("does not exist")), qPrintable(why));

    // The default place is the user's own: a folder others may write to is
    // passed over.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    QCOMPARE(PtyInterposer::defaultLinkPath(), dir.filePath(QStringLiteral("portlark/tty")));
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("portlark"))).permissions() & 0x0077, QFile::Permissions());
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("portlark")), QFile::Permissions(0x7777)));
    QVERIFY(!PtyInterposer::defaultLinkPath().startsWith(dir.filePath(QStringLiteral("portlark/"))));
    if (runtime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);

    // No port open: nothing is made.
    PortLink closed;
    Interposer interposer(closed);
    const QString link = dir.filePath(QStringLiteral("tty"));
    QVERIFY(!interposer.start(link, &why));
    QVERIFY2(why.contains(QLatin1String("no port is open")), qPrintable(why));
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

    // One terminal at a time; closing removes only its own link.
    QVERIFY2(pty.open(link, PortSettings(), &why), qPrintable(why));
    QVERIFY(!pty.open(dir.filePath(QStringLiteral("second")), PortSettings(), &why));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(file, link)); // someone else's link in its place
    pty.close();
    QCOMPARE(QFile::symLinkTarget(link), file);
}

void tst_Interpose::heldBytesReachTheNextOpen()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("tty"));
    PtyInterposer pty;
    QString why;
    QVERIFY2(pty.open(link, PortSettings(), &why), qPrintable(why));
    QSignalSpy fromProgram(&pty, &PtyInterposer::received);

    // A program that comes and goes: each open works, each write arrives,
    // every byte value unchanged.
    QByteArray got;
    connect(&pty, &PtyInterposer::received, this, [&got](const QByteArray &b) { got += b; });
    for (int round = 0; round < 3; ++round) {
        RawTty client(link);
        QVERIFY2(client.isOpen(), qPrintable(client.errorString()));
        QVERIFY(client.writeAll(allByteValues()));
        QTRY_COMPARE(got.size(), 256 * (round + 1));
    }
    QCOMPARE(got, allByteValues(3));

    // Nobody reads: more than the terminal holds waits here, none dropped,
    // and the next program to open the link reads all of it.
    const QByteArray flood = randomBytes(1 << 20, 7);
    pty.write(flood);
    QVERIFY(pty.pending() > 0);
    RawTty reader(link);
    QVERIFY(reader.isOpen());
    QCOMPARE(reader.readExactly(flood.size()), flood);
    QTRY_COMPARE(pty.pending(), 0);
}

void tst_Interpose::clientExchangesThroughThePort()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (!havePySerial())
        QSKIP("python3-serial is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty device(pair.pathB());
    QVERIFY(device.isOpen());

    RecordedPort port(pair.pathA());
    QTemporaryDir &dir = port.dir;
    PortLink &portLink = port.link;
    SessionRecord &record = port.record;
    const QString opening = port.open();
    QVERIFY2(opening.isEmpty(), qPrintable(opening));

    Interposer interposer(portLink);
    const QString link = dir.filePath(QStringLiteral("dev"));
    QString why;
    QVERIFY2(interposer.start(link, &why), qPrintable(why));

    QByteArray sentAll;
    QByteArray answeredAll;
    // The client comes twice, at another rate each time: the port follows.
    for (const auto &[rate, code] : {std::pair{19200, B19200}, std::pair{4800, B4800}}) {
        const QByteArray request = allByteValues() + randomBytes(1000, quint32(rate));
        const QByteArray answer = randomBytes(700, quint32(rate) + 1) + allByteValues();
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(PyClient), link, QString::number(rate),
                      QString::fromLatin1(request.toHex()), QString::number(answer.size())});
        QVERIFY(client.waitForStarted());
        QCOMPARE(device.readExactly(request.size(), 30000).toHex(), request.toHex());
        QCOMPARE(outputRate(pair.pathA()), code);
        QCOMPARE(portLink.settings().modeText(), QStringLiteral("%1,N,8,1").arg(rate));
        QVERIFY(device.writeAll(answer));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(client.readAllStandardOutput(), answer.toHex());
        sentAll += request;
        answeredAll += answer;
    }

    // With no program reading, what the device sends is held only up to a
    // bound; beyond it the record says the program missed it.
    const QByteArray block(1 << 20, '\x5a');
    for (qint64 held = 0; held <= Interposer::MaxHeldForProgram; held += block.size())
        interposer.takeReceived(block);
    QVERIFY(interposer.terminal()->pending() <= Interposer::MaxHeldForProgram);

    // A port the user has closed stays closed whatever the program sets, and
    // what it writes meanwhile is said to be lost, not passed off as sent.
    portLink.close();
    {
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(PyClient), link, QStringLiteral("2400"),
                      QStringLiteral("0102"), QStringLiteral("0")});
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 30000);
        QCOMPARE(client.exitCode(), 0);
    }
    // The record's notes on the interposed program, in words.
    auto notes = [&record] {
        record.flush();
        QStringList found;
        for (qint64 i = 0; i < record.eventCount(); ++i)
            if (record.event(i).kind == RecordEvent::Interposed)
                found << record.describe(i);
        return found.join(u'\n');
    };
    QTRY_VERIFY2(notes().contains(QLatin1String("what the program writes is not sent (2 bytes")), qPrintable(notes()));
    QVERIFY2(notes().contains(QLatin1String("the port is closed and keeps its own settings")), qPrintable(notes()));
    QTRY_VERIFY2(notes().contains(QLatin1String("the program reads nothing")), qPrintable(notes()));
    QVERIFY(!portLink.isOpen());

    // The record holds the program's bytes as sent, the device's as
    // received, and says what the program changed and what cannot pass.
    interposer.stop();
    QVERIFY(!QFileInfo(link).isSymLink());
    record.flush();
    QByteArray sent, received;
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent e = record.event(i);
        if (e.kind == RecordEvent::Sent)
            sent += record.payload(i);
        else if (e.kind == RecordEvent::Received)
            received += record.payload(i);
    }
    QCOMPARE(sent.toHex(), sentAll.toHex());
    QCOMPARE(received.toHex(), answeredAll.toHex());
    const QString all = notes();
    QVERIFY2(all.contains(QLatin1String("no modem lines and no break")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("the port runs at 19200 baud")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("the port runs at 4800 baud")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String(" removed")), qPrintable(all));
}

// The real program: refuses what it must with a clear word and exit status
// 2; interposes from its command line, the window passing the device's bytes
// to the client and the client's rate to the port; removes its link at exit.
void tst_Interpose::theProgramInterposes()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (!havePySerial())
        QSKIP("python3-serial is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty device(pair.pathB());
    QVERIFY(device.isOpen());
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto start = [&](QProcess &program, const QString &port, const QString &path) {
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PORTLARK_BINARY),
                      {QStringLiteral("--port"), port, QStringLiteral("--mode"), QStringLiteral("9600,N,8,1"),
                       QStringLiteral("--interpose"), path});
        return program.waitForStarted(30000);
    };

    const QString taken = dir.filePath(QStringLiteral("taken"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), taken));
    for (const auto &[port, path, why] :
         {std::tuple{pair.pathA(), taken, "already exists"},
          std::tuple{QStringLiteral("None"), dir.filePath(QStringLiteral("new")), "no port is open"}}) {
        QProcess refused;
        QVERIFY(start(refused, port, path));
        QVERIFY(refused.waitForFinished(60000));
        QCOMPARE(refused.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(refused.readAllStandardError());
        QVERIFY2(error.contains(QLatin1String(why)), qPrintable(error));
    }
    QCOMPARE(QFile::symLinkTarget(taken), QStringLiteral("/dev/null"));
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("new"))).isSymLink());

    // The settings keep "no handshake, RTS held off"; a program that sets
    // no handshake leaves it so.
    const QString ini = dir.filePath(QStringLiteral("config/NerovaPortlark/NerovaPortlark.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\nHandshake=3\n");
    }
    const QString link = dir.filePath(QStringLiteral("dev"));
    QProcess program;
    QVERIFY(start(program, pair.pathA(), link));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink() || program.state() != QProcess::Running, 60000);
    QVERIFY2(QFileInfo(link).isSymLink(), program.readAllStandardError().constData());

    const QByteArray request = allByteValues(2);
    const QByteArray answer = allByteValues() + QByteArrayLiteral("\r\nOK\r\n");
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(PyClient), link, QStringLiteral("38400"),
                  QString::fromLatin1(request.toHex()), QString::number(answer.size())});
    QCOMPARE(device.readExactly(request.size(), 30000).toHex(), request.toHex());
    QCOMPARE(outputRate(pair.pathA()), speed_t(B38400));
    QVERIFY(device.writeAll(answer));
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.readAllStandardOutput(), answer.toHex());

    QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    {
        const QSettings saved(ini, QSettings::IniFormat);
        QCOMPARE(saved.value(QStringLiteral("Settings/COMModeString")).toString(), QStringLiteral("38400,N,8,1"));
        QCOMPARE(saved.value(QStringLiteral("Settings/Handshake")).toString(), QStringLiteral("3"));
    }

    // A run killed outright leaves its link behind; the next run at the
    // same path removes it and makes its own.
    QProcess killed;
    QVERIFY(start(killed, pair.pathA(), link));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink() || killed.state() != QProcess::Running, 60000);
    QVERIFY(::kill(pid_t(killed.processId()), SIGKILL) == 0);
    QVERIFY(killed.waitForFinished(60000));
    QVERIFY(QFileInfo(link).isSymLink());
    QProcess next;
    QVERIFY(start(next, pair.pathA(), link));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link) || next.state() != QProcess::Running, 60000);
    QVERIFY2(QFileInfo::exists(link), next.readAllStandardError().constData());
    QVERIFY(::kill(pid_t(next.processId()), SIGTERM) == 0);
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

// What the program sets goes onto the open port without closing it: the
// rate reaches the device, DTR and RTS stay as they were (RTS held off by
// handshake 3 stays off), 0 baud hangs up rather than closing, and every
// byte passes throughout.
void tst_Interpose::programSettingsChangeTheOpenPort()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    RawTty device(pair.pathB());
    QVERIFY(device.isOpen());

    RecordedPort port(pair.pathA());
    QTemporaryDir &dir = port.dir;
    PortLink &portLink = port.link;
    SessionRecord &record = port.record;
    port.settings.flow = PortSettings::Flow::NoneRtsOff;
    port.settings.dtr = true;
    const QString opening = port.open();
    QVERIFY2(opening.isEmpty(), qPrintable(opening));

    Interposer interposer(portLink);
    const QString link = dir.filePath(QStringLiteral("dev"));
    QString why;
    QVERIFY2(interposer.start(link, &why), qPrintable(why));
    RawTty program(link);
    QVERIFY(program.isOpen());
    quint32 seed = 100;
    auto passes = [&] {
        const QByteArray bytes = randomBytes(700, ++seed);
        return program.writeAll(bytes) && device.readExactly(bytes.size(), 30000) == bytes;
    };
    auto notes = [&] { return recorded(record, RecordEvent::Interposed).join(u'\n'); };

    QVERIFY(passes());
    stty(link, QStringLiteral("19200"));
    QTRY_COMPARE_WITH_TIMEOUT(outputRate(pair.pathA()), speed_t(B19200), 30000);
    QVERIFY(passes());

    stty(link, QStringLiteral("0"));
    QTRY_VERIFY2_WITH_TIMEOUT(notes().contains(QLatin1String("hung up")), qPrintable(notes()), 30000);
    QVERIFY(portLink.isOpen());
    QVERIFY(!portLink.settings().dtr);
    QVERIFY(passes());
    QCOMPARE(outputRate(pair.pathA()), speed_t(B19200));

    stty(link, QStringLiteral("4800"));
    QTRY_COMPARE_WITH_TIMEOUT(outputRate(pair.pathA()), speed_t(B4800), 30000);
    QVERIFY(portLink.settings().dtr);
    QVERIFY(passes());

    // Opened once, never closed; the lines as they were set, RTS off all
    // along; the record says what changed.
    QCOMPARE(recorded(record, RecordEvent::Opened).size(), 1);
    QCOMPARE(recorded(record, RecordEvent::Closed).size(), 0);
    record.flush();
    QList<bool> dtr;
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent e = record.event(i);
        if (e.kind == RecordEvent::OutputLines) {
            QVERIFY2(!(e.lines & RecordEvent::Rts), qPrintable(record.describe(i)));
            dtr << bool(e.lines & RecordEvent::Dtr);
        }
    }
    QCOMPARE(dtr, QList<bool>({true, false, true}));
    QVERIFY(!portLink.settings().rts);
    const QString marks = recorded(record, RecordEvent::Marked).join(u'\n');
    QVERIFY2(marks.contains(QLatin1String("Mode changed to 19200,N,8,1")), qPrintable(marks));
    QVERIFY2(marks.contains(QLatin1String("Mode changed to 4800,N,8,1")), qPrintable(marks));
    QCOMPARE(portLink.settings().modeText(), QStringLiteral("4800,N,8,1"));
}

// A rate the program sets changes the rate and nothing the program cannot
// say: RTS held off stays off and held off at the next open (the device
// behind may take a raised RTS as a reset), 1.5 stop bits stay 1.5.
void tst_Interpose::aProgramsRateKeepsWhatItCannotSay_data()
{
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("runs");

    QTest::newRow("no handshake, RTS held off") << "9600,N,8,1;flow=none-rts-off;dtr=on;rts=off"
                                                << "19200,N,8,1;flow=none-rts-off;dtr=on;rts=off";
    QTest::newRow("1.5 stop bits, RTS on") << "9600,N,8,1.5;flow=none;dtr=off;rts=on"
                                           << "19200,N,8,1.5;flow=none;dtr=off;rts=on";
}

void tst_Interpose::aProgramsRateKeepsWhatItCannotSay()
{
    QFETCH(QString, opened);
    QFETCH(QString, runs);
    const std::optional<PortSettings> settings = PortSettings::parse(opened);
    const std::optional<PortSettings> expected = PortSettings::parse(runs);
    QVERIFY(settings && expected);

    RecordedPort port(QStringLiteral("/dev/ttyFAKE"));
    PortLink &portLink = port.link;
    FakeDevice device;
    portLink.port().setBackendFactory(
        [&device](const QString &, QObject *parent) { return new FakeBackend(&device, parent); });
    port.settings = *settings;
    const QString why0 = port.open();
    QVERIFY2(why0.isEmpty(), qPrintable(why0));
    QCOMPARE(device.settings().toString(), opened);

    Interposer interposer(portLink);
    const QString link = port.dir.filePath(QStringLiteral("dev"));
    QString why;
    QVERIFY2(interposer.start(link, &why), qPrintable(why));
    stty(link, QStringLiteral("19200"));
    QTRY_COMPARE_WITH_TIMEOUT(device.settings().baudRate, 19200, 30000);
    QCOMPARE(device.settings().modeText(), expected->modeText());
    QCOMPARE(device.rts(), expected->rts);
    QCOMPARE(device.dtr(), expected->dtr);
    QVERIFY(device.isOpen());

    // The port opens again as the program left it.
    portLink.close();
    const QString whyAgain = portLink.open(port.device, portLink.settings()).text();
    QVERIFY2(whyAgain.isEmpty(), qPrintable(whyAgain));
    QCOMPARE(device.settings().toString(), runs);
    QCOMPARE(device.rts(), expected->rts);
}

// A device that cannot run what the program sets: the port runs on as it
// was, open, and the record says so.
void tst_Interpose::aModeTheDeviceRefusesLeavesThePortAsItWas()
{
    RecordedPort port(QStringLiteral("/dev/ttyFAKE"));
    QTemporaryDir &dir = port.dir;
    PortLink &portLink = port.link;
    SessionRecord &record = port.record;
    FakeDevice adapter;
    portLink.port().setBackendFactory(
        [&adapter](const QString &, QObject *parent) { return new FakeBackend(&adapter, parent); });
    const QString opening = port.open();
    QVERIFY2(opening.isEmpty(), qPrintable(opening));
    adapter.refuseModes(PortError::make(PortError::Kind::RateRefused, QStringLiteral("/dev/ttyFAKE"),
                                        QStringLiteral("the device does not accept 38400 baud")));

    Interposer interposer(portLink);
    const QString link = dir.filePath(QStringLiteral("dev"));
    QString why;
    QVERIFY2(interposer.start(link, &why), qPrintable(why));
    stty(link, QStringLiteral("38400"));
    auto notes = [&] { return recorded(record, RecordEvent::Interposed).join(u'\n'); };
    QTRY_VERIFY2_WITH_TIMEOUT(notes().contains(QLatin1String("could not take 38400,N,8,1 and runs on at 9600,N,8,1: "
                                                             "/dev/ttyFAKE: the device does not accept 38400 baud")),
                              qPrintable(notes()), 30000);
    QVERIFY(adapter.isOpen());
    QCOMPARE(adapter.settings().baudRate, 9600);
    QCOMPARE(portLink.settings().modeText(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(recorded(record, RecordEvent::Closed).size(), 0);
    QVERIFY(!notes().contains(QLatin1String("the port runs at")));

    // Once the device takes modes again, the program's next one goes on.
    adapter.refuseModes(PortError());
    stty(link, QStringLiteral("57600"));
    QTRY_COMPARE_WITH_TIMEOUT(adapter.settings().baudRate, 57600, 30000);
    QVERIFY(adapter.isOpen());
}

// A link left by a run that was killed points at a terminal number any
// program may get next: the next start removes it. A link whose terminal
// lives is someone's, and stays.
void tst_Interpose::linksLeftBehindAreRemoved()
{
    QTemporaryDir dir;
    QString why;
    PtyInterposer pty;

    // Its terminal is gone.
    const QString gone = dir.filePath(QStringLiteral("gone"));
    QString name;
    int master = makeTerminal(&name);
    QVERIFY(master >= 0);
    QVERIFY(QFile::link(name, gone));
    ::close(master);
    QTRY_VERIFY(!QFileInfo::exists(name));
    QVERIFY2(pty.open(gone, PortSettings(), &why), qPrintable(why));
    QCOMPARE(QFile::symLinkTarget(gone), pty.terminalPath());
    QVERIFY(QFileInfo::exists(gone));
    pty.close();

    // Its terminal lives: refused, left as it is.
    const QString alive = dir.filePath(QStringLiteral("alive"));
    master = makeTerminal(&name);
    QVERIFY(master >= 0);
    QVERIFY(QFile::link(name, alive));
    QVERIFY(!pty.open(alive, PortSettings(), &why));
    QVERIFY2(why.contains(QLatin1String("already exists")), qPrintable(why));
    QCOMPARE(QFile::symLinkTarget(alive), name);

    // The terminal there now was made after the link: the link's own
    // terminal is gone and its number taken again.
    const timespec anHourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(alive).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    QVERIFY2(pty.open(alive, PortSettings(), &why), qPrintable(why));
    QCOMPARE(QFile::symLinkTarget(alive), pty.terminalPath());
    QVERIFY(pty.terminalPath() != name);
    pty.close();
    ::close(master);
}

// "The program reads nothing" only of a program that reads nothing: one that
// reads steadily, slower than the device sends, is said to be slower, once.
void tst_Interpose::readingNotesSayWhatIsTrue()
{
    RecordedPort port(QStringLiteral("loopback"));
    QTemporaryDir &dir = port.dir;
    PortLink &portLink = port.link;
    SessionRecord &record = port.record;
    const QString opening = port.open();
    QVERIFY2(opening.isEmpty(), qPrintable(opening));
    Interposer interposer(portLink);
    const QString link = dir.filePath(QStringLiteral("dev"));
    QString why;
    QVERIFY2(interposer.start(link, &why), qPrintable(why));

    // About 2 MB/s at most, steadily.
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import os, sys, time\n"
                                 "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY)\n"
                                 "while True:\n"
                                 "    os.read(fd, 65536)\n"
                                 "    time.sleep(0.002)\n"),
                  link});
    QVERIFY(reader.waitForStarted());
    const QByteArray block(256 * 1024, '\x5a');
    QTimer feed;
    feed.setInterval(5);
    connect(&feed, &QTimer::timeout, this, [&] { interposer.takeReceived(block); });
    feed.start();
    auto notes = [&] { return recorded(record, RecordEvent::Interposed).join(u'\n'); };
    QTRY_VERIFY2_WITH_TIMEOUT(notes().contains(QLatin1String("reads more slowly than the device sends")),
                              qPrintable(notes()), 60000);
    QCOMPARE(notes().count(QLatin1String("reads more slowly")), 1);
    QVERIFY2(!notes().contains(QLatin1String("reads nothing")), qPrintable(notes()));

    // It stops reading, keeping the terminal open.
    QVERIFY(::kill(pid_t(reader.processId()), SIGSTOP) == 0);
    QTRY_VERIFY2_WITH_TIMEOUT(notes().contains(QLatin1String("the program reads nothing")), qPrintable(notes()), 60000);
    QCOMPARE(notes().count(QLatin1String("reads nothing")), 1);
    feed.stop();
    ::kill(pid_t(reader.processId()), SIGKILL);
    QVERIFY(reader.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(tst_Interpose)
#include "tst_interpose.moc"
