// The port link's own life, over a FakeDevice: a lost device brought back
// with what the port held, settings changed on the open port in place, and
// the session record hearing the port from its open to its close.
#include "fakebackend.h"
#include "portlink.h"
#include "recordevent.h"
#include "sessionrecord.h"
#include "socatpair.h"
#include "testbytes.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

PortSettings settingsOf(const QString &text)
{
    return PortSettings::parse(text).value();
}

// A link whose port opens the one fake device whatever the device's name.
struct FakeLink
{
    FakeLink()
    {
        link.port().setBackendFactory(
            [this](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&device, parent); });
        QObject::connect(&link, &PortLink::lost, &link, [this](const PortError &error) { lost.append(error); });
    }

    FakeDevice device; // outlives the link's port
    PortLink link;
    QList<PortError> lost;
};

} // namespace

class tst_PortLink : public QObject
{
    Q_OBJECT

private slots:
    void lostDeviceComesBack_data();
    void lostDeviceComesBack();
    void applyChangesTheOpenPortInPlace();
    void recordHearsThePort();
};

void tst_PortLink::lostDeviceComesBack_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("reopen when back") << true;
    QTest::newRow("reopen off, switched on later") << false;
}

// The device's identity is one end of a socat pair, at a path of its own: it
// goes when socat dies and is back with a new pair at the same place. The
// port comes back with the settings and lines it held when the device went,
// not those it was opened with.
void tst_PortLink::lostDeviceComesBack()
{
    QFETCH(bool, reopen);
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    auto pair = std::make_unique<SocatPair>();
    QVERIFY2(pair->start(a, b), qPrintable(pair->errorString()));

    FakeLink f;
    f.link.setReopenWhenBack(reopen);
    QSignalSpy back(&f.link, &PortLink::reopened);
    const PortSettings opened = settingsOf(QStringLiteral("57600,E,7,1;flow=xonxoff;dtr=off;rts=on"));
    QVERIFY(f.link.open(a, opened).isNull());
    f.link.setDtr(true);
    f.link.setRts(false);
    PortSettings held = opened;
    held.dtr = true;
    held.rts = false;

    pair->kill();
    QTRY_VERIFY(!PortReplug::isPresent(a));
    f.device.unplug();
    QTRY_COMPARE(f.lost.size(), 1);
    QCOMPARE(f.lost.first().kind, PortError::Kind::Disconnected);
    QCOMPARE(f.lost.first().device, a);
    QVERIFY(!f.link.isOpen());
    QVERIFY(!f.device.isOpen());
    QCOMPARE(f.link.isWaiting(), reopen);

    // The device would open, but its identity is not back yet.
    f.device.plug();
    QTest::qWait(3 * PortReplug::RetryInterval);
    QVERIFY(!f.device.isOpen());
    QCOMPARE(f.link.isWaiting(), reopen);

    pair = std::make_unique<SocatPair>();
    QVERIFY2(pair->start(a, b), qPrintable(pair->errorString()));
    if (!reopen) {
        QTest::qWait(5 * PortReplug::RetryInterval);
        QVERIFY(!f.device.isOpen());
        QCOMPARE(back.size(), 0);
        // Switched on after the loss, the wait starts then.
        f.link.setReopenWhenBack(true);
    }
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 10000);
    QVERIFY(f.link.isOpen());
    QVERIFY(f.device.isOpen());
    QVERIFY(!f.link.isWaiting());
    QCOMPARE(f.device.settings().toString(), held.toString());
    QVERIFY(f.device.dtr());
    QVERIFY(!f.device.rts());
    f.link.send("back");
    QCOMPARE(f.device.written(), QByteArray("back"));
}

// A new mode and handshake reach the open device without a close, between
// bytes that keep their order; a mode the device refuses leaves the device,
// the link and the lines as they were and comes back as the device's error.
void tst_PortLink::applyChangesTheOpenPortInPlace()
{
    FakeLink f;
    const QString device = QStringLiteral("/dev/ttyFAKE0");
    QSignalSpy closed(&f.link, &PortLink::closed);
    QVERIFY(f.link.open(device, settingsOf(QStringLiteral("9600,N,8,1;dtr=on;rts=on"))).isNull());
    f.link.send("one ");

    const PortSettings faster = settingsOf(QStringLiteral("115200,O,7,2;flow=rtscts;dtr=on;rts=on"));
    QVERIFY(f.link.apply(faster).isNull());
    QCOMPARE(f.device.settings().toString(), faster.toString());
    QCOMPARE(f.link.settings().toString(), faster.toString());
    QVERIFY(f.device.isOpen());
    f.link.send("two ");

    const PortError cannot
        = PortError::make(PortError::Kind::ModeRefused, device, QStringLiteral("the driver cannot run 5 data bits"));
    f.device.refuseModes(cannot);
    QVERIFY(f.link.apply(settingsOf(QStringLiteral("300,N,5,1;dtr=off"))) == cannot);
    QVERIFY(f.link.lastError() == cannot);
    QCOMPARE(f.device.settings().toString(), faster.toString());
    QCOMPARE(f.link.settings().toString(), faster.toString());
    QVERIFY(f.device.dtr());
    QVERIFY(f.link.isOpen() && f.device.isOpen());
    f.link.send("three");

    QCOMPARE(closed.size(), 0);
    QCOMPARE(f.device.written(), QByteArray("one two three"));
}

// From the open to the close, with a loss, a try while the device is still
// gone and its return between: each event in order, every byte each way in
// its direction. The device's return is told as such even after the try.
void tst_PortLink::recordHearsThePort()
{
    QTemporaryDir spool;
    FakeLink f;
    SessionRecord *record = f.link.keepRecord(spool.path());
    QVERIFY(record && record->isValid());
    const QString device = QStringLiteral("/dev/ttyFAKE3");
    const PortSettings settings = settingsOf(QStringLiteral("19200,E,7,2;dtr=on"));

    QRandomGenerator chunks(7);
    const auto deliver = [&](const QByteArray &bytes) {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + chunks.bounded(3000));
            f.device.deliver(bytes.mid(at, n));
            at += n;
        }
    };
    const QByteArray in1 = randomBytes(20000, 31), in2 = randomBytes(5000, 32), out = allByteValues(3);

    QVERIFY(f.link.open(device, settings).isNull());
    deliver(in1);
    f.link.send(out);
    f.device.unplug();
    QTRY_COMPARE(f.lost.size(), 1);
    QVERIFY(!f.link.open(device, settings).isNull()); // still gone
    f.device.plug();
    QVERIFY(f.link.open(device, settings).isNull());
    deliver(in2);
    f.link.close();
    record->flush();

    // The port's life in order, each run of bytes one entry; the lines and
    // counters told along the way are left out.
    QStringList life;
    QByteArray received, sent;
    const QList<quint8> told{RecordEvent::Received, RecordEvent::Sent,     RecordEvent::Opened,
                             RecordEvent::Reopened, RecordEvent::PortLost, RecordEvent::Closed};
    for (qint64 i = 0; i < record->eventCount(); ++i) {
        const RecordEvent e = record->event(i);
        if (!told.contains(e.kind))
            continue;
        QString entry;
        if (e.kind == RecordEvent::Received || e.kind == RecordEvent::Sent) {
            (e.kind == RecordEvent::Received ? received : sent) += record->payload(i);
            entry = e.kind == RecordEvent::Received ? QStringLiteral("received") : QStringLiteral("sent");
        } else if (e.kind == RecordEvent::Opened || e.kind == RecordEvent::Reopened) {
            const QString said = record->describe(i);
            QVERIFY2(said.contains(device) && said.contains(QStringLiteral("19200,E,7,2")), qPrintable(said));
            entry = e.kind == RecordEvent::Opened ? QStringLiteral("opened") : QStringLiteral("reopened");
        } else {
            entry = e.kind == RecordEvent::PortLost ? QStringLiteral("lost") : QStringLiteral("closed");
        }
        if (life.isEmpty() || life.last() != entry || !e.isData())
            life << entry;
    }
    QCOMPARE(life, (QStringList{"opened", "received", "sent", "lost", "reopened", "received", "closed"}));
    QVERIFY(received == in1 + in2);
    QVERIFY(sent == out);
}

QTEST_GUILESS_MAIN(tst_PortLink)
#include "tst_portlink.moc"
