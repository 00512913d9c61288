// The status line's text for every state the port can be in.

#include "portstate.h"

#include <QTest>

// Each slot builds a PortState by setting its fields directly and compares PortStateText against a
// literal, so the expected strings below are the exact contract for the status line.
class tst_PortState : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void refusal();
    void waitingAndBack();
};

// An error in parts, as a control keeps it: device, reason, detail, holders.
using Parts = QStringList;

// A list of one to three parts still works because QStringList::value returns an empty string for
// a missing index. Holders (index 3) are set after make, which takes only device, reason and
// detail.
PortError errorOf(const Parts &parts)
{
    // No parts means no problem: rows using Parts() expect an empty message, which is what the
    // default PortError's text() gives here.
    if (parts.isEmpty())
        return PortError();
    PortError error = PortError::make(PortError::Kind::Other, parts.value(0), parts.value(1), parts.value(2));
    error.holders = parts.value(3);
    return error;
}

// Each row holds a COM number, whether the port is open, its device, the error in parts, the
// error's whole text, whether a Send found nothing to send, and the status line expected.
void tst_PortState::text_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("device");
    QTest::addColumn<Parts>("problem");
    QTest::addColumn<QString>("message"); // the whole error, as the error box shows it
    QTest::addColumn<bool>("nothingSent");
    QTest::addColumn<QString>("expected");

    const QString usb = QStringLiteral("/dev/ttyUSB0");
    // COM number 0 here and -1 in the next row both read as no port selected.
    QTest::newRow("nothing selected") << 0 << false << QString() << Parts() << QString() << false << "No port open";
    QTest::newRow("nothing selected, Send")
        << -1 << false << QString() << Parts() << QString() << true << "No port open; nothing was sent";
    // An open port reads "COMn open: device at mode"; text() fixes the mode for every row.
    QTest::newRow("open") << 1 << true << usb << Parts() << QString() << false
                          << "COM1 open: /dev/ttyUSB0 at 115200,N,8,1";
    // When the port is open, nothingSent adds nothing.
    QTest::newRow("open, Send is no news")
        << 1 << true << usb << Parts() << QString() << true << "COM1 open: /dev/ttyUSB0 at 115200,N,8,1";
    QTest::newRow("closed without a problem") << 3 << false << usb << Parts() << QString() << false << "COM3 closed";
    // The error text is "device: reason (detail)", but the status line keeps only the reason after
    // "COM1 closed: ", dropping the device and the parenthesised detail.
    QTest::newRow("lost") << 1 << false << usb << Parts{usb, "the device was disconnected", "Input/output error"}
                          << "/dev/ttyUSB0: the device was disconnected (Input/output error)" << false
                          << "COM1 closed: the device was disconnected";
    // With only two parts the message has no parentheses; nothingSent on a closed port appends ";
    // nothing was sent" after the reason.
    QTest::newRow("lost, Send") << 1 << false << usb << Parts{usb, "the device was disconnected"}
                                << "/dev/ttyUSB0: the device was disconnected" << true
                                << "COM1 closed: the device was disconnected; nothing was sent";
    // However long the reason, it is kept whole; only the detail, here the command to run, is left
    // to the error box.
    QTest::newRow("permission")
        << 2 << false << usb
        << Parts{usb,
                 "Permission denied; to use this port the user must belong to the group \"dialout\" that owns the "
                 "device",
                 "sudo usermod -aG dialout $USER, then log in again"}
        << "/dev/ttyUSB0: Permission denied; to use this port the user must belong to the group \"dialout\" that "
           "owns the device (sudo usermod -aG dialout $USER, then log in again)"
        << false
        << "COM2 closed: Permission denied; to use this port the user must belong to the group \"dialout\" that "
           "owns the device";
    // The state has no device and the error names the COM port itself, yet the status line does
    // not say "COM7" twice.
    QTest::newRow("nothing mapped")
        << 7 << false << QString()
        << Parts{"COM7",
                 "no device is assigned to this port number; map one in the [Ports] section of the settings file",
                 "COM7=/dev/ttyUSB0, or COM7=loopback"}
        << "COM7: no device is assigned to this port number; map one in the [Ports] section of the settings file "
           "(COM7=/dev/ttyUSB0, or COM7=loopback)"
        << false
        << "COM7 closed: no device is assigned to this port number; map one in the [Ports] section of the settings "
           "file";
    QTest::newRow("not a serial device") << 4 << false << "/dev/null"
                                         << Parts{"/dev/null", "not a serial device but a regular file"}
                                         << "/dev/null: not a serial device but a regular file" << false
                                         << "COM4 closed: not a serial device but a regular file";
    // The error names a device other than the state's, so its device stays in the status line:
    // "COM5 closed: /dev/ttyS9: No such file or directory".
    QTest::newRow("error naming another device")
        << 5 << false << usb << Parts{"/dev/ttyS9", "No such file or directory"}
        << "/dev/ttyS9: No such file or directory" << false << "COM5 closed: /dev/ttyS9: No such file or directory";
}

// The error's own text is compared before the status line, so a wrong message column fails apart
// from a wrong status text.
void tst_PortState::text()
{
    QFETCH(int, com);
    QFETCH(bool, open);
    QFETCH(QString, device);
    QFETCH(Parts, problem);
    QFETCH(QString, message);
    QFETCH(bool, nothingSent);
    QFETCH(QString, expected);

    PortState state;
    state.comNumber = com;
    state.open = open;
    state.device = device;
    state.mode = QStringLiteral("115200,N,8,1");
    state.problem = errorOf(problem);
    state.nothingSent = nothingSent;
    QCOMPARE(state.problem.text(), message);
    const QString text = PortStateText(state);
    QCOMPARE(text, expected);
    // The device may appear at most once, whether it comes from the state or from the error; rows
    // without a device skip this check.
    if (!device.isEmpty())
        QVERIFY2(text.count(device) <= 1, qPrintable(text));
}

// A refusal names the port and who holds it: the error box gets every line,
// the status line the reason alone.
void tst_PortState::refusal()
{
    // For Kind::InUse, text() words the reason as "the port is in use by another program", while
    // the status line below keeps the bare reason.
    PortError error
        = PortError::make(PortError::Kind::InUse, QStringLiteral("/dev/ttyUSB0"),
                          QStringLiteral("in use by another program"), QStringLiteral("Device or resource busy"));
    // Holders may span several lines; text() puts them after the first line, separated by
    // newlines.
    error.holders = QStringLiteral("process 4242 (minicom, user ann)\nclose it, then choose the port again");
    QCOMPARE(error.text(), QStringLiteral("/dev/ttyUSB0: the port is in use by another program (Device or resource "
                                          "busy)\nprocess 4242 (minicom, user ann)\nclose it, then choose the port "
                                          "again"));
    // open is left at its default, and the expected "closed" shows that default is false.
    PortState state;
    state.comNumber = 1;
    state.device = QStringLiteral("/dev/ttyUSB0");
    state.problem = error;
    QCOMPARE(PortStateText(state), QStringLiteral("COM1 closed: in use by another program"));
}

void tst_PortState::waitingAndBack()
{
    PortState state;
    state.comNumber = 1;
    state.device = QStringLiteral("/dev/ttyUSB0");
    state.mode = QStringLiteral("115200,N,8,1");
    state.problem
        = PortError::make(PortError::Kind::Disconnected, state.device, QStringLiteral("the device was disconnected"),
                          QStringLiteral("Input/output error"));
    // While waiting, the text names the device it waits for and leaves the problem out.
    state.waiting = true;
    QCOMPARE(PortStateText(state), QStringLiteral("COM1 waiting for /dev/ttyUSB0 to come back"));
    state.nothingSent = true;
    QCOMPARE(PortStateText(state), QStringLiteral("COM1 waiting for /dev/ttyUSB0 to come back; nothing was sent"));
    // No port selected: nothing to wait for, whatever is left in the state.
    state.comNumber = 0;
    // nothingSent still adds its suffix when no port is selected.
    QCOMPARE(PortStateText(state), QStringLiteral("No port open; nothing was sent"));

    // Back by itself: how long it was gone, in units a reader takes in at once.
    state = PortState();
    state.comNumber = 1;
    state.open = true;
    state.device = QStringLiteral("/dev/ttyUSB0");
    state.mode = QStringLiteral("115200,N,8,1");
    const QString open = QStringLiteral("COM1 open: /dev/ttyUSB0 at 115200,N,8,1");
    // Under a second the time is whole milliseconds, under a minute seconds with one decimal (3249
    // gives 3.2), then minutes and seconds (65000 gives 1 min 5 s), then hours and minutes
    // (7500000 ms is 125 min, so 2 h 5 min).
    const QList<std::pair<qint64, QString>> gone = {
        {0, QStringLiteral(" (back after 0 ms)")},          {840, QStringLiteral(" (back after 840 ms)")},
        {3249, QStringLiteral(" (back after 3.2 s)")},      {59949, QStringLiteral(" (back after 59.9 s)")},
        {65000, QStringLiteral(" (back after 1 min 5 s)")}, {7500000, QStringLiteral(" (back after 2 h 5 min)")},
    };
    for (const auto &[ms, suffix] : gone) {
        state.backAfterMs = ms;
        QCOMPARE(PortStateText(state), open + suffix);
    }
    // A return says nothing once the port is closed again.
    state.open = false;
    // make is called here with no detail, which is accepted.
    state.problem
        = PortError::make(PortError::Kind::Disconnected, state.device, QStringLiteral("the device was disconnected"));
    QCOMPARE(PortStateText(state), QStringLiteral("COM1 closed: the device was disconnected"));
}

QTEST_APPLESS_MAIN(tst_PortState)
#include "tst_portstate.moc"
