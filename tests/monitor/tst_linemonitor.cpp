#include "checks.h"
#include "dialogwatch.h"
#include "framingchooser.h"
#include "linemonitor.h"
#include "monitordialog.h"
#include "monitorwindow.h"
#include "sessionrecord.h"
#include "socatpair.h"
#include "testbytes.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray withCrc(const char *hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    const quint16 crc = crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// The record's data events in order: each run of one direction's bytes.
QList<QPair<quint8, QByteArray>> dataRuns(const SessionRecord &record)
{
    QList<QPair<quint8, QByteArray>> runs;
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent e = record.event(i);
        if (e.kind != RecordEvent::Received && e.kind != RecordEvent::Sent)
            continue;
        if (runs.isEmpty() || runs.back().first != e.kind)
            runs.append({e.kind, QByteArray()});
        runs.back().second += record.payload(i);
    }
    return runs;
}

} // namespace

class tst_LineMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameDeviceRefused_data();
    void sameDeviceRefused();
    void openFailsClearly_data();
    void openFailsClearly();
    void bothDirectionsOnOneTimeline();
    void lostEndComesBack_data();
    void lostEndComesBack();
    void dialogOffersThePortsLastTried();

private:
    QTemporaryDir m_dir;
    SocatPair m_pair;
};

void tst_LineMonitor::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QVERIFY2(m_pair.start(), qPrintable(m_pair.errorString()));
    QVERIFY(m_dir.isValid());
}

void tst_LineMonitor::sameDeviceRefused_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // A stable name as udev makes one: a link elsewhere to the same node.
    const QString byId = m_dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
    QFile::remove(byId);
    QVERIFY(QFile::link(m_pair.deviceB(), byId));
    QTest::newRow("same path") << m_pair.pathB() << m_pair.pathB();
    QTest::newRow("a link and its node") << m_pair.pathB() << m_pair.deviceB();
    QTest::newRow("two links to one node") << byId << m_pair.pathB();
    QTest::newRow("one server port, two ways of speaking")
        << QStringLiteral("rfc2217://LocalHost:4001") << QStringLiteral("tcp://localhost:4001");
    QTest::newRow("the loopback plug twice") << QStringLiteral("loopback") << QStringLiteral("loopback");
}

// Refused before anything is opened: the record stays empty.
void tst_LineMonitor::sameDeviceRefused()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    SessionRecord record(m_dir.path());
    LineMonitor monitor(&record);
    QString error;
    QVERIFY(!monitor.open(a, b, QStringLiteral("9600,N,8,1"), &error));
    QVERIFY2(error.contains(QStringLiteral("is the same")) && error.contains(b), qPrintable(error));
    QVERIFY(!monitor.isOpen());
    record.flush();
    QCOMPARE(record.eventCount(), 0);
}

void tst_LineMonitor::openFailsClearly_data()
{
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected"); // any one of these is said

    // A port nothing listens on: one that was just given up.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 closed = server.serverPort();
    server.close();
    const QString mode = QStringLiteral("9600,N,8,1");
    QTest::newRow("refused connection") << QStringLiteral("tcp://127.0.0.1:%1").arg(closed) << mode
                                        << QStringList{QStringLiteral("connection refused")};
    QTest::newRow("host name that does not resolve")
        << QStringLiteral("rfc2217://no-such-host.invalid:4001") << mode
        << QStringList{QStringLiteral("host not found"), QStringLiteral("name service")};
    // TEST-NET-1: routed nowhere, so the connect meets silence, no route,
    // or a firewall's refusal, as the machine's network has it.
    QTest::newRow("unreachable host") << QStringLiteral("tcp://192.0.2.1:4001") << mode
                                      << QStringList{QStringLiteral("no answer"), QStringLiteral("unreachable"),
                                                     QStringLiteral("refused")};
    QTest::newRow("no such device") << QStringLiteral("/dev/ttyPortlarkNoSuchPort") << mode
                                    << QStringList{QStringLiteral("No such file")};
    QTest::newRow("mode it cannot use") << QStringLiteral("loopback") << QStringLiteral("9600,Q,8,1")
                                        << QStringList{QStringLiteral("Cannot use the mode")};
    QTest::newRow("no second port") << QStringLiteral(" ") << mode
                                    << QStringList{QStringLiteral("Choose a port for each end")};
}

// A fails to open nothing: port A, opened first, is closed again, the
// record is left empty, and the reason names the port at fault.
void tst_LineMonitor::openFailsClearly()
{
    QFETCH(QString, b);
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    SessionRecord record(m_dir.path());
    LineMonitor monitor(&record);
    QString error;
    QVERIFY(!monitor.open(m_pair.pathB(), b, mode, &error));
    bool said = false;
    for (const QString &words : std::as_const(expected))
        said = said || error.contains(words, Qt::CaseInsensitive);
    QVERIFY2(said, qPrintable(error));
    if (!b.trimmed().isEmpty() && !error.startsWith(QStringLiteral("Cannot use")))
        QVERIFY2(error.startsWith(QStringLiteral("B: %1").arg(b)), qPrintable(error));
    record.flush();
    QCOMPARE(record.eventCount(), 0);

    // Port A is free again.
    LineMonitor again(nullptr);
    QVERIFY2(again.open(m_pair.pathB(), QStringLiteral("loopback"), QStringLiteral("9600,N,8,1"), &error),
             qPrintable(error));
}

// A Modbus exchange and every byte value each way, through two cables whose
// far ends the test drives: the record, the timeline and the saved file hold
// both directions in order, whole, and nothing goes back up either cable.
void tst_LineMonitor::bothDirectionsOnOneTimeline()
{
    SocatPair linkA;
    SocatPair linkB;
    QVERIFY2(linkA.start(), qPrintable(linkA.errorString()));
    QVERIFY2(linkB.start(), qPrintable(linkB.errorString()));
    RawTty deviceA(linkA.pathA());
    RawTty deviceB(linkB.pathA());
    QVERIFY2(deviceA.isOpen() && deviceB.isOpen(), qPrintable(deviceA.errorString() + deviceB.errorString()));

    MonitorWindow window(nullptr, m_dir.path());
    QString error;
    QVERIFY2(window.start(linkA.pathB(), linkB.pathB(), QStringLiteral("9600,N,8,1"), &error), qPrintable(error));
    window.show();
    LineMonitor *monitor = window.monitor();

    // A read, then a write whose response echoes it (the same bytes both
    // ways: only the direction tells request from response).
    const QByteArray read = withCrc("1103006B0003");
    const QByteArray readResponse = withCrc("110306AE4156524340");
    const QByteArray write = withCrc("010600010003");
    const QByteArray all = allByteValues();
    const QList<QPair<LineMonitor::End, QByteArray>> conversation{
        {LineMonitor::A, read},  {LineMonitor::B, readResponse}, {LineMonitor::A, write},
        {LineMonitor::B, write}, {LineMonitor::A, all},          {LineMonitor::B, all}};
    qint64 heard[2] = {0, 0};
    for (const auto &[end, bytes] : conversation) {
        QVERIFY((end == LineMonitor::A ? deviceA : deviceB).writeAll(bytes));
        heard[end] += bytes.size();
        QTRY_COMPARE(monitor->byteCount(end), heard[end]);
    }

    SessionRecord *record = window.record();
    record->flush();
    const QList<QPair<quint8, QByteArray>> runs = dataRuns(*record);
    // A to B is what this program would have sent, were it A.
    QList<QPair<quint8, QByteArray>> expected;
    for (const auto &[end, bytes] : conversation)
        expected.append({end == LineMonitor::A ? RecordEvent::Sent : RecordEvent::Received, bytes});
    QCOMPARE(runs, expected);
    for (qint64 i = 1; i < record->eventCount(); ++i)
        QVERIFY(record->event(i).time >= record->event(i - 1).time);
    QStringList opened;
    for (qint64 i = 0; i < record->eventCount(); ++i) {
        if (record->event(i).kind == RecordEvent::Opened)
            opened << record->describe(i);
    }
    QCOMPARE(opened.size(), 2);
    QVERIFY2(opened[0].contains(QStringLiteral("as A, its bytes A to B")), qPrintable(opened[0]));
    QVERIFY2(opened[1].contains(QStringLiteral("as B, its bytes B to A")), qPrintable(opened[1]));

    // One conversation on the timeline: requests A to B, their responses B
    // to A, each read with the request before it.
    TimelineWindow *timeline = window.timeline();
    QComboBox *framing = timeline->framingChooser->framingKind;
    framing->setCurrentIndex(framing->findText(QStringLiteral("Modbus RTU")));
    timeline->finishWork();
    TimelineModel *model = timeline->model();
    QList<int> dataRows;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (!model->index(row, TimelineModel::Length).data().toString().isEmpty())
            dataRows << row;
    }
    QVERIFY(dataRows.size() >= 6);
    const auto cell = [model](int row, int column) { return model->index(row, column).data().toString(); };
    const QStringList decoded{QStringLiteral("Read Holding Registers request: unit 17, address 107"),
                              QStringLiteral("Read Holding Registers response: unit 17, registers 107 to 109"),
                              QStringLiteral("Write Single Register request"),
                              QStringLiteral("Write Single Register response (echo of the request)")};
    for (int i = 0; i < decoded.size(); ++i) {
        const int row = dataRows[i];
        QCOMPARE(cell(row, TimelineModel::Direction), LineMonitor::directionName(conversation[i].first));
        QCOMPARE(cell(row, TimelineModel::Hex), QString::fromLatin1(conversation[i].second.toHex(' ').toUpper()));
        QVERIFY2(cell(row, TimelineModel::Decode).startsWith(decoded[i]), qPrintable(cell(row, TimelineModel::Decode)));
    }
    QCOMPARE(cell(dataRows.back(), TimelineModel::Direction), QStringLiteral("B to A"));

    // Saved, and read back by Wireshark's own reader: sent (1) is A to B,
    // received (2) is B to A, in the order they came.
    const QString path = m_dir.filePath(QStringLiteral("link.pcapng"));
    QVERIFY2(window.save(path, &error), qPrintable(error));
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                  QStringLiteral("rtacser.eventtype"), QStringLiteral("-e"), QStringLiteral("data.data")});
    QVERIFY(tshark.waitForFinished(60000));
    QCOMPARE(tshark.exitCode(), 0);
    QList<QPair<quint8, QByteArray>> saved;
    for (const QByteArray &line : tshark.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 2 || (fields[0] != "0x01" && fields[0] != "0x02"))
            continue;
        const quint8 kind = fields[0] == "0x02" ? RecordEvent::Received : RecordEvent::Sent;
        if (saved.isEmpty() || saved.back().first != kind)
            saved.append({kind, QByteArray()});
        saved.back().second += QByteArray::fromHex(QByteArray(fields[1]).replace(':', ""));
    }
    QCOMPARE(saved, expected);

    // The monitor never wrote: nothing came back out of either cable.
    QTest::qWait(100);
    QCOMPARE(deviceA.readAvailable(), QByteArray());
    QCOMPARE(deviceB.readAvailable(), QByteArray());

    // Bytes heard after the save are not closed away without a question;
    // once saved, the window closes at once and both ports with it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QVERIFY(deviceA.writeAll("more"));
    QTRY_COMPARE(monitor->byteCount(LineMonitor::A), heard[LineMonitor::A] + 4);
    const auto answer = [](QMessageBox::StandardButton button) {
        return [button](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                box->button(button)->click();
        };
    };
    {
        ModalWatcher cancel(answer(QMessageBox::Cancel));
        QVERIFY(!window.close());
        QCOMPARE(cancel.seen.size(), 1);
    }
    QVERIFY(monitor->isOpen());
    QVERIFY2(window.save(path, &error), qPrintable(error));
    ModalWatcher none(answer(QMessageBox::Cancel));
    QVERIFY(window.close());
    QVERIFY(none.seen.isEmpty());
    QVERIFY(!monitor->isOpen());
}

// An end that goes away is a lost port in the record; once it is back (the
// cable made again at the same path, the server listening again) it is
// reopened by itself and heard again, while the other end goes on.
void tst_LineMonitor::lostEndComesBack_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("device: the cable is made again") << false;
    QTest::newRow("network port: the server starts again") << true;
}

void tst_LineMonitor::lostEndComesBack()
{
    QFETCH(bool, network);
    // End A's far side: a socat cable whose links are kept where the second
    // cable is made, or a TCP server on a port that stays the same.
    const QString farA = m_dir.filePath(QStringLiteral("far-a"));
    const QString tapA = m_dir.filePath(QStringLiteral("tap-a"));
    std::unique_ptr<SocatPair> cable;
    std::unique_ptr<QTcpServer> server;
    QList<QTcpSocket *> accepted;
    quint16 serverPort = 0;
    const auto bringUp = [&] {
        if (!network) {
            cable = std::make_unique<SocatPair>();
            return cable->start(farA, tapA);
        }
        server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, serverPort))
            return false;
        serverPort = server->serverPort();
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [&accepted, s = server.get()] {
            while (QTcpSocket *socket = s->nextPendingConnection())
                accepted << socket;
        });
        return true;
    };
    QVERIFY(bringUp());
    const QString deviceA = network ? QStringLiteral("tcp://127.0.0.1:%1").arg(serverPort) : tapA;

    SessionRecord record(m_dir.path());
    LineMonitor monitor(&record);
    QString error;
    QVERIFY2(monitor.open(deviceA, m_pair.pathB(), QStringLiteral("9600,N,8,1"), &error), qPrintable(error));
    if (network)
        QTRY_COMPARE(accepted.size(), 1);

    if (network) {
        for (QTcpSocket *socket : std::as_const(accepted))
            socket->abort();
        accepted.clear();
        server.reset();
    } else {
        cable->kill();
    }
    QTRY_VERIFY(!monitor.isConnected(LineMonitor::A));
    QVERIFY(monitor.isConnected(LineMonitor::B));
    // B is heard while A is away.
    RawTty deviceB(m_pair.pathA());
    QVERIFY(deviceB.writeAll("away"));
    QTRY_COMPARE(monitor.byteCount(LineMonitor::B), 4);

    QVERIFY(bringUp());
    QTRY_VERIFY_WITH_TIMEOUT(monitor.isConnected(LineMonitor::A), 20000);
    if (network) {
        // A connection that only asked whether the server answers is gone
        // already: what it is sent reaches nobody.
        for (QTcpSocket *socket : std::as_const(accepted))
            socket->write("after");
    } else {
        RawTty far(farA);
        QVERIFY(far.writeAll("after"));
    }
    QTRY_COMPARE(monitor.byteCount(LineMonitor::A), 5);

    record.flush();
    QList<quint8> kinds;
    for (qint64 i = 0; i < record.eventCount(); ++i) {
        const RecordEvent e = record.event(i);
        if (e.kind == RecordEvent::PortLost)
            QVERIFY2(record.describe(i).contains(QStringLiteral("A (%1)").arg(deviceA)),
                     qPrintable(record.describe(i)));
        // A run of bytes may come in more than one read.
        const bool data = e.kind == RecordEvent::Sent || e.kind == RecordEvent::Received;
        if ((data && (kinds.isEmpty() || kinds.last() != e.kind)) || e.kind == RecordEvent::Opened
            || e.kind == RecordEvent::Reopened || e.kind == RecordEvent::PortLost)
            kinds << e.kind;
    }
    const QList<quint8> expected{RecordEvent::Opened,   RecordEvent::Opened,   RecordEvent::PortLost,
                                 RecordEvent::Received, RecordEvent::Reopened, RecordEvent::Sent};
    QCOMPARE(kinds, expected);
}

// The dialog offers the two ports last tried, kept in the settings: tried
// once (a port that cannot be opened keeps the dialog up) and cancelled, the
// next opening shows them again.
void tst_LineMonitor::dialogOffersThePortsLastTried()
{
    QSettings settings(m_dir.filePath(QStringLiteral("monitor.ini")), QSettings::IniFormat);
    QWidget terminal;
    QAction *action = MonitorWindow::createAction([] { return QStringLiteral("9600,N,8,1"); }, &terminal, &settings);
    const QString a = m_pair.pathA();
    const QString b = QStringLiteral("/dev/ttyPortlarkMissing");
    QStringList offered;
    {
        ModalWatcher watch([&](QWidget *w) {
            auto *dialog = qobject_cast<MonitorDialog *>(w);
            if (!dialog)
                return;
            offered << dialog->endA->currentText() << dialog->endB->currentText();
            dialog->endA->setCurrentText(a);
            dialog->endB->setCurrentText(b);
            dialog->accept(); // B cannot be opened: the dialog stays
            QVERIFY(dialog->isVisible());
            dialog->reject();
        });
        action->trigger();
    }
    QCOMPARE(offered, (QStringList{QString(), QString()}));
    offered.clear();
    {
        ModalWatcher watch([&](QWidget *w) {
            if (auto *dialog = qobject_cast<MonitorDialog *>(w)) {
                offered << dialog->endA->currentText() << dialog->endB->currentText();
                dialog->reject();
            }
        });
        action->trigger();
    }
    QCOMPARE(offered, (QStringList{a, b}));
    settings.sync();
    QCOMPARE(QSettings(settings.fileName(), QSettings::IniFormat).value(QStringLiteral("Monitor/PortB")).toString(), b);
}

QTEST_MAIN(tst_LineMonitor)
#include "tst_linemonitor.moc"
