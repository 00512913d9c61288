// The port's settings as one value: read from text and written back, the
// handshake numbers of the settings file, and refusals that say what is wrong.

#include "portsettings.h"

#include <QTest>

// QtTest runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name reads with QFETCH, once per row.
class tst_PortSettings : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
    void handshakeNumbers();
};

void tst_PortSettings::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");

    // Given only the mode, the canonical text adds the three settings at their defaults, in the
    // order flow, dtr, rts.
    QTest::newRow("mode alone takes the defaults") << "9600,N,8,1"
                                                   << "9600,N,8,1;flow=none;dtr=off;rts=off";
    QTest::newRow("every field") << "115200,E,7,1.5;flow=rtscts;dtr=on;rts=off"
                                 << "115200,E,7,1.5;flow=rtscts;dtr=on;rts=off";
    // Blanks around fields go, the word "odd" becomes O, "2.0" is written 2, and names and values
    // of any case come out lower case in the fixed order.
    QTest::newRow("fields in any order, any case, blanks") << " 19200 , odd , 5 , 2.0 ; RTS = On ;flow=XonXoff; dtr=off"
                                                           << "19200,O,5,2;flow=xonxoff;dtr=off;rts=on";
    QTest::newRow("RTS held off") << "300,S,6,1;flow=none-rts-off"
                                  << "300,S,6,1;flow=none-rts-off;dtr=off;rts=off";
    // 2147483647 is the largest 32-bit signed integer, so the top rate still parses; "mark" is
    // written M.
    QTest::newRow("mark parity, top rate") << "2147483647,mark,8,1;dtr=on"
                                           << "2147483647,M,8,1;flow=none;dtr=on;rts=off";
}

void tst_PortSettings::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);

    // Seeded with a non-empty text so the check that follows proves a successful parse clears the
    // reason rather than leaving it.
    QString why = QStringLiteral("stale");
    const std::optional<PortSettings> parsed = PortSettings::parse(text, &why);
    QVERIFY2(parsed, qPrintable(why));
    QVERIFY(why.isEmpty());
    QCOMPARE(parsed->toString(), canonical);
    // The canonical text must parse to a value equal to the first, so writing and reading again
    // changes nothing.
    const std::optional<PortSettings> again = PortSettings::parse(canonical);
    QVERIFY(again);
    QVERIFY(*again == *parsed);
    // modeText() is the canonical text up to its first ';', for example "115200,E,7,1.5".
    QCOMPARE(again->modeText(), canonical.section(u';', 0, 0));
}

void tst_PortSettings::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");

    // Each why is only a piece the refusal must contain, not the whole message.
    QTest::newRow("empty") << ""
                           << "four fields";
    // The rate holds the letter O twice, not zeros.
    QTest::newRow("bad rate") << "96OO,N,8,1"
                              << "baud rate \"96OO\"";
    QTest::newRow("bad stop bits") << "9600,N,8,3"
                                   << "stop bits \"3\"";
    QTest::newRow("field without a value") << "9600,N,8,1;dtr"
                                           << "\"dtr\" is not written name=value";
    QTest::newRow("unknown field") << "9600,N,8,1;parity=E"
                                   << "no setting \"parity\"";
    QTest::newRow("unknown handshake") << "9600,N,8,1;flow=dsrdtr"
                                       << "handshake \"dsrdtr\"";
    QTest::newRow("handshake twice") << "9600,N,8,1;flow=none;flow=rtscts"
                                     << "handshake is given twice";
    QTest::newRow("DTR twice") << "9600,N,8,1;dtr=on;dtr=on"
                               << "DTR is given twice";
    QTest::newRow("RTS neither on nor off") << "9600,N,8,1;rts=1"
                                            << "RTS \"1\" is not on or off";
    // The handshake that holds RTS off conflicts with rts=on.
    QTest::newRow("RTS on while held off") << "9600,N,8,1;flow=none-rts-off;rts=on"
                                           << "RTS cannot be on";
    // The trailing ';' leaves an empty field, refused like a field with no '='.
    QTest::newRow("trailing separator") << "9600,N,8,1;"
                                        << "is not written name=value";
}

void tst_PortSettings::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);

    QString reason;
    // A refusal gives no value and fills the reason.
    QVERIFY(!PortSettings::parse(text, &reason));
    QVERIFY2(reason.contains(why), qPrintable(reason));

    // A mode that cannot be read leaves the value as it was.
    PortSettings settings;
    settings.baudRate = 57600;
    settings.flow = PortSettings::Flow::RtsCts;
    // Only the part before the first ';' goes to setMode; where that part reads well setMode
    // succeeds and nothing is compared, so only the empty, rate and stop-bit rows reach the check.
    if (!settings.setMode(text.section(u';', 0, 0)))
        QCOMPARE(settings.baudRate, 57600);
}

// The settings file's numbers, each decoded once into the value, and what a
// port asks the driver for with each.
void tst_PortSettings::handshakeNumbers()
{
    using Flow = PortSettings::Flow;
    // Each row: the settings file's number, the value's handshake, what the driver is asked for,
    // and whether the driver drives RTS itself. Number 3 asks the driver for no handshake just as
    // 0 does; of these rows only RtsCts leaves RTS to the driver.
    const QList<std::tuple<int, Flow, QSerialPort::FlowControl, bool>> table = {
        {0, Flow::None, QSerialPort::NoFlowControl, false},
        {1, Flow::XonXoff, QSerialPort::SoftwareControl, false},
        {2, Flow::RtsCts, QSerialPort::HardwareControl, true},
        {3, Flow::NoneRtsOff, QSerialPort::NoFlowControl, false},
    };
    for (const auto &[number, flow, driver, ownsRts] : table) {
        // Both directions are checked, so number and handshake map one to one over 0 to 3.
        QCOMPARE(PortSettings::flowFromNumber(number), std::optional<Flow>(flow));
        QCOMPARE(PortSettings::flowNumber(flow), number);
        PortSettings settings;
        settings.flow = flow;
        QCOMPARE(settings.driverFlow(), driver);
        QCOMPARE(settings.driverOwnsRts(), ownsRts);
    }
    // Numbers outside 0 to 3, negative or large, give no handshake.
    for (const int number : {-1, 4, 100})
        QVERIFY(!PortSettings::flowFromNumber(number));
}

// No QApplication is made: these tests need no widgets or event loop.
QTEST_APPLESS_MAIN(tst_PortSettings)
#include "tst_portsettings.moc"
