#include "capturesource.h"
#include "pcapng.h"
#include "timelinemodel.h"
#include "timelinewindow.h"
#include "usblatency.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <pty.h>
#include <unistd.h>

// A USB adapter's latency timer: read from sysfs for the device behind a
// link, named in the port's opening note, and warned of by a timeline whose
// frames' silence is shorter than it.
class tst_UsbLatency : public QObject
{
    Q_OBJECT

private slots:
    void timerOfTheDeviceBehindALink();
    void timelineWarnsOfATimerLongerThanTheSilence();
};

void tst_UsbLatency::timerOfTheDeviceBehindALink()
{
    QTemporaryDir dir;
    // sysfs as Linux lays it out for an FTDI adapter: the tty's device is the
    // usb-serial port, which has the timer.
    const QString sys = dir.filePath(QStringLiteral("sys"));
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/ttyUSB7/device")));
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/ttyS0/device")));
    QFile timer(sys + QStringLiteral("/class/tty/ttyUSB7/device/latency_timer"));
    QVERIFY(timer.open(QIODevice::WriteOnly));
    timer.write("16\n");
    timer.close();
    // The device as a by-id link names it.
    QFile node(dir.filePath(QStringLiteral("ttyUSB7")));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    const QString link = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K-if00-port0"));
    QVERIFY(QFile::link(node.fileName(), link));

    QCOMPARE(UsbLatency::timerMs(link, sys), std::optional<int>(16));
    QCOMPARE(UsbLatency::timerMs(QStringLiteral("/dev/ttyS0"), sys), std::nullopt);
    QCOMPARE(UsbLatency::timerMs(QStringLiteral("/dev/ttyUSB9"), sys), std::nullopt);
    QVERIFY(timer.open(QIODevice::WriteOnly | QIODevice::Truncate));
    timer.write("fast");
    timer.close();
    QCOMPARE(UsbLatency::timerMs(link, sys), std::nullopt);

    // A pseudo-terminal has no timer in the real sysfs.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QCOMPARE(openpty(&master, &slave, name, nullptr, nullptr), 0);
    QCOMPARE(UsbLatency::timerMs(QString::fromLocal8Bit(name)), std::nullopt);
    ::close(master);
    ::close(slave);
}

// A session on an adapter with a 16 ms timer at 115200 baud, as saved: framed
// by idle gaps of 3.5 characters (0.3 ms) the timeline says the timer hides
// such gaps and how to lower it; at 20 ms it says nothing.
void tst_UsbLatency::timelineWarnsOfATimerLongerThanTheSilence()
{
    QTemporaryDir dir;
    const QString device = QStringLiteral("/dev/ttyUSB0");
    const QString command = UsbLatency::lowerCommand(device);
    QCOMPARE(command, QStringLiteral("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer"));
    QByteArray file = Pcapng::fileHeader();
    const qint64 t0 = 1'700'000'000'000'000'000;
    Pcapng::appendPacket(file, t0, Pcapng::StatusChange, 0, nullptr, 0,
                         QStringLiteral("Port opened: %1, 115200,N,8,1, handshake none; %2")
                             .arg(device, UsbLatency::openingNote(16, device)));
    for (int k = 0; k < 4; ++k)
        Pcapng::appendPacket(file, t0 + (k + 1) * 16'000'000, Pcapng::DataRxStart, 0, "\x01\x03\x00\x64", 4);
    const QString path = dir.filePath(QStringLiteral("usb.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    CaptureSource capture;
    QString error;
    QVERIFY2(capture.open(path, &error), qPrintable(error));
    capture.indexAll();
    QSettings settings(dir.filePath(QStringLiteral("portlark.ini")), QSettings::IniFormat);
    TimelineWindow window;
    window.setSettings(&settings);
    window.setSource(&capture);
    window.gapUnit->setCurrentIndex(0); // character times
    window.gapValue->setValue(3.5);
    QTRY_VERIFY2(window.statusLabel->text().contains(QStringLiteral("USB latency timer (16 ms)")),
                 qPrintable(window.statusLabel->text()));
    QVERIFY(window.statusLabel->toolTip().contains(QStringLiteral("latency timer (16 ms)")));
    QVERIFY(window.statusLabel->toolTip().endsWith(command));
    QVERIFY(window.gapValue->toolTip().contains(QStringLiteral("16 ms")));

    window.gapUnit->setCurrentIndex(1); // ms
    window.gapValue->setValue(20);
    QTRY_VERIFY2(!window.statusLabel->text().contains(QStringLiteral("latency")),
                 qPrintable(window.statusLabel->text()));
    QVERIFY(window.statusLabel->toolTip().isEmpty());
    window.setSource(nullptr);
}

QTEST_MAIN(tst_UsbLatency)
#include "tst_usblatency.moc"
