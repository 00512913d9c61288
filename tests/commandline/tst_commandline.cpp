// The program's options: what is accepted and refused, how a chosen port and
// mode reach the settings the window starts from, and that the answers which
// need no window come without a display.

#include "commandline.h"
#include "comportmap.h"
#include "settingsstore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose slave stands in for a plugged-in serial device.
class Pty
{
public:
    // Opens the master side without making it the controlling terminal, then grants and unlocks
    // it. If any of the three calls fails, m_slave stays empty, and each test checks for that
    // before it relies on the device.
    Pty()
        : m_master(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    // The slave name only stays usable while the master is open, so every Pty must outlive the
    // settings and map calls that name its slave.
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    QString slave() const { return m_slave; }

private:
    // -1 marks a master that never opened, so the destructor closes nothing.
    int m_master = -1;
    QString m_slave;
};

// Flushes before reading a whole group, so every call here also writes pending values to the file.
// A test that checks the file's contents before a flush must read it without this helper.
QMap<QString, QString> section(SettingsStore &store, const QString &name)
{
    store.Flush();
    return store.GetAllSettings(name);
}

} // namespace

// Covers three levels: CommandLine::parse alone, applyTo against a SettingsStore in a temporary
// folder, and the built program run as a child process with no display.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void portReachesTheStartSettings();
    void optionsAreSavedWhenTheWindowCloses();
    void deviceRefusedLeavesSettingsAlone_data();
    void deviceRefusedLeavesSettingsAlone();
    void deviceTakesItsStableName();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
};

void tst_CommandLine::initTestCase()
{
    // The parse rows expect "portlark 1.2.3"; the child process in answersWithoutDisplay prints
    // PORTLARK_VERSION instead, since this setting does not reach it.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
}

void tst_CommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("qtOptionsLeft"); // before the application has taken Qt's own options out
    // Held as an int so that parse can compare it with the cast outcome and derive the exit code
    // from it.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("mode");    // canonical, empty when none is set
    QTest::addColumn<QString>("message"); // a piece of the message
    QTest::addColumn<QStringList>("files");

    using O = CommandLine::Outcome;
    // An empty string stands for "not checked" in the message column, because every message
    // contains it. For port and mode it is the expected value only when the outcome is Start.
    const QString none;
    QTest::newRow("nothing") << QStringList() << false << int(O::Start) << none << none << none << QStringList();
    // The mode is trimmed of spaces and its parity is raised to capitals, but the port keeps the
    // case it was typed in ("com3" stays "com3").
    QTest::newRow("COM number and mode, any case")
        << QStringList{QStringLiteral("--port"), QStringLiteral("com3"), QStringLiteral("--mode"),
                       QStringLiteral(" 250000, n ,8,1")}
        << false << int(O::Start) << QStringLiteral("com3") << QStringLiteral("250000,N,8,1") << none << QStringList();
    // The "=" form is accepted too, and a 1.5 stop-bit field survives canonical form unchanged.
    QTest::newRow("device path with =") << QStringList{QStringLiteral("--port=/dev/ttyUSB0"),
                                                       QStringLiteral("--mode=9600,E,7,1.5")}
                                        << false << int(O::Start) << QStringLiteral("/dev/ttyUSB0")
                                        << QStringLiteral("9600,E,7,1.5") << none << QStringList();
    // With Tolerate, Qt's -platform and -reverse pass through. "None" is kept as typed, unlike
    // loopback further down.
    QTest::newRow("Qt's options while they are still there")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-reverse"),
                       QStringLiteral("--port"), QStringLiteral("None")}
        << true << int(O::Start) << QStringLiteral("None") << none << none << QStringList();
    // With Refuse, the same -reverse fails, and the message names the option without its dash.
    QTest::newRow("unknown option once Qt's are gone")
        << QStringList{QStringLiteral("-reverse")} << false << int(O::Fail) << none << none
        << QStringLiteral("portlark: Unknown option 'reverse'") << QStringList();
    // Words that are no option are the files to open, once Qt's own are out.
    QTest::newRow("files once Qt's are gone")
        << QStringList{QStringLiteral("session.pcapng"),        QStringLiteral("--port"), QStringLiteral("COM3"),
                       QStringLiteral("/tmp/old capture.pcap"), QStringLiteral("--"),     QStringLiteral("-odd.bin")}
        << false << int(O::Start) << QStringLiteral("COM3") << none << none
        << QStringList{QStringLiteral("session.pcapng"), QStringLiteral("/tmp/old capture.pcap"),
                       QStringLiteral("-odd.bin")};
    // Tolerating unknown options does not excuse a known option that lacks its value.
    QTest::newRow("missing value, even among Qt's options")
        << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--mode")} << true
        << int(O::Fail) << none << none << QStringLiteral("portlark: --mode") << QStringList();
    // Bad values are refused under Tolerate as well; only unknown names are let through.
    QTest::newRow("bad parity, even among Qt's options")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--mode"),
                       QStringLiteral("9600,X,8,1")}
        << true << int(O::Fail) << none << none << QStringLiteral("--mode: the parity \"X\" is not one of")
        << QStringList();
    QTest::newRow("mode with three fields")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("9600,N,8")} << false << int(O::Fail) << none << none
        << QStringLiteral("four fields") << QStringList();
    // Port numbers run from COM1 to COM32, so COM33 is the first one refused.
    QTest::newRow("COM number past the list")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM33")} << false << int(O::Fail) << none << none
        << QStringLiteral("--port \"COM33\" is not COM1 to COM32") << QStringList();
    // A bare device name is neither a COM name nor a path, so it is refused rather than looked up
    // under /dev.
    QTest::newRow("device name without its folder")
        << QStringList{QStringLiteral("--port"), QStringLiteral("ttyUSB0")} << false << int(O::Fail) << none << none
        << QStringLiteral("is not COM1 to COM32, None, a device path or loopback") << QStringList();
    // Unlike COM names and None, loopback is folded to lower case.
    QTest::newRow("loopback in capitals")
        << QStringList{QStringLiteral("--port"), QStringLiteral("LOOPBACK")} << false << int(O::Start)
        << QStringLiteral("loopback") << none << none << QStringList();
    // 99999999999 is beyond 4294967295, the largest 32-bit unsigned value, so the rate is refused
    // as too large rather than as not a number.
    QTest::newRow("rate past 32 bits") << QStringList{QStringLiteral("--mode"), QStringLiteral("99999999999,N,8,1")}
                                       << false << int(O::Fail) << none << none
                                       << QStringLiteral("portlark: --mode: the baud rate \"99999999999\" is too large")
                                       << QStringList();
    // A run without a window: the handshake and lines may come with the
    // mode; its own options alone, or without a port, are mistakes.
    QTest::newRow("headless with whole port settings")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("loopback"),
                       QStringLiteral("--mode"), QStringLiteral("19200,E,7,1;flow=rtscts;dtr=on")}
        << false << int(O::Start) << QStringLiteral("loopback") << QStringLiteral("19200,E,7,1") << none
        << QStringList();
    // The same extended text without --headless fails, and the message names --mode.
    QTest::newRow("port settings text for the window")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("19200,E,7,1;flow=rtscts")} << false << int(O::Fail)
        << none << none << QStringLiteral("--mode") << QStringList();
    QTest::newRow("capture without headless")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--capture"),
                       QStringLiteral("a.pcapng")}
        << false << int(O::Fail) << none << none << QStringLiteral("--capture is for a run with --headless")
        << QStringList();
    QTest::newRow("headless without a port")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("5")} << false
        << int(O::Fail) << none << none << QStringLiteral("--headless needs a port") << QStringList();
    QTest::newRow("headless, duration not a number")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("COM1"),
                       QStringLiteral("--duration"), QStringLiteral("5s")}
        << false << int(O::Fail) << none << none << QStringLiteral("--duration \"5s\"") << QStringList();
    // "1e12" is read as a number and then refused by size. 316224000 seconds is 3660 days, ten
    // years of 366 days.
    QTest::newRow("headless, duration past ten years")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("COM1"),
                       QStringLiteral("--duration"), QStringLiteral("1e12")}
        << false << int(O::Fail) << none << none
        << QStringLiteral("--duration \"1e12\" is longer than the limit of 316224000 seconds") << QStringList();
    QTest::newRow("headless with a file to open")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("COM1"),
                       QStringLiteral("old.pcapng")}
        << false << int(O::Fail) << none << none << QStringLiteral("--headless opens no files") << QStringList();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << false << int(O::Print) << none << none
                             << QStringLiteral("portlark 1.2.3\n") << QStringList();
    // A version request wins over the invalid mode before it, and -reverse is tolerated here, so
    // the outcome is Print, not Fail.
    QTest::newRow("-v among Qt's options, after a bad mode")
        << QStringList{QStringLiteral("-reverse"), QStringLiteral("--mode"), QStringLiteral("x"), QStringLiteral("-v")}
        << true << int(O::Print) << none << none << QStringLiteral("portlark 1.2.3\n") << QStringList();
    // The help text must begin with its usage line; parse checks the rest of it.
    QTest::newRow("help") << QStringList{QStringLiteral("-h")} << false << int(O::Print) << none << none
                          << QStringLiteral("Usage: portlark [options] [FILE...]\n") << QStringList();
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, qtOptionsLeft);
    QFETCH(int, outcome);
    QFETCH(QString, port);
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QFETCH(QStringList, files);

    // parse treats its first element as the program name, as argv[0] would be, so each row's words
    // get one prepended.
    arguments.prepend(QStringLiteral("/usr/bin/portlark"));
    const CommandLine line
        = CommandLine::parse(arguments, qtOptionsLeft ? CommandLine::Unknown::Tolerate : CommandLine::Unknown::Refuse);
    QCOMPARE(int(line.outcome()), outcome);
    // Fail maps to exit code 2; Start and Print both map to 0.
    QCOMPARE(line.exitCode(), outcome == int(CommandLine::Outcome::Fail) ? 2 : 0);
    QVERIFY2(line.message().contains(message), qPrintable(line.message()));
    // Only the help row's expected message begins with 'U', so this block checks that the help
    // text lists each option and the FILE operand.
    if (line.outcome() == CommandLine::Outcome::Print && message.startsWith(u'U')) {
        QVERIFY(line.message().startsWith(message));
        for (const char *option : {"--port <port>", "--mode <mode>", "--version", "--help", "FILE", "--headless",
                                   "--capture <file>", "--duration <seconds>", "--script <file>"})
            QVERIFY2(line.message().contains(QLatin1String(option)), option);
    }
    // Port, mode and files are compared only on Start, since the rows leave them empty for the
    // other outcomes.
    if (line.outcome() == CommandLine::Outcome::Start) {
        QCOMPARE(line.port(), port);
        // mode() can be empty, and a missing mode compares as an empty string, which matches the
        // "none" column.
        QCOMPARE(line.mode() ? line.mode()->toString() : QString(), mode);
        QCOMPARE(line.files(), files);
    }
}

// As a choice in the window: the port and mode the window reads at start-up
// change, and a device new to the map gets the lowest COM number that opens
// nothing, leaving every other entry and key as it was.
void tst_CommandLine::portReachesTheStartSettings()
{
    Pty fresh, known, passedOver;
    QVERIFY(!fresh.slave().isEmpty() && !known.slave().isEmpty() && !passedOver.slave().isEmpty());
    QTemporaryDir dir;
    // A link to the known pty lets the map entry COM7 name a path that differs from the slave name
    // used to ask for it.
    const QString link = dir.filePath(QStringLiteral("adapter"));
    QVERIFY(QFile::link(known.slave(), link));

    SettingsStore store(dir.filePath(QStringLiteral("portlark.ini")));
    // Handshake is set only so the end of the test can show that applyTo leaves keys it does not
    // own untouched.
    store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("CommPort"), QStringLiteral("2"));
    store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("Handshake"), QStringLiteral("2"));
    // COM5 is taken by a path that is never opened, so the lowest free automatic number becomes
    // COM6.
    store.SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM5"), QStringLiteral("/dev/ttyACM7"));
    store.SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM7"), link);
    // The Unassigned key holds a device that had its number taken away; asking for it by name
    // below gives it one again and removes the key.
    store.SaveSetting(QStringLiteral("Ports"), QStringLiteral("Unassigned"), passedOver.slave());

    // Returns the new CommPort on success and the reason on failure, so a failing QCOMPARE shows
    // why applyTo refused.
    auto apply = [&store](const QStringList &options) {
        const CommandLine line
            = CommandLine::parse(QStringList{QStringLiteral("portlark")} + options, CommandLine::Unknown::Refuse);
        QString why;
        // applyTo runs only when parse gave Start, because && short-circuits on a failed parse.
        const bool ok = line.outcome() == CommandLine::Outcome::Start && line.applyTo(store, &why);
        return ok ? section(store, QStringLiteral("Settings")).value(QStringLiteral("CommPort")) : why;
    };

    // The lowest free number is COM6: COM1..COM4 open the built-in ports.
    QCOMPARE(apply({QStringLiteral("--port"), fresh.slave(), QStringLiteral("--mode"), QStringLiteral("19200,e,7,2")}),
             QStringLiteral("6"));
    QCOMPARE(section(store, QStringLiteral("Ports")).value(QStringLiteral("COM6")), fresh.slave());
    // The lower-case parity given on the command line is stored in canonical capitals.
    QCOMPARE(section(store, QStringLiteral("Settings")).value(QStringLiteral("COMModeString")),
             QStringLiteral("19200,E,7,2"));
    // Asked again, by the same node under another name: no second entry.
    QCOMPARE(apply({QStringLiteral("--port"), fresh.slave()}), QStringLiteral("6"));
    // known's slave name matches no entry as text, but COM7's link points at the same node, so the
    // existing number 7 is reused.
    QCOMPARE(apply({QStringLiteral("--port"), known.slave()}), QStringLiteral("7"));
    // /dev/ttyS1 gives COM2, a built-in port, without adding any map entry.
    QCOMPARE(apply({QStringLiteral("--port"), QStringLiteral("/dev/ttyS1")}), QStringLiteral("2"));
    // A device the user had taken the number away from gets one again when
    // asked for by name, and leaves the list of those passed over.
    QCOMPARE(apply({QStringLiteral("--port"), passedOver.slave()}), QStringLiteral("8"));
    // loopback is stored in the map like a device, taking the next free number, 9.
    QCOMPARE(apply({QStringLiteral("--port"), QStringLiteral("loopback")}), QStringLiteral("9"));
    // A COM number is used as given, with no map entry.
    QCOMPARE(apply({QStringLiteral("--port"), QStringLiteral("COM12")}), QStringLiteral("12"));
    QCOMPARE(apply({QStringLiteral("--port"), QStringLiteral("none")}), QStringLiteral("0"));

    // COM5 is untouched, Unassigned is gone, and neither COM2 nor COM12 left an entry.
    QMap<QString, QString> expected{{QStringLiteral("COM5"), QStringLiteral("/dev/ttyACM7")},
                                    {QStringLiteral("COM6"), fresh.slave()},
                                    {QStringLiteral("COM7"), link},
                                    {QStringLiteral("COM8"), passedOver.slave()},
                                    {QStringLiteral("COM9"), QStringLiteral("loopback")}};
    QCOMPARE(section(store, QStringLiteral("Ports")), expected);
    QCOMPARE(section(store, QStringLiteral("Settings")).value(QStringLiteral("Handshake")), QStringLiteral("2"));
    // Later calls without --mode leave the first call's mode in place instead of clearing it.
    QCOMPARE(section(store, QStringLiteral("Settings")).value(QStringLiteral("COMModeString")),
             QStringLiteral("19200,E,7,2"));
}

// The options change what the window starts with; the file keeps its old
// values until the store is flushed (the window closing), as it does for a
// choice made in the window.
void tst_CommandLine::optionsAreSavedWhenTheWindowCloses()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("portlark.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The mode is quoted because it contains commas, as QSettings writes such a string.
    file.write("[Settings]\nCommPort=2\nCOMModeString=\"9600,N,8,1\"\n");
    file.close();

    SettingsStore store(path);
    // Loopback is given in mixed case, yet the map stores it in lower case, as the check after
    // Flush shows.
    const CommandLine line
        = CommandLine::parse({QStringLiteral("portlark"), QStringLiteral("--port"), QStringLiteral("Loopback"),
                              QStringLiteral("--mode"), QStringLiteral("19200,E,7,1")},
                             CommandLine::Unknown::Refuse);
    QString why;
    QVERIFY2(line.applyTo(store, &why), qPrintable(why));
    // The file has no Ports group, so loopback takes the first automatic number, 5.
    QCOMPARE(store.GetSetting(QStringLiteral("Settings"), QStringLiteral("CommPort"), {}), QStringLiteral("5"));
    QCOMPARE(store.GetSetting(QStringLiteral("Settings"), QStringLiteral("COMModeString"), {}),
             QStringLiteral("19200,E,7,1"));
    // The event loop runs while the window is open: nothing is written yet.
    QCoreApplication::processEvents();
    // Waiting lets any timer-driven save run; the file must still hold the old values afterwards.
    QTest::qWait(50);
    // Read from the file itself: another QSettings in this process would
    // share the store's unwritten values.
    auto onDisk = [&path](const QString &key) {
        QFile ini(path);
        if (!ini.open(QIODevice::ReadOnly))
            return QStringLiteral("(unreadable)");
        // The key's part before '/' gives the group header and the rest gives the entry name, so
        // "Ports/COM5" becomes "[Ports]" and "COM5=".
        const QString group = u'[' + key.section(u'/', 0, 0) + u']';
        // Including '=' in the prefix keeps "COM5" from matching an entry such as "COM50".
        const QString name = key.section(u'/', 1) + u'=';
        bool inGroup = false;
        for (const QByteArray &raw : ini.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            // Every header line resets inGroup, so a matching name in another group is never
            // returned.
            if (line.startsWith(u'['))
                inGroup = line == group;
            else if (inGroup && line.startsWith(name))
                return line.mid(name.size()).remove(u'"');
        }
        // A missing key yields an empty string, unlike the "(unreadable)" marker returned when the
        // file cannot be opened.
        return QString();
    };
    QCOMPARE(onDisk(QStringLiteral("Settings/CommPort")), QStringLiteral("2"));
    QCOMPARE(onDisk(QStringLiteral("Settings/COMModeString")), QStringLiteral("9600,N,8,1"));
    QCOMPARE(onDisk(QStringLiteral("Ports/COM5")), QString());

    // Flush reports success; only after it does the file hold the values set by applyTo.
    QVERIFY(store.Flush());
    QCOMPARE(onDisk(QStringLiteral("Settings/CommPort")), QStringLiteral("5"));
    QCOMPARE(onDisk(QStringLiteral("Settings/COMModeString")), QStringLiteral("19200,E,7,1"));
    QCOMPARE(onDisk(QStringLiteral("Ports/COM5")), QStringLiteral("loopback"));
}

void tst_CommandLine::deviceRefusedLeavesSettingsAlone_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("mapFull");
    QTest::addColumn<QString>("reason");
    // The path does not exist, so the device lookup fails on the file itself.
    QTest::newRow("missing") << QStringLiteral("/dev/ttyUSB-not-there") << false << QStringLiteral("no such device");
    // /dev/null exists but is no terminal, so it is refused for a different reason than a missing
    // path.
    QTest::newRow("not a serial device") << QStringLiteral("/dev/null") << false
                                         << QStringLiteral("not a serial device");
    // An empty device is replaced by a working pty in the test; here the refusal comes only from
    // the full map.
    QTest::newRow("every number taken") << QString() << true << QStringLiteral("every COM number");
}

void tst_CommandLine::deviceRefusedLeavesSettingsAlone()
{
    QFETCH(QString, device);
    QFETCH(bool, mapFull);
    QFETCH(QString, reason);
    // Made for every row, but only the row with an empty device uses it.
    Pty pty;
    if (device.isEmpty())
        device = pty.slave();

    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("portlark.ini")));
    store.SaveSetting(QStringLiteral("Settings"), QStringLiteral("CommPort"), QStringLiteral("3"));
    // Fills every automatic number from FirstAutoCom to MaxCom with paths that are never opened.
    // The loop condition also tests mapFull, so the other rows add nothing.
    for (int com = ComPortMap::FirstAutoCom; mapFull && com <= ComPortMap::MaxCom; ++com)
        store.SaveSetting(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(com),
                          QStringLiteral("/dev/x%1").arg(com));
    const QMap<QString, QString> portsBefore = section(store, QStringLiteral("Ports"));

    const CommandLine line = CommandLine::parse({QStringLiteral("portlark"), QStringLiteral("--port"), device,
                                                 QStringLiteral("--mode"), QStringLiteral("1200,N,8,1")},
                                                CommandLine::Unknown::Refuse);
    // parse accepts any device path; the device is checked only in applyTo.
    QCOMPARE(line.outcome(), CommandLine::Outcome::Start);
    QString why;
    QVERIFY(!line.applyTo(store, &why));
    // The reason starts with "--port " followed by the device as given.
    QVERIFY2(why.startsWith(QStringLiteral("--port ") + device) && why.contains(reason), qPrintable(why));
    // Neither the port nor the 1200 mode reached the settings; CommPort stays 3 and no mode key
    // appears.
    QCOMPARE(section(store, QStringLiteral("Settings")),
             (QMap<QString, QString>{{QStringLiteral("CommPort"), QStringLiteral("3")}}));
    QCOMPARE(section(store, QStringLiteral("Ports")), portsBefore);
}

// A device with a by-id link is kept by it, so that it keeps its number when
// it comes back under another ttyUSB name; a link given is kept as given.
void tst_CommandLine::deviceTakesItsStableName()
{
    Pty pty;
    // The temporary folder stands in for the by-id folder that assignDevice is told to search.
    QTemporaryDir byId;
    const QString second = byId.filePath(QStringLiteral("usb-Maker_B-if00"));
    const QString first = byId.filePath(QStringLiteral("usb-Maker_A-if00"));
    QVERIFY(QFile::link(pty.slave(), second));
    // B's link is made first, yet the node is stored under A's, so the choice does not follow
    // creation order.
    QVERIFY(QFile::link(pty.slave(), first));

    ComPortMap byNode;
    // On an empty map the first number handed out is 5.
    QCOMPARE(byNode.assignDevice(pty.slave(), byId.path()), 5);
    // The entry holds the link's path, not the pty node that was asked for.
    QCOMPARE(byNode.entries(), (QMap<int, QString>{{5, first}}));
    ComPortMap byLink;
    QCOMPARE(byLink.assignDevice(second, byId.path()), 5);
    QCOMPARE(byLink.entries(), (QMap<int, QString>{{5, second}}));
    // A different link to the same node finds the existing entry and returns 5 again.
    QCOMPARE(byLink.assignDevice(first, byId.path()), 5);
}

// The real program without any display: what needs no window must answer,
// a refused option must say why on standard error, and a start that needs a
// display it cannot reach says so in one line.
void tst_CommandLine::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The child process prints the build's own version macro, not the 1.2.3 set by initTestCase.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("portlark " PORTLARK_VERSION "\n") << QString();
    // An expected output that starts with '-' is matched anywhere in standard output, since help
    // text begins with its usage line.
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--mode <mode>")
                            << QString();
    // This message has no trailing newline, so only the start of standard error is checked.
    QTest::newRow("bad mode") << QStringList{QStringLiteral("--mode"), QStringLiteral("250000,N,9,1")} << 2 << QString()
                              << QStringLiteral("portlark: --mode: the data bits \"9\" are not 5, 6, 7 or 8");

    // Starting the window without a display: one line and exit code 1, not
    // Qt's abort. A whole line expected ends in "\n".
    QTest::newRow("no DISPLAY") << QStringList{} << 1 << QString()
                                << QStringLiteral("portlark: cannot open a display (DISPLAY is not set); "
                                                  "see portlark --help\n");
    // Starts at display 7000 and skips any number that has an X socket or lock file, so no server
    // should answer at the number found.
    int free = 7000;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free))
           || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    const QString nowhere = QStringLiteral(":%1").arg(free);
    const QString noServer = QStringLiteral("portlark: cannot open a display (no X server answers at \"%1\"); "
                                            "see portlark --help\n")
                                 .arg(nowhere);
    // -display is Qt's own option; both this and the double-dash form below must yield the same
    // one-line error.
    QTest::newRow("-display with no server")
        << QStringList{QStringLiteral("-display"), nowhere} << 1 << QString() << noServer;
    // A valid --port does not change the outcome: the missing display is still reported with exit
    // code 1.
    QTest::newRow("--port, then no display")
        << QStringList{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--display"), nowhere} << 1
        << QString() << noServer;
    // A platform that needs no display starts (and refuses what Qt leaves).
    QTest::newRow("-platform offscreen") << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                                                        QStringLiteral("--bogus")}
                                         << 2 << QString() << QStringLiteral("portlark: Unknown option 'bogus'");
}

void tst_CommandLine::answersWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess program;
    // Removing these variables leaves neither an X nor a Wayland session for the child to find.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    // Qt warns on standard error of a missing runtime folder.
    QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Were a window system needed, the X11 one would fail at once here.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    // The binary path comes from a build macro, so the test runs the program just built.
    program.start(QStringLiteral(PORTLARK_BINARY), arguments);
    // Waits up to 60 seconds; a program that hangs fails here rather than blocking the run.
    QVERIFY(program.waitForFinished(60000));
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // An abort or crash would give CrashExit, so this catches Qt aborting instead of printing one
    // line.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // An empty expectation means standard output must be empty, not merely unchecked.
    if (out.isEmpty())
        QCOMPARE(stdOut, QString());
    else
        QVERIFY2(stdOut.startsWith(out) || (out.startsWith(u'-') && stdOut.contains(out)), qPrintable(stdOut));
    // An empty or newline-terminated expectation is compared whole; any other is checked as a
    // prefix.
    if (err.isEmpty() || err.endsWith(u'\n'))
        QCOMPARE(stdErr, err);
    else
        QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
}

// Runs the tests with a QCoreApplication and no GUI, so this process needs no display; only the
// child in answersWithoutDisplay exercises the display handling.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
