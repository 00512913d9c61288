#include "capturesource.h"
#include "checks.h"
#include "conversationstats.h"
#include "dialogwatch.h"
#include "rowfilter.h"
#include "portsmonitordialog.h"
#include "portsmonitorwindow.h"
#include "socatpair.h"
#include "testbytes.h"
#include "timelinemodel.h"
#include "timelinewindow.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Whether process `pid` has `device` open.
bool holds(qint64 pid, const QString &device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == target)
            return true;
    }
    return false;
}

QByteArray run(const QString &program, const QStringList &arguments, QString *error);

// The data bytes of a pcapng file per interface name, as tshark reads them.
QHash<QString, QByteArray> bytesByInterface(const QString &path, QString *error)
{
    const QByteArray fields
        = run(QStringLiteral("tshark"),
              {QStringLiteral("-r"), path, QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
               QStringLiteral("frame.interface_name"), QStringLiteral("-e"), QStringLiteral("data.data")},
              error);
    QHash<QString, QByteArray> heard;
    for (const QByteArray &line : fields.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2 && !f[1].isEmpty())
            heard[QString::fromUtf8(f[0])] += QByteArray::fromHex(QByteArray(f[1]).replace(':', ""));
    }
    return heard;
}

QByteArray run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

// The tapped ports' far ends, each a socat pair: the test writes at one
// end, the program listens at the other.
struct Cables
{
    std::vector<std::unique_ptr<SocatPair>> pairs;
    std::vector<std::unique_ptr<RawTty>> far;

    bool start(int n, QString *error)
    {
        for (int k = 0; k < n; ++k) {
            pairs.push_back(std::make_unique<SocatPair>());
            if (!pairs.back()->start()) {
                *error = pairs.back()->errorString();
                return false;
            }
            far.push_back(std::make_unique<RawTty>(pairs.back()->pathA()));
            if (!far.back()->isOpen()) {
                *error = far.back()->errorString();
                return false;
            }
        }
        return true;
    }
};

QByteArray withCrc(const char *hex)
{
    QByteArray frame = QByteArray::fromHex(hex);
    const quint16 crc = crc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// An NMEA sentence with its checksum (the XOR of the bytes between $ and *).
QByteArray nmea(const QByteArray &body)
{
    quint8 sum = 0;
    for (char c : body)
        sum ^= quint8(c);
    return "$" + body + "*" + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

} // namespace

class tst_PortsMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headlessCapture_data();
    void headlessCapture();
    void windowFramesEachPortApart();

private:
    QTemporaryDir m_dir;
};

void tst_PortsMonitor::initTestCase()
{
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QVERIFY(m_dir.isValid());
}

// `portlark --headless --monitor`: every port's bytes on an interface of
// its own, named, exactly as written; nothing goes out of any port; the
// file opened in the timeline shows each port by its name.
void tst_PortsMonitor::headlessCapture_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QString>("names"); // as --names takes them
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("pull"); // the first port's cable pulled before the end
    const QStringList three{QStringLiteral("PLC"), QStringLiteral("HMI"), QStringLiteral("meter")};
    QTest::newRow("three named") << 3 << QStringLiteral("PLC,HMI,meter") << three << false;
    QTest::newRow("three, one lost") << 3 << QStringLiteral("PLC,HMI,meter") << three << true;
    QStringList eight{QStringLiteral("PLC"), QString(), QStringLiteral("meter")};
    for (int k = 4; k <= 8; ++k)
        eight << QStringLiteral("Port %1").arg(k);
    eight[1] = QStringLiteral("Port 2");
    QTest::newRow("eight, some named") << 8 << QStringLiteral("PLC,,meter") << eight << false;
}

void tst_PortsMonitor::headlessCapture()
{
    QFETCH(int, ports);
    QFETCH(QString, names);
    QFETCH(QStringList, expected);
    QFETCH(bool, pull);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    Cables cables;
    QString error;
    QVERIFY2(cables.start(ports, &error), qPrintable(error));
    QStringList devices;
    for (const auto &pair : cables.pairs)
        devices << pair->pathB();

    const QString path = m_dir.filePath(QStringLiteral("monitor%1.pcapng").arg(ports));
    QProcess portlark;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    portlark.setProcessEnvironment(env);
    portlark.start(QStringLiteral(PORTLARK_BINARY),
                   {QStringLiteral("--headless"), QStringLiteral("--monitor"), devices.join(QLatin1Char(',')),
                    QStringLiteral("--names"), names, QStringLiteral("--mode"), QStringLiteral("115200,N,8,1"),
                    QStringLiteral("--capture"), path});
    QVERIFY(portlark.waitForStarted());
    for (const auto &pair : cables.pairs)
        QTRY_VERIFY_WITH_TIMEOUT(holds(portlark.processId(), pair->deviceB()), 20000);

    const QList<QByteArray> written = writeAtRandom(cables.far, 20261214 + quint32(ports));
    QCOMPARE(written.size(), ports);
    // Everything written is in the file as it goes (each port's last
    // packet once its idle gap has passed) before the run is ended.
    const auto complete = [&] {
        QString ignored;
        const QHash<QString, QByteArray> heard = bytesByInterface(path, &ignored);
        for (int k = 0; k < ports; ++k) {
            if (heard.value(expected[k]) != written[k])
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(complete(), 60000);
    // Nothing came back out of any tapped port.
    for (const auto &far : cables.far)
        QCOMPARE(far->readAvailable(), QByteArray());
    QByteArray errors;
    if (pull) {
        // A port lost is said, and the run goes on to its end.
        cables.pairs[0]->kill();
        QTRY_VERIFY_WITH_TIMEOUT((errors += portlark.readAllStandardError()).contains("lost"), 20000);
        QCOMPARE(portlark.state(), QProcess::Running);
    }
    ::kill(pid_t(portlark.processId()), SIGINT);
    QVERIFY(portlark.waitForFinished(60000));
    errors += portlark.readAllStandardError();
    QCOMPARE(portlark.exitCode(), pull ? 1 : 0);
    if (pull)
        QVERIFY2(errors.count('\n') == 1 && errors.contains("lost: PLC ("), errors.constData());
    else
        QCOMPARE(errors, QByteArray());

    // Wireshark's reader: per interface name, the bytes in order, after
    // the end as before it.
    const QHash<QString, QByteArray> heard = bytesByInterface(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(heard.size(), ports);
    for (int k = 0; k < ports; ++k)
        QVERIFY2(heard.value(expected[k]) == written[k], qPrintable(expected[k]));
    const QByteArray info = run(QStringLiteral("capinfos"), {QStringLiteral("-M"), path}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(info.contains("Number of interfaces in file: " + QByteArray::number(ports)), info.constData());

    // Opened again: the timeline names each port, and each port's frames
    // hold its bytes only, in order.
    CaptureSource source(m_dir.path());
    QVERIFY2(source.open(path, &error), qPrintable(error));
    source.indexAll();
    TimelineWindow timeline;
    timeline.setSource(&source);
    timeline.finishWork();
    TimelineModel *model = timeline.model();
    QHash<QString, QByteArray> shown;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString direction = model->index(row, TimelineModel::Direction).data().toString();
        if (expected.contains(direction))
            shown[direction] += model->framedRows().bytesOf(model->rowAt(row), 1 << 20);
    }
    for (int k = 0; k < ports; ++k)
        QVERIFY2(shown.value(expected[k]) == written[k], qPrintable(expected[k]));
    timeline.setSource(nullptr);
}

// Session > Monitor Ports... with three named ports on one bus each: a
// Modbus RTU master and its server on one, a GPS on another, a meter's
// noise on the third, all at once. Each port's frames are its own (as many
// as were written to it), a response pairs with its own port's request
// though other ports' frames come between, and nothing goes out of a port.
void tst_PortsMonitor::windowFramesEachPortApart()
{
    Cables cables;
    QString error;
    QVERIFY2(cables.start(3, &error), qPrintable(error));
    QSettings settings(m_dir.filePath(QStringLiteral("ports.ini")), QSettings::IniFormat);
    QWidget terminal;
    QAction *action
        = PortsMonitorWindow::createAction([] { return QStringLiteral("9600,N,8,1"); }, &terminal, &settings);
    const QStringList names{QStringLiteral("PLC"), QStringLiteral("GPS"), QStringLiteral("meter")};
    {
        ModalWatcher watch([&](QWidget *w) {
            auto *dialog = qobject_cast<PortsMonitorDialog *>(w);
            if (!dialog)
                return;
            dialog->portCount->setValue(3);
            for (int k = 0; k < 3; ++k) {
                dialog->names[k]->setText(names[k]);
                dialog->devices[k]->setCurrentText(cables.pairs[size_t(k)]->pathB());
            }
            dialog->accept();
            if (dialog->isVisible()) {
                error = dialog->errorLabel->text();
                dialog->reject();
            }
        });
        action->trigger();
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    auto *window = terminal.findChild<PortsMonitorWindow *>();
    QVERIFY(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);

    // Rounds of one frame on each port a few milliseconds apart (well
    // inside the idle gap), the rounds far apart.
    const QByteArray request = withCrc("1103006B0003");
    const QByteArray response = withCrc("110306AE4156524340");
    const QByteArray fix = nmea("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    QRandomGenerator random(77);
    QList<int> written(3, 0);
    qint64 meterBytes = 0;
    constexpr int Rounds = 6;
    for (int round = 0; round < Rounds; ++round) {
        const QList<QByteArray> frames{round % 2 ? response : request, fix,
                                       randomBytes(5 + random.bounded(30u), quint32(round))};
        for (int k = 0; k < 3; ++k) {
            QVERIFY(cables.far[size_t(k)]->writeAll(frames[k]));
            ++written[k];
            meterBytes += k == 2 ? frames[k].size() : 0;
            QTest::qWait(1);
        }
        QTest::qWait(60);
    }
    QTRY_VERIFY_WITH_TIMEOUT(window->monitor()->bytesOf(0) == Rounds / 2 * (request.size() + response.size())
                                 && window->monitor()->bytesOf(1) == Rounds * fix.size()
                                 && window->monitor()->bytesOf(2) == meterBytes,
                             20000);
    // Stopped: each port's last frame ends with it.
    window->stop();
    QVERIFY(!window->monitor()->isOpen());
    window->timeline()->finishWork();
    TimelineModel *model = window->timeline()->model();
    // The timeline frames what the stop ended as its work comes round.
    const auto stillOpen = [model] {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TimelineModel::Decode).data().toString().contains(QStringLiteral("still open")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!stillOpen(), 20000);
    QHash<QString, int> frames;
    QStringList plcDecodes;
    QStringList gpsDecodes;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, TimelineModel::Length).data().toString().isEmpty())
            continue;
        const QString port = model->index(row, TimelineModel::Direction).data().toString();
        ++frames[port];
        const QString decode = model->index(row, TimelineModel::Decode).data().toString();
        if (port == names[0])
            plcDecodes << decode;
        if (port == names[1])
            gpsDecodes << decode;
    }
    for (int k = 0; k < 3; ++k)
        QVERIFY2(frames.value(names[k]) == written[k],
                 qPrintable(QStringLiteral("%1: %2 frames").arg(names[k]).arg(frames.value(names[k]))));
    QCOMPARE(plcDecodes.size(), Rounds);
    QVERIFY2(plcDecodes[1].startsWith(QStringLiteral("Read Holding Registers response: unit 17, registers 107 to 109")),
             qPrintable(plcDecodes[1]));
    // Auto picks each port's decoder from that port's frames: the GPS reads
    // as NMEA although the PLC's Modbus frames check too.
    QCOMPARE(gpsDecodes.size(), Rounds);
    for (const QString &decode : gpsDecodes)
        QVERIFY2(decode.contains(QStringLiteral("GGA")) && !decode.contains(QStringLiteral("failed")),
                 qPrintable(decode));
    QVERIFY2(window->statusLabel->text().contains(QStringLiteral("GPS ")), qPrintable(window->statusLabel->text()));
    // A filter expression keeps one port's frames.
    for (int k = 0; k < 3; ++k) {
        RowCriteria criteria;
        const FieldFilterParse parsed
            = FieldFilter::parse(QStringLiteral("port == \"%1\"").arg(names[k]), FieldFilter::frameFields());
        QVERIFY2(parsed.ok(), qPrintable(parsed.error));
        criteria.expression = parsed.filter;
        criteria.otherEvents = false;
        criteria.decodeAs = DecodeAs::None;
        int kept = 0;
        for (qint64 i = 0; i < model->framedRows().rowCount(); ++i)
            kept += RowFilter::matches(model->framedRows(), i, criteria) ? 1 : 0;
        QCOMPARE(kept, written[k]);
    }
    // The statistics count each port's frames apart.
    ConversationStats stats;
    stats.reset(&model->framedRows(), ConversationStats::Options());
    while (!stats.upToDate())
        stats.update(1000);
    for (int k = 0; k < 3; ++k)
        QCOMPARE(stats.portFrames(quint8(k + 1)), qint64(written[k]));

    // Nothing came back out of any tapped port.
    QTest::qWait(100);
    for (const auto &far : cables.far)
        QCOMPARE(far->readAvailable(), QByteArray());
    delete window;
}

QTEST_MAIN(tst_PortsMonitor)
#include "tst_portsmonitor.moc"
