// A lost port comes back by itself: identities, and a socat pair removed
// mid-receive and made again at the same path.
#include "comportmap.h"
#include "portlink.h"
#include "portreplug.h"
#include "socatpair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class tst_Replug : public QObject
{
    Q_OBJECT

private slots:
    void identities();
    void returnsMidReceive();
    void networkPortWaitsForAnAnswerBeforeOpening();
};

void tst_Replug::identities()
{
    QTemporaryDir dir;
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    QVERIFY(QDir().mkpath(byId));
    const QString link = byId + QStringLiteral("/usb-Maker_Adapter_1234-if00-port0");
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));

    // A by-id name is its own identity; a node reached by one takes its name;
    // a device without one is known by its path.
    QCOMPARE(PortReplug::identityOf(link, byId), link);
    QCOMPARE(PortReplug::identityOf(QStringLiteral("/dev/null"), byId), link);
    QCOMPARE(PortReplug::identityOf(QStringLiteral("/dev/zero"), byId), QStringLiteral("/dev/zero"));
    QCOMPARE(PortReplug::identityOf(ComPortMap::Loopback, byId), QString());
    // A bare name is nowhere in particular: nothing to wait for.
    QCOMPARE(PortReplug::identityOf(QStringLiteral("COM7"), byId), QString());

    QVERIFY(PortReplug::isPresent(link));
    QVERIFY(QFile::remove(link));
    QVERIFY(!PortReplug::isPresent(link));
    // A dangling link, or a path that is no device, is not a device back.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), link));
    QVERIFY(!PortReplug::isPresent(link));
    QVERIFY(!PortReplug::isPresent(dir.path()));
}

// An open of a network port waits on the window's thread for the server, so
// a lost one is opened again only once a server has answered a connection
// made without waiting: no open is tried while nothing answers.
void tst_Replug::networkPortWaitsForAnAnswerBeforeOpening()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();

    const QString address = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    PortReplug replug;
    int opens = 0;
    replug.setReopener([&] { return ++opens > 0; });
    replug.portOpened(address);
    QCOMPARE(replug.identity(), address);
    QVERIFY(replug.portLost());
    QSignalSpy back(&replug, &PortReplug::reopened);
    // Refused, and refused again a second later.
    QVERIFY(!back.wait(PortReplug::NetworkRetryInterval + 500));
    QCOMPARE(opens, 0);
    QVERIFY(replug.isWaiting());

    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QVERIFY(back.wait(10000));
    QCOMPARE(opens, 1);
    QVERIFY(!replug.isWaiting());
}

// The port link over a socat pair that goes away in the middle of a stream
// and is made again at the same path: the link waits, opens the device
// again with the settings it held, and nothing received is lost.
void tst_Replug::returnsMidReceive()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    auto pair = std::make_unique<SocatPair>();
    QVERIFY2(pair->start(a, b), qPrintable(pair->errorString()));
    auto far = std::make_unique<RawTty>(b);
    QVERIFY2(far->isOpen(), qPrintable(far->errorString()));

    PortLink link;
    QByteArray got;
    QSignalSpy lost(&link, &PortLink::lost);
    QSignalSpy back(&link, &PortLink::reopened);
    connect(&link, &PortLink::received, &link, [&](const QByteArray &bytes) { got += bytes; });
    PortSettings settings;
    QVERIFY(settings.setMode(QStringLiteral("57600,E,7,1")));
    settings.flow = PortSettings::Flow::XonXoff;
    settings.rts = true;
    const PortError opened = link.open(a, settings);
    QVERIFY2(opened.isNull(), qPrintable(opened.text()));

    QByteArray before;
    for (int i = 0; i < 2000; ++i)
        before += QByteArray::number(i) + ',';
    QVERIFY(far->writeAll(before));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), before.size(), 10000);
    far.reset();
    pair->kill();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    QVERIFY(link.isWaiting());
    QVERIFY(!link.isOpen());
    QCOMPARE(got, before);

    pair = std::make_unique<SocatPair>();
    QVERIFY2(pair->start(a, b), qPrintable(pair->errorString()));
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 10000);
    qInfo("reopened after %lld ms gone (%lld ms after the pair was made again)", back.first().at(0).toLongLong(),
          sinceReturn.elapsed());
    QVERIFY(link.isOpen());
    QVERIFY(!link.isWaiting());
    QCOMPARE(link.device(), a);
    QCOMPARE(link.settings(), settings);

    far = std::make_unique<RawTty>(b);
    QVERIFY(far->writeAll("after"));
    QTRY_COMPARE_WITH_TIMEOUT(got, before + "after", 10000);

    // Ending the wait leaves the port closed when the device returns.
    pair->kill();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 2, 10000);
    QVERIFY(link.isWaiting());
    link.stopWaiting();
    pair = std::make_unique<SocatPair>();
    QVERIFY2(pair->start(a, b), qPrintable(pair->errorString()));
    QTest::qWait(300);
    QVERIFY(!link.isOpen());
    QCOMPARE(back.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Replug)
#include "tst_replug.moc"
