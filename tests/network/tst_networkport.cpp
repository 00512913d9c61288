// Network serial ports end to end: the port link opens rfc2217:// and
// tcp:// addresses served by a real ser2net, which holds one end of a socat
// pseudo-terminal pair; the test is the program on the other end. Every byte
// value both ways, a mode change seen in the termios of the pseudo-terminal
// ser2net holds, the server killed and started again with the port back by
// itself, and addresses that cannot be reached.

#include "modemlinewatch.h"
#include "networkbackend.h"
#include "portlink.h"
#include "rfc2217.h"
#include "serialmode.h"
#include "socatpair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A TCP port nobody listens on now: the system's choice for a listener
// closed again at once, so parallel runs do not pick the same one.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// ser2net in the foreground with a configuration of its own: one connection
// from `accepter` to the pseudo-terminal `device`.
class Ser2net
{
public:
    static bool available() { return !executable().isEmpty(); }
    static QString executable()
    {
        const QString inPath = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
        return inPath.isEmpty()
                   ? QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin")})
                   : inPath;
    }

    ~Ser2net() { stop(); }

    bool start(const QString &accepter, const QString &device, quint16 port)
    {
        m_port = port;
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("connection: &link\n"
                                  "  accepter: %1,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,9600n81,local\n"
                                  "  options:\n"
                                  "    kickolduser: true\n")
                       .arg(accepter)
                       .arg(port)
                       .arg(device)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // -u: no UUCP lock files in the system's lock folder.
        m_process.start(executable(), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000))
            return false;
        // Listening once a connect is taken.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(1000)) {
                probe.abort();
                // kickolduser: the probe is gone before the control comes.
                QTest::qWait(100);
                return true;
            }
            QTest::qWait(50);
        }
        return false;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

QByteArray everyByte(int times)
{
    QByteArray all;
    for (int t = 0; t < times; ++t)
        for (int v = 0; v < 256; ++v)
            all.append(char(t % 2 ? 255 - v : v));
    return all;
}

// The line settings of the pseudo-terminal as ser2net set them; false when
// it cannot be looked at.
bool termiosOf(const QString &device, termios *tio)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::tcgetattr(fd, tio) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class tst_NetworkPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rfc2217ThroughSer2net();
    void rawTcpThroughSer2net();
    void addressesThatCannotBeReached();
    void serverTranscript();

private:
    // Keeps what the link receives in `got`.
    void collect(PortLink &link, QByteArray *got);
};

void tst_NetworkPort::init()
{
    const QByteArray test = QTest::currentTestFunction();
    if (!test.endsWith("Ser2net"))
        return;
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    if (!Ser2net::available())
        QSKIP("ser2net is not installed (scripts/setup.sh installs it)");
}

void tst_NetworkPort::collect(PortLink &link, QByteArray *got)
{
    connect(&link, &PortLink::received, &link, [got](const QByteArray &bytes) { *got += bytes; });
}

namespace {

PortSettings settingsOf(const QString &text)
{
    return PortSettings::parse(text).value();
}

} // namespace

void tst_NetworkPort::rfc2217ThroughSer2net()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    auto server = std::make_unique<Ser2net>();
    QVERIFY2(server->start(QStringLiteral("telnet(rfc2217),tcp"), pair.deviceA(), port), qPrintable(server->output()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    const QString address = QStringLiteral("rfc2217://localhost:%1").arg(port);
    PortLink link;
    QByteArray got;
    collect(link, &got);
    QSignalSpy lost(&link, &PortLink::lost);
    PortError error = link.open(address, settingsOf(QStringLiteral("9600,N,8,1;dtr=on;rts=on")));
    QVERIFY2(error.isNull(), qPrintable(error.text()));

    // Every byte value both ways, 0xFF among them as data.
    const QByteArray out = everyByte(8);
    link.send(out);
    QCOMPARE(far.readExactly(out.size(), 20000), out);
    QTRY_COMPARE_WITH_TIMEOUT(link.queued(), 0, 10000);
    const QByteArray in = everyByte(9);
    QVERIFY(far.writeAll(in));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), in.size(), 20000);
    QCOMPARE(got, in);
    got.clear();

    // A new mode, on the open port, reaches the line ser2net drives.
    termios tio{};
    QVERIFY(termiosOf(pair.deviceA(), &tio));
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    error = link.apply(settingsOf(QStringLiteral("19200,E,7,2;dtr=on;rts=on")));
    QVERIFY2(error.isNull(), qPrintable(error.text()));
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked
    // (the kernel forces them); its rate and stop bits are what it shows.
    const auto modeIs19200With2Stop = [&] {
        termios now{};
        return termiosOf(pair.deviceA(), &now) && cfgetospeed(&now) == B19200 && cfgetispeed(&now) == B19200
               && (now.c_cflag & CSTOPB);
    };
    QTRY_VERIFY_WITH_TIMEOUT(modeIs19200With2Stop(), 10000);
    QVERIFY(far.writeAll("seven"));
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("seven"), 10000);
    got.clear();

    // The server goes: a lost port, tried again until the server is back,
    // then open with the same mode.
    QSignalSpy back(&link, &PortLink::reopened);
    server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QVERIFY(!link.isOpen());
    QVERIFY(link.isWaiting());
    QVERIFY2(link.lastError().text().startsWith(address), qPrintable(link.lastError().text()));
    QTest::qWait(1500); // a refused retry or two, which must not end the wait
    QVERIFY(link.isWaiting());
    server = std::make_unique<Ser2net>();
    QVERIFY2(server->start(QStringLiteral("telnet(rfc2217),tcp"), pair.deviceA(), port), qPrintable(server->output()));
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 15000);
    QVERIFY(link.isOpen());
    QVERIFY(!link.isWaiting());
    QCOMPARE(link.settings().modeText(), QStringLiteral("19200,E,7,2"));
    QTRY_VERIFY_WITH_TIMEOUT(modeIs19200With2Stop(), 10000);
    link.send("again\xff");
    QCOMPARE(far.readExactly(6, 10000), QByteArray("again\xff"));
    QVERIFY(far.writeAll("\xff"
                         "back"));
    QTRY_COMPARE_WITH_TIMEOUT(got,
                              QByteArray("\xff"
                                         "back"),
                              10000);
}

void tst_NetworkPort::rawTcpThroughSer2net()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const quint16 port = freePort();
    QVERIFY(port != 0);
    Ser2net server;
    QVERIFY2(server.start(QStringLiteral("tcp"), pair.deviceA(), port), qPrintable(server.output()));
    RawTty far(pair.pathB());
    QVERIFY2(far.isOpen(), qPrintable(far.errorString()));

    PortLink link;
    link.setReopenWhenBack(false);
    QByteArray got;
    collect(link, &got);
    QSignalSpy lost(&link, &PortLink::lost);
    const PortError error = link.open(QStringLiteral("tcp://127.0.0.1:%1").arg(port),
                                      settingsOf(QStringLiteral("9600,N,8,1;dtr=on;rts=on")));
    QVERIFY2(error.isNull(), qPrintable(error.text()));

    // Raw: 0xFF goes once each way, and no Telnet bytes come or go.
    const QByteArray out = everyByte(4);
    link.send(out);
    QCOMPARE(far.readExactly(out.size(), 20000), out);
    QTest::qWait(200);
    QCOMPARE(far.readAvailable(), QByteArray());
    const QByteArray in = everyByte(5);
    QVERIFY(far.writeAll(in));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), in.size(), 20000);
    QCOMPARE(got, in);
    // No line control on a raw connection.
    QVERIFY(!link.sendBreak(10, nullptr));

    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QVERIFY(!link.isOpen());
    QVERIFY(!link.isWaiting());
}

// Each fails with the address and why, and the link stays closed.
void tst_NetworkPort::addressesThatCannotBeReached()
{
    const quint16 closed = freePort();
    QVERIFY(closed != 0);
    const struct
    {
        QString address;
        QStringList reasons; // one of these
    } cases[] = {
        {QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed), {QStringLiteral("connection refused")}},
        {QStringLiteral("tcp://localhost:%1").arg(closed), {QStringLiteral("connection refused")}},
        {QStringLiteral("rfc2217://nohost.invalid:7001"), {QStringLiteral("host not found")}},
        // TEST-NET-1: never routed. Refused by the network, or never answered.
        {QStringLiteral("rfc2217://192.0.2.1:7001"),
         {QStringLiteral("no answer within"), QStringLiteral("unreachable"), QStringLiteral("connection refused")}},
    };
    for (const auto &c : cases) {
        PortLink link;
        QVERIFY(!link.open(c.address, settingsOf(QStringLiteral("9600,N,8,1;dtr=on;rts=on"))).isNull());
        QVERIFY(!link.isOpen());
        QVERIFY(!link.isWaiting());
        const QString error = link.lastError().text();
        QVERIFY2(error.startsWith(c.address + QStringLiteral(": ")), qPrintable(error));
        const bool named = std::any_of(c.reasons.cbegin(), c.reasons.cend(),
                                       [&](const QString &r) { return error.contains(r, Qt::CaseInsensitive); });
        QVERIFY2(named, qPrintable(error));
    }
}

// The backend against a server that says what an RFC 2217 server says, byte
// for byte: what the client sends when it opens, again once the server agrees,
// for DTR and break; the server's modem state on the lines with their events,
// its line errors counted, its option requests refused once, 0xFF both ways,
// and the end of the connection told once.
void tst_NetworkPort::serverTranscript()
{
    using namespace Rfc2217;
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    const std::optional<PortSettings> port = PortSettings::parse(QStringLiteral("19200,E,7,2;dtr=on"));
    QVERIFY(port);
    NetworkBackend backend;
    PortError error;
    const SerialBackend::OpenSettings settings{QStringLiteral("rfc2217://127.0.0.1:%1").arg(listener.serverPort()),
                                               *port};
    QVERIFY2(backend.open(settings, &error), qPrintable(error.text()));
    QVERIFY(listener.waitForNewConnection(10000));
    QTcpSocket *server = listener.nextPendingConnection();
    QByteArray heard;
    connect(server, &QTcpSocket::readyRead, server, [&] { heard += server->readAll(); });

    const QByteArray setup = setBaudRate(19200) + setDataSize(7) + setParity(ParityEven) + setStopSize(Stop2)
                             + setControl(FlowNone) + setControl(DtrOn) + setControl(RtsOff)
                             + setLineStateMask(LineOverrun | LineParity | LineFraming | LineBreak)
                             + setModemStateMask(0xff);
    QTRY_COMPARE_WITH_TIMEOUT(heard, negotiation() + setup, 10000);
    heard.clear();

    QSignalSpy lines(&backend, &SerialBackend::linesChanged);
    QSignalSpy counters(&backend, &SerialBackend::countersChanged);
    QSignalSpy received(&backend, &SerialBackend::received);
    QSignalSpy gone(&backend, &SerialBackend::gone);
    // Agreement (the settings again), echo offered (refused), CD DSR CTS up
    // with CTS marked changed, a 0xFF between data, line errors.
    server->write(
        QByteArray("\xff\xfd\x2c\xff\xfb\x01", 6) + subnegotiation(Command(ServerOffset + NotifyModemState), "\xb1")
        + QByteArray("a\xff\xff"
                     "b",
                     4)
        + subnegotiation(Command(ServerOffset + NotifyLineState), QByteArray(1, char(LineParity | LineBreak))));
    QTRY_COMPARE_WITH_TIMEOUT(heard, QByteArray("\xff\xfe\x01", 3) + setup, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && !counters.isEmpty(), 10000);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("a\xff"
                                                              "b"));
    using Line = ModemLineWatch::LineState;
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toInt(), Line::Cd | Line::Dsr | Line::Cts);
    QCOMPARE(lines.first().at(1).value<QList<int>>(),
             (QList<int>{ModemLineWatch::CtsChanged, ModemLineWatch::DsrChanged, ModemLineWatch::CdChanged}));
    QCOMPARE(backend.lines(), Line::Cd | Line::Dsr | Line::Cts);
    LineObserver::ErrorCounters count;
    QVERIFY(backend.errorCounters(&count));
    QCOMPARE(count.parity, 1u);
    QCOMPARE(count.breaks, 1u);
    QCOMPARE(count.overrun + count.framing, 0u);

    // The lines drop and a ring comes; the echo offered again is not
    // answered again.
    heard.clear();
    server->write(QByteArray("\xff\xfb\x01", 3) + subnegotiation(Command(ServerOffset + NotifyModemState), "\x44"));
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 2, 10000);
    QCOMPARE(lines.last().at(0).toInt(), int(Line::Ring));
    QCOMPARE(lines.last().at(1).value<QList<int>>(), (QList<int>{ModemLineWatch::CtsChanged, ModemLineWatch::DsrChanged,
                                                                 ModemLineWatch::CdChanged, ModemLineWatch::Ring}));

    // Controls and data from the client.
    backend.setDtr(false);
    QVERIFY(backend.setBreak(true));
    QVERIFY(backend.setBreak(false));
    backend.write(QByteArray("\xff\x00\xff", 3));
    const QByteArray expected
        = setControl(DtrOff) + setControl(BreakOn) + setControl(BreakOff) + QByteArray("\xff\xff\x00\xff\xff", 5);
    QTRY_COMPARE_WITH_TIMEOUT(heard, expected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(backend.pending(), 0, 10000);

    // A mode change on the open line: the mode's controls alone, on the same
    // connection, and no line set again.
    heard.clear();
    const std::optional<PortSettings> faster = PortSettings::parse(QStringLiteral("115200,N,8,1;flow=xonxoff"));
    QVERIFY(faster);
    QVERIFY2(backend.apply(*faster, &error), qPrintable(error.text()));
    QTRY_COMPARE_WITH_TIMEOUT(heard,
                              setBaudRate(115200) + setDataSize(8) + setParity(ParityNone) + setStopSize(Stop1)
                                  + setControl(FlowXonXoff),
                              10000);
    QCOMPARE(gone.size(), 0);

    server->close();
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(gone.size(), 1);
}

QTEST_GUILESS_MAIN(tst_NetworkPort)
#include "tst_networkport.moc"
