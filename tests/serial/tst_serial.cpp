/*
 * Exercises the serial stack at several layers: SerialMode and PortSettings text parsing,
 * SerialPort alone, PortLink, and PortLinkControl, the SerialPortControl the window uses, over a
 * ComPortMap that turns COM numbers into device paths or the loopback plug. Real-device cases open
 * end A of a socat pseudo-terminal pair while the test reads and writes end B through RawTty, and
 * skip when socat is missing; others use the built-in loopback plug or a FakeDevice scripted
 * through FakeBackend. The remaining cases call functions directly: ModemLineWatch::lineEvents on
 * pairs of line states, and ComPortMap defaults, assignment of present devices, by-id links, the
 * settings round trip and descriptions. Helpers in the anonymous namespace build the rigs and
 * observers the tests share.
 */
#include "comportmap.h"
#include "devicebackend.h"
#include "fakebackend.h"
#include "loopbackplug.h"
#include "modemlinewatch.h"
#include "portlink.h"
#include "portlinkcontrol.h"
#include "serialmode.h"
#include "serialport.h"
#include "socatpair.h"
#include "testbytes.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The COM number PtyRig maps to end A of its pair; COM5 has no default device, as
// comDefaultsAndEntries shows, so only the rig's entry can name it.
constexpr int TestCom = 5;

// Listens to a control as the terminal does: drains every byte on a receive
// event and keeps the codes of all events in order.
struct Receiver
{
    // The handler is connected with the control as its context, so it goes when the control does;
    // it records each event's code, then on a receive event with drain set it reads until
    // InputCount() reaches zero.
    explicit Receiver(SerialPortControl &c)
        : control(c)
    {
        QObject::connect(&control, &SerialPortControl::SerialEvent, &control, [this] {
            codes.append(control.EventCode());
            if (drain && control.EventCode() == SerialPortControl::EventReceive) {
                while (control.InputCount() > 0) {
                    const QByteArray chunk = control.ReadInput();
                    if (chunk.isEmpty())
                        ++emptyReads; // a waiting count must always give bytes
                    // largest takes the biggest single chunk one ReadInput() returned, not the sum
                    // of all reads for one event.
                    largest = std::max(largest, chunk.size());
                    bytes += chunk;
                }
            }
        });
    }
    // How many recorded events carried this code.
    int count(int code) const { return int(codes.count(code)); }

    SerialPortControl &control;
    // When false, received bytes stay waiting in the control for the test to read itself.
    bool drain = true;
    QByteArray bytes;
    QList<int> codes;
    int emptyReads = 0;
    qsizetype largest = 0; // the most one receive event brought
};

// Unwraps the std::optional from PortSettings::parse; callers pass only texts meant to parse,
// since value() on an empty optional throws std::bad_optional_access.
PortSettings settingsOf(const QString &text)
{
    return PortSettings::parse(text).value();
}

// The window's control over a link on end A of a fresh socat pair, with the
// test holding end B.
struct PtyRig
{
    // When socat is absent or the pair does not start, the rig is left not ready instead of
    // failing here; REQUIRE_PTY then skips or fails with the pair's and the far end's error texts.
    PtyRig()
    {
        if (!SocatPair::available())
            return;
        if (!pair.start())
            return;
        // TestCom names end A, so the control reaches the pair through the map just as the window
        // reaches a port by its COM number.
        map.setEntries({{TestCom, pair.pathA()}});
        // The test's own end, end B, read and written directly through RawTty.
        far.open(pair.pathB());
    }
    // Ready needs both the socat process running and end B open.
    bool ready() const { return pair.isRunning() && far.isOpen(); }
    // Properties written while the control is closed take effect at the open, as
    // ptyWithoutModemLinesCarriesData shows, so IsOpen(true) comes last after the number, mode and
    // both output lines.
    void open(const QString &mode = QStringLiteral("115200,N,8,1"))
    {
        control.PortNumber(TestCom);
        control.ModeSettings(mode);
        control.DtrEnabled(true);
        control.RtsEnabled(true);
        control.IsOpen(true);
    }
    // The link alone opens end A, as whatever drives it without a window.
    PortError openLink(const QString &mode = QStringLiteral("115200,N,8,1"))
    {
        // The link takes the device path and settings directly, past the map; ";dtr=on;rts=on"
        // appended to the mode is the PortSettings text for the two output lines.
        return link.open(pair.pathA(), settingsOf(mode + QStringLiteral(";dtr=on;rts=on")));
    }

    // Members are destroyed in reverse order, so control and link go first and close end A while
    // socat still runs.
    SocatPair pair;
    ComPortMap map;
    RawTty far;
    PortLink link;
    // Bound to link and to map's address, so both must be declared above it and thus constructed
    // before it.
    PortLinkControl control{link, &map};
};

// The lock files naming process `pid` as the holder of a port, wherever the
// serial port library put them.
QStringList lockFilesOf(qint64 pid)
{
    // Collects the path of each LCK..* file in the usual lock directories whose first line,
    // trimmed and read as a decimal number, equals pid; files that cannot be opened are skipped.
    QStringList found;
    for (const char *dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp", "/var/spool/locks", "/var/spool/uucp"}) {
        const QStringList names = QDir(QString::fromLatin1(dir)).entryList({QStringLiteral("LCK..*")}, QDir::Files);
        for (const QString &name : names) {
            QFile f(QString::fromLatin1(dir) + u'/' + name);
            if (f.open(QIODevice::ReadOnly) && f.readLine().trimmed().toLongLong() == pid)
                found << f.fileName();
        }
    }
    // /var/lock is often a link to /run/lock: each file once, by its first name.
    QStringList unique;
    // Compares canonical paths, so one file reached through two directories counts once; the first
    // name found is kept, so the order of the directory list decides which path is returned.
    QStringList seen;
    for (const QString &path : std::as_const(found)) {
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!seen.contains(real)) {
            seen << real;
            unique << path;
        }
    }
    return unique;
}

// Takes CAP_SYS_ADMIN out of this thread's effective set while it lives: with
// it the system lets every open through, as it does for root, and the test
// must meet what an ordinary user meets.
class WithoutSysAdmin
{
public:
    // Reads this thread's capability sets with capget, then writes them back with only
    // CAP_SYS_ADMIN cleared from the effective set; if either call fails nothing is dropped and
    // the destructor leaves the sets alone.
    WithoutSysAdmin()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        // Version 3 capabilities span two 32-bit data structs; CAP_TO_INDEX picks the struct that
        // holds CAP_SYS_ADMIN and CAP_TO_MASK its bit.
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(reduced));
        // Only the effective bit is cleared; the permitted set keeps it, which is what lets the
        // destructor's capset raise it again.
        reduced[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutSysAdmin()
    {
        // Restores the saved sets only when the drop took place.
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // Not copyable: a copy's destructor would restore the sets a second time.
    WithoutSysAdmin(const WithoutSysAdmin &) = delete;
    WithoutSysAdmin &operator=(const WithoutSysAdmin &) = delete;

private:
    // A pid of 0 in the header means the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// Skips when socat is missing, otherwise fails with both error texts when the rig did not come up;
// QSKIP and QVERIFY2 return from the calling test function, and do/while(0) lets the macro stand
// as one statement under an unbraced if.
#define REQUIRE_PTY(rig)                                                                                               \
    do {                                                                                                               \
        if (!SocatPair::available())                                                                                   \
            QSKIP("socat is not installed");                                                                           \
        QVERIFY2((rig).ready(), qPrintable((rig).pair.errorString() + (rig).far.errorString()));                       \
    } while (0)

} // namespace

// QtTest runs the slots in declaration order, and each test builds its own rig, map and link
// locally.
class tst_Serial : public QObject
{
    Q_OBJECT

private slots:
    void modeString_data();
    void modeString();
    void openAppliesMode_data();
    void openAppliesMode();
    void unusableModeFailsOpen_data();
    void unusableModeFailsOpen();

    void largeBlocksWholeAndInOrder();
    void farEndGoneKeepsReceivedBytes();
    void choosingEndsAWait_data();
    void choosingEndsAWait();
    void secondOpenOfSameDeviceFails();
    void xonXoffOnlyXonResumes();
    void lockOfAnotherUserIsNamed();
    void exclusiveMarkLeftBehindIsExplained();
    void ptyWithoutModemLinesCarriesData();
    void lineEvents_data();
    void lineEvents();
    void openFailureReasons();
    void permissionDeniedNamesTheGroup();

    void portPushesWhatHappens();
    void portErrorsAsValues();
    void partlyReadInputKeepsItsOrder();
    void controlOverFakeDevice();

    void loopbackEchoesInOrder();
    void loopbackLineWiring_data();
    void loopbackLineWiring();
    void loopbackQuietWhileClosed();

    void comDefaultsAndEntries();
    void comAssignment_data();
    void comAssignment();
    void comStableLinks();
    void comSettingsRoundTrip();
    void comDescribe();
};

// Each row gives a mode text, whether SerialMode::parse accepts it, the canonical text it prints
// back, and the expected QSerialPort enum values as ints; refused rows carry zeros the test never
// reads.
void tst_Serial::modeString_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");

    // 1.5 stop bits are carried as TwoStop in stopBits while the canonical text keeps "1.5", as
    // the second row shows.
    const int one = QSerialPort::OneStop, two = QSerialPort::TwoStop;
    QTest::newRow("canonical") << "9600,N,8,1" << true << "9600,N,8,1" << one << int(QSerialPort::NoParity) << 8;
    QTest::newRow("1.5 stop bits opens as two")
        << "115200,E,7,1.5" << true << "115200,E,7,1.5" << two << int(QSerialPort::EvenParity) << 7;
    QTest::newRow("two stop bits") << "110,O,5,2" << true << "110,O,5,2" << two << int(QSerialPort::OddParity) << 5;
    QTest::newRow("mark") << "921600,M,8,1" << true << "921600,M,8,1" << one << int(QSerialPort::MarkParity) << 8;
    QTest::newRow("space, lower case") << "230400,s,6,1" << true << "230400,S,6,1" << one
                                       << int(QSerialPort::SpaceParity) << 6;
    // Blanks around fields are trimmed and parity may be written as a word in any case; the
    // zero-fraction row shows 9600.0 reducing to 9600, while 9600.5 below is refused.
    QTest::newRow("blanks and parity word")
        << "  19200 , even , 7 , 1.5 " << true << "19200,E,7,1.5" << two << int(QSerialPort::EvenParity) << 7;
    QTest::newRow("mark and space words")
        << "300,MARK,7,1" << true << "300,M,7,1" << one << int(QSerialPort::MarkParity) << 7;
    QTest::newRow("zero fractions") << "9600.0,None,8.0,2.0" << true << "9600,N,8,2" << two
                                    << int(QSerialPort::NoParity) << 8;
    QTest::newRow("rate outside the dialog's list")
        << "250000,N,8,1" << true << "250000,N,8,1" << one << int(QSerialPort::NoParity) << 8;

    // Refused rows: wrong field counts, rates that are not positive whole numbers or are too
    // large, unknown or empty parity, 4 or 9 data bits, and 1.25 or 3 stop bits.
    QTest::newRow("empty") << "" << false << "" << 0 << 0 << 0;
    QTest::newRow("rate only") << "9600" << false << "" << 0 << 0 << 0;
    QTest::newRow("three fields") << "9600,N,8" << false << "" << 0 << 0 << 0;
    QTest::newRow("five fields") << "9600,N,8,1,extra" << false << "" << 0 << 0 << 0;
    QTest::newRow("zero rate") << "0,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("negative rate") << "-9600,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("fractional rate") << "9600.5,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("blank inside the rate") << "96 00,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("exponent rate") << "1e4,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("rate too large") << "99999999999,N,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("unknown parity letter") << "9600,X,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("parity word misspelt") << "9600,Evens,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("empty parity") << "9600,,8,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("four data bits") << "9600,N,4,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("nine data bits") << "9600,N,9,1" << false << "" << 0 << 0 << 0;
    QTest::newRow("1.25 stop bits") << "9600,N,8,1.25" << false << "" << 0 << 0 << 0;
    QTest::newRow("three stop bits") << "9600,N,8,3" << false << "" << 0 << 0 << 0;
}

void tst_Serial::modeString()
{
    QFETCH(QString, mode);
    QFETCH(bool, valid);
    QFETCH(QString, canonical);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(int, dataBits);

    // why starts with a marker so the test can tell a reason the parser wrote from one left
    // untouched; on success the parser must empty it.
    QString why = QStringLiteral("untouched");
    const auto parsed = SerialMode::parse(mode, &why);
    QCOMPARE(parsed.has_value(), valid);
    if (!valid) {
        QVERIFY2(!why.isEmpty() && why != QLatin1String("untouched"), "a refused mode must say why");
        return;
    }
    QVERIFY(why.isEmpty());
    // toString() gives the canonical text; the three fields are compared as ints against the
    // QSerialPort values.
    QCOMPARE(parsed->toString(), canonical);
    QCOMPARE(int(parsed->stopBits), stopBits);
    QCOMPARE(int(parsed->parity), parity);
    QCOMPARE(int(parsed->dataBits), dataBits);
}

void tst_Serial::openAppliesMode_data()
{
    // A pseudo-terminal keeps the speed and the stop bits it is given but
    // forces eight data bits without parity, so only those two are read back
    // here; the parity and data bits are covered by modeString().
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStop");

    // speed holds the termios B constant, compared with cfgetospeed()'s result, not the
    // bits-per-second number itself.
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << int(B9600) << false;
    QTest::newRow("230400,E,7,1") << "230400,E,7,1" << int(B230400) << false;
    QTest::newRow("921600,O,8,2") << "921600,O,8,2" << int(B921600) << true;
    QTest::newRow("mark parity") << "115200,M,8,1" << int(B115200) << false;
    QTest::newRow("space parity") << "57600,S,7,1" << int(B57600) << false;
    // Both 1.5 stop bit rows expect CSTOPB, whatever the data bits, in line with the TwoStop
    // mapping in modeString().
    QTest::newRow("1.5 stop bits on 5 data bits") << "1200,N,5,1.5" << int(B1200) << true;
    QTest::newRow("1.5 stop bits on 8 data bits") << "110,E,8,1.5" << int(B110) << true;
}

void tst_Serial::openAppliesMode()
{
    QFETCH(QString, mode);
    QFETCH(int, speed);
    QFETCH(bool, twoStop);

    PtyRig rig;
    REQUIRE_PTY(rig);
    // The settings belong to the terminal, not to one open file of it: a file
    // opened before the control's exclusive open reads them back.
    const int fd = ::open(QFile::encodeName(rig.pair.deviceA()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    // O_NONBLOCK keeps the earlier open from waiting on carrier; termios read through that fd
    // after openLink() shows what the link applied to the terminal.
    const PortError error = rig.openLink(mode);
    QVERIFY2(error.isNull(), qPrintable(error.text()));
    // Read right after openLink() returns, so the link has set the terminal by the time open
    // returns.
    termios tio;
    QCOMPARE(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    QCOMPARE(int(cfgetospeed(&tio)), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStop);
    // modeText() is compared with the row's text, which is already canonical in every row.
    QCOMPARE(rig.link.settings().modeText(), mode);

    // and the port carries data in that mode
    rig.link.send("ok");
    QCOMPARE(rig.far.readExactly(2, 10000), QByteArray("ok"));
}

void tst_Serial::unusableModeFailsOpen_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reasonPart");

    // "loopback" rows need no socat and map TestCom to the plug instead; reasonPart is a fragment
    // the error text must contain next to the refused mode itself.
    QTest::newRow("loopback, parity X") << "loopback"
                                        << "9600,X,8,1"
                                        << "parity";
    QTest::newRow("loopback, 9 data bits") << "loopback"
                                           << "9600,N,9,1"
                                           << "data bits";
    QTest::newRow("pty, stop bits 3") << "pty"
                                      << "9600,N,8,3"
                                      << "stop bits";
    QTest::newRow("pty, zero rate") << "pty"
                                    << "0,N,8,1"
                                    << "baud rate";
    QTest::newRow("pty, missing field") << "pty"
                                        << "9600,N,8"
                                        << "four fields";
}

void tst_Serial::unusableModeFailsOpen()
{
    QFETCH(QString, device);
    QFETCH(QString, mode);
    QFETCH(QString, reasonPart);

    PtyRig rig;
    // REQUIRE_PTY may skip a pty row; loopback rows replace the rig's map entries with the plug.
    if (device == QLatin1String("pty"))
        REQUIRE_PTY(rig);
    else
        rig.map.setEntries({{TestCom, ComPortMap::Loopback}});
    rig.open(mode);
    QVERIFY(!rig.control.IsOpen());
    const QString reason = rig.control.LastError();
    // The reason must quote the refused mode and name the field at fault; kind BadMode sets it
    // apart from failures of the device.
    QVERIFY2(reason.contains(reasonPart) && reason.contains(mode), qPrintable(reason));
    QCOMPARE(rig.control.lastPortError().kind, PortError::Kind::BadMode);
    // LastError() is the same sentence as lastPortError().text().
    QCOMPARE(reason, rig.control.lastPortError().text());

    // the same port opens once the mode is usable
    rig.control.ModeSettings(QStringLiteral("9600,N,8,1"));
    rig.control.IsOpen(true);
    QVERIFY2(rig.control.IsOpen(), qPrintable(rig.control.LastError()));
    QVERIFY(rig.control.lastPortError().isNull());
    QVERIFY(rig.control.LastError().isEmpty());
}

void tst_Serial::largeBlocksWholeAndInOrder()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    Receiver rx(rig.control);
    rig.open();
    QVERIFY2(rig.control.IsOpen(), qPrintable(rig.control.LastError()));

    // Out: one block far larger than the terminal can take at once, every
    // byte value first. The call must hand it over and return; the event
    // loop then writes it out.
    const QByteArray out = allByteValues(16) + randomBytes(4 << 20, 1);
    rig.control.WriteOutput(out);
    // A positive OutputPending() right after the call shows the block was queued, not written out
    // inside the call.
    QVERIFY2(rig.control.OutputPending() > 0, "WriteOutput waited until the whole block was written");
    // The far end must read the whole block unchanged and in order; then the pending count falls
    // to zero.
    QCOMPARE(rig.far.readExactly(out.size(), 120000), out);
    QTRY_COMPARE(rig.control.OutputPending(), 0);

    // In: the same amount the other way, a flood written by a thread of its
    // own as fast as the pair takes it, drained as it comes.
    const QByteArray in = allByteValues(16) + randomBytes(4 << 20, 2);
    bool wrote = false;
    {
        // writeAll blocks while the pty's buffer is full, so it runs on its own thread while the
        // main thread's event loop keeps draining; the jthread joins when the block ends, so wrote
        // is set before it is checked.
        std::jthread writer([&] { wrote = rig.far.writeAll(in, 120000); });
        // QTRY processes events while it waits, which is what lets the Receiver drain.
        QTRY_COMPARE_WITH_TIMEOUT(rx.bytes.size(), in.size(), 60000);
    }
    QVERIFY2(wrote, qPrintable(rig.far.errorString()));
    QVERIFY(rx.bytes == in);
    // No read came back empty while the count said bytes waited, and none are left over.
    QCOMPARE(rx.emptyReads, 0);
    QCOMPARE(rig.control.InputCount(), 0);
    // A flood is read on past each 4 KiB the driver holds, but never so far
    // that the window stops answering.
    QVERIFY2(rx.largest <= 64 * 1024, qPrintable(QString::number(rx.largest)));
}

void tst_Serial::farEndGoneKeepsReceivedBytes()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    Receiver rx(rig.control);
    // The bytes are left in the control so the test can show they survive the loss.
    rx.drain = false; // the bytes wait in the control when the device goes
    rig.open();
    QVERIFY2(rig.control.IsOpen(), qPrintable(rig.control.LastError()));

    const QByteArray sent = randomBytes(200000, 3);
    QVERIFY(rig.far.writeAll(sent));
    // All 200000 bytes wait in the control before the device goes.
    QTRY_COMPARE_WITH_TIMEOUT(rig.control.InputCount(), sent.size(), 30000);

    // Killing socat takes the pair away from under end A, which the control must notice by itself.
    rig.pair.kill();
    QTRY_VERIFY_WITH_TIMEOUT(rx.codes.contains(SerialPortControl::EventDeviceGone), 10000);
    // After exactly one DeviceGone event the port is closed, the error names end A's path, and all
    // three input lines read false.
    QVERIFY(!rig.control.IsOpen());
    QCOMPARE(rx.count(SerialPortControl::EventDeviceGone), 1);
    QVERIFY2(rig.control.LastError().contains(rig.pair.pathA()), qPrintable(rig.control.LastError()));
    QVERIFY(!rig.control.CarrierDetect() && !rig.control.ClearToSend() && !rig.control.DataSetReady());

    // Received bytes outlive the loss: the count is unchanged and repeated ReadInput() calls
    // return them in order, then an empty array.
    QCOMPARE(rig.control.InputCount(), sent.size());
    QByteArray got;
    while (rig.control.InputCount() > 0)
        got += rig.control.ReadInput();
    QVERIFY(got == sent);
    QCOMPARE(rig.control.ReadInput(), QByteArray());

    // A write after the loss is dropped, not a crash.
    rig.control.WriteOutput("late");
    // The control stays closed after the dropped write.
    QVERIFY(!rig.control.IsOpen());
}

void tst_Serial::choosingEndsAWait_data()
{
    QTest::addColumn<int>("chosen"); // 0: closed, as choosing no port does
    QTest::newRow("no port") << 0;
    // COM9 has neither a rig entry nor a default, so opening it fails as NotMapped before any
    // device is touched.
    QTest::newRow("a port that names no device") << 9;
}

// While the link waits for a lost device, what the window chooses next ends
// the wait, whether or not it opens anything: nothing may come back by
// itself under a choice made since.
void tst_Serial::choosingEndsAWait()
{
    QFETCH(int, chosen);
    PtyRig rig;
    REQUIRE_PTY(rig);
    rig.open();
    QVERIFY2(rig.control.IsOpen(), qPrintable(rig.control.LastError()));
    rig.pair.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.control.IsOpen(), 10000);
    // After the loss the link waits for the device instead of simply being closed.
    QVERIFY(rig.link.isWaiting());

    // Either choice must end the wait: IsOpen(false) on a port already closed, or an open of
    // another COM number that fails.
    if (chosen == 0) {
        rig.control.IsOpen(false);
    } else {
        rig.control.PortNumber(chosen);
        rig.control.IsOpen(true);
        QCOMPARE(rig.control.lastPortError().kind, PortError::Kind::NotMapped);
    }
    // Nothing is left that could reopen the lost device under the new choice.
    QVERIFY(!rig.link.isWaiting());
    QVERIFY(!rig.link.isOpen());
}

void tst_Serial::secondOpenOfSameDeviceFails()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    QVERIFY2(rig.openLink().isNull(), qPrintable(rig.link.lastError().text()));

    PortLink &first = rig.link;
    // Held by unique_ptr so it can be destroyed in the middle of the test with reset().
    auto second = std::make_unique<PortLink>();
    const PortSettings settings = settingsOf(QStringLiteral("9600,N,8,1"));
    const PortError refused = second->open(rig.pair.pathA(), settings);
    QVERIFY(!second->isOpen());
    // The refusal is InUse and its text starts with the device path; the first link stays open
    // through it.
    QCOMPARE(refused.kind, PortError::Kind::InUse);
    QVERIFY2(refused.text().startsWith(rig.pair.pathA()), qPrintable(refused.text()));
    QVERIFY(first.isOpen());

    // Closing the first frees the device.
    first.close();
    // The device, freed by close(), opens on the second link with the same settings.
    QVERIFY2(second->open(rig.pair.pathA(), settings).isNull(), qPrintable(second->lastError().text()));

    // Destroying a link closes its port.
    second.reset();
    // The first link reopening is the proof that destroying the second released the device.
    QVERIFY2(first.open(rig.pair.pathA(), settings).isNull(), qPrintable(first.lastError().text()));
}

void tst_Serial::xonXoffOnlyXonResumes()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    QByteArray got;
    // got collects every received signal's bytes; the handshake bytes 0x13 and 0x11 must never
    // show in it.
    connect(&rig.link, &PortLink::received, &rig.link, [&](const QByteArray &bytes) { got += bytes; });
    // Opened before the link, as in openAppliesMode, to read back the terminal's input flags.
    const int fd = ::open(QFile::encodeName(rig.pair.deviceA()).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY2(rig.link.open(rig.pair.pathA(), settingsOf(QStringLiteral("115200,N,8,1;flow=xonxoff"))).isNull(),
             qPrintable(rig.link.lastError().text()));
    termios tio;
    QCOMPARE(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    // flow=xonxoff must set IXON, obeying XON and XOFF from the far end, and IXOFF, sending them
    // when input fills.
    QVERIFY(tio.c_iflag & IXON);
    QVERIFY(tio.c_iflag & IXOFF);
    QVERIFY2(!(tio.c_iflag & IXANY), "any byte from the far end would resume sending");

    // The far end asks for a pause, then sends an ordinary byte. Once that
    // byte has reached the program the terminal has seen both.
    QVERIFY(rig.far.writeAll(QByteArray("\x13"
                                        "A")));
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("A"), 10000);
    // Sent while paused: nothing reaches the far end within the wait and the four bytes stay
    // queued in the link.
    rig.link.send("held");
    QCOMPARE(rig.far.readExactly(4, 1500), QByteArray());
    QCOMPARE(rig.link.queued(), 4);

    // XON resumes; neither handshake byte reaches the program.
    QVERIFY(rig.far.writeAll(QByteArray("\x11")));
    // The whole held text follows XON and the link's queue empties.
    QCOMPARE(rig.far.readExactly(4, 10000), QByteArray("held"));
    QTRY_COMPARE(rig.link.queued(), 0);
    QCOMPARE(got, QByteArray("A"));
}

void tst_Serial::lockOfAnotherUserIsNamed()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    // Where the library keeps this device's lock: an open of our own shows it.
    QVERIFY2(rig.openLink().isNull(), qPrintable(rig.link.lastError().text()));
    // Looked up by this process's pid while the link is open; exactly one lock file must exist,
    // and closing must remove it.
    const QStringList ours = lockFilesOf(QCoreApplication::applicationPid());
    rig.link.close();
    QCOMPARE(ours.size(), 1);
    const QString lockPath = ours.first();
    // The closed link left no lock behind, so the file written below is the only claim on the
    // device.
    QVERIFY(!QFile::exists(lockPath));

    // Another user's program holds the lock (and, unseen by us, the port);
    // the far end's program, socat, has the device open as always.
    const bool root = ::geteuid() == 0;
    // As root with setpriv at hand, the holder runs as uid and gid 65534 so the lock belongs to
    // another user; otherwise sleep runs as the test's own user, and the expected owner below is
    // that user.
    QProcess other;
    if (root && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        other.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     QStringLiteral("sleep"), QStringLiteral("60")});
    else
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(other.waitForStarted(10000));
    // Removes the lock and ends the process on every way out of the test, a failed check included,
    // since QVERIFY returns early.
    auto stop = qScopeGuard([&] {
        QFile::remove(lockPath);
        other.kill();
        other.waitForFinished(10000);
    });
    const QString pidDir = QStringLiteral("/proc/%1").arg(other.processId());
    // Under setpriv it becomes sleep a moment after it starts.
    QTRY_VERIFY([&] {
        // The message names the process by program, so the test waits until /proc shows sleep;
        // under setpriv it reads setpriv until the exec.
        QFile comm(pidDir + QStringLiteral("/comm"));
        return comm.open(QIODevice::ReadOnly) && comm.readLine().trimmed() == "sleep";
    }());
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    // pid, program name and host name, one per line; lockFilesOf() reads only the first line.
    lock.write(QByteArray::number(other.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    // The expected owner is whoever owns the lock file, which is the test's user unless root hands
    // it over below.
    QString owner = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    if (root) {
        // As root the file also goes to uid and gid 65534, so the message must name that user.
        QCOMPARE(::chown(QFile::encodeName(lockPath).constData(), 65534, 65534), 0);
        owner = QString::fromLocal8Bit(::getpwuid(65534)->pw_name);
    }

    // The open must be refused with a sentence naming the lock file, its owner, the pid and
    // program name, and saying the process is running.
    const QString error = rig.openLink().text();
    QVERIFY(!rig.link.isOpen());
    QVERIFY2(error.startsWith(rig.pair.pathA() + QStringLiteral(": the port is locked by another program")),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("The lock file %1, owned by user %2, claims the device for process %3 "
                                           "(sleep), which is running")
                                .arg(lockPath, owner)
                                .arg(other.processId())),
             qPrintable(error));
    // The program at the other end of the line is not what holds the port.
    QVERIFY2(!error.contains(QStringLiteral("Held by process")), qPrintable(error));
}

void tst_Serial::exclusiveMarkLeftBehindIsExplained()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    // A run that ended without closing properly left the device marked for
    // exclusive use; the pseudo-terminal lives on while socat holds its
    // other end, and the mark with it.
    {
        // O_NONBLOCK keeps the open from waiting on carrier; the mark is set and the fd closed at
        // once, so no process is left holding the port.
        const int fd = ::open(QFile::encodeName(rig.pair.deviceA()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
        ::close(fd);
    }
    QString error;
    {
        // Scoped to the open alone: without CAP_SYS_ADMIN the kernel refuses a new open of a
        // terminal marked with TIOCEXCL, as it would for an ordinary user.
        WithoutSysAdmin ordinaryUser;
        error = rig.openLink().text();
    }
    QVERIFY(!rig.link.isOpen());
    QVERIFY2(error.startsWith(rig.pair.pathA() + QStringLiteral(": the port is left marked for exclusive use")),
             qPrintable(error));
    // The message names the ioctl and says that another program holds the pty's other end, and
    // names no holding process since none has the port open.
    QVERIFY2(error.contains(QStringLiteral("(TIOCEXCL)")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("holds the other end of this pseudo-terminal")), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("Held by process")), qPrintable(error));
}

void tst_Serial::ptyWithoutModemLinesCarriesData()
{
    PtyRig rig;
    REQUIRE_PTY(rig);
    Receiver rx(rig.control);
    rig.control.DtrEnabled(false); // written while closed: applies at the open
    rig.control.PortNumber(TestCom);
    rig.control.ModeSettings(QStringLiteral("9600,N,8,1"));
    rig.control.IsOpen(true);
    QVERIFY2(rig.control.IsOpen(), qPrintable(rig.control.LastError()));
    // DTR reads back false after an open made with it off.
    QVERIFY(!rig.control.DtrEnabled());

    // Changing DTR and RTS on an open pty neither closes the port nor sets an error.
    rig.control.DtrEnabled(true);
    rig.control.RtsEnabled(false);
    QVERIFY(rig.control.IsOpen());
    QVERIFY(rig.control.DtrEnabled());
    QVERIFY(!rig.control.RtsEnabled());
    QVERIFY(rig.control.LastError().isEmpty());
    // All three input lines read false on a pseudo-terminal.
    QVERIFY(!rig.control.CarrierDetect() && !rig.control.ClearToSend() && !rig.control.DataSetReady());

    // NUL, CR and LF reach the far end unchanged.
    rig.control.WriteOutput(QByteArray("\0\r\n", 3));
    QCOMPARE(rig.far.readExactly(3, 10000), QByteArray("\0\r\n", 3));
    QVERIFY(rig.far.writeAll("x"));
    QTRY_COMPARE(rx.bytes, QByteArray("x"));
    // Several line polls have passed: a pseudo-terminal raises no line events.
    QTest::qWait(3 * ModemLineWatch::LinePollInterval);
    // Every recorded event must be a receive.
    QCOMPARE(rx.codes.count() - rx.count(SerialPortControl::EventReceive), 0);
}

void tst_Serial::lineEvents_data()
{
    using L = ModemLineWatch::LineState;
    // counts: CTS, DSR, CD, ring changes so far; empty when the driver keeps none
    QTest::addColumn<int>("linesBefore");
    // The counts lists hold CTS, DSR, CD and ring counts in that order; an empty list builds a
    // state with counted false.
    QTest::addColumn<QList<int>>("countsBefore");
    QTest::addColumn<int>("linesAfter");
    QTest::addColumn<QList<int>>("countsAfter");
    QTest::addColumn<QList<int>>("events");

    const QList<int> none;
    const int cts = SerialPortControl::EventCtsChanged, dsr = SerialPortControl::EventDsrChanged,
              cd = SerialPortControl::EventCdChanged, ring = SerialPortControl::EventRing;

    QTest::newRow("nothing changed") << int(L::Cts | L::Cd) << none << int(L::Cts | L::Cd) << none << QList<int>{};
    QTest::newRow("CTS rose") << 0 << none << int(L::Cts) << none << QList<int>{cts};
    QTest::newRow("DSR fell") << int(L::Dsr | L::Cd) << none << int(L::Cd) << none << QList<int>{dsr};
    QTest::newRow("all three, in order") << int(L::Cd) << none << int(L::Cts | L::Dsr) << none
                                         << QList<int>{cts, dsr, cd};
    // The lines are equal on both looks but the CTS count rose by two: one event, however many
    // changes the count shows.
    QTest::newRow("CTS pulse between looks, counted")
        << 0 << QList<int>{4, 0, 0, 0} << 0 << QList<int>{6, 0, 0, 0} << QList<int>{cts};
    // Without counts, a pulse between two looks cannot be seen and gives no event.
    QTest::newRow("CD pulse between looks, not counted") << 0 << none << 0 << none << QList<int>{};
    // With counts on the after state only, counts are not compared; the DSR level change alone
    // gives the event.
    QTest::newRow("counters on one side only") << 0 << none << int(L::Dsr) << QList<int>{3, 3, 3, 3} << QList<int>{dsr};
    // Without counts, ring gives an event when it rises and none when it falls.
    QTest::newRow("ring rises, not counted") << 0 << none << int(L::Ring) << none << QList<int>{ring};
    QTest::newRow("ring falls, not counted") << int(L::Ring) << none << 0 << none << QList<int>{};
    // With counts, a ring level that rises without the count moving gives no event; the next row
    // gives one when the count goes up, even as the line falls.
    QTest::newRow("ring rises, counted: wait for the count")
        << 0 << QList<int>{0, 0, 0, 1} << int(L::Ring) << QList<int>{0, 0, 0, 1} << QList<int>{};
    QTest::newRow("ring counted once") << int(L::Ring) << QList<int>{0, 0, 0, 1} << 0 << QList<int>{0, 0, 0, 2}
                                       << QList<int>{ring};
    // Several events come in the order CTS, DSR, CD, ring, as the "all three" row also shows.
    QTest::newRow("CD and ring together") << 0 << none << int(L::Cd | L::Ring) << none << QList<int>{cd, ring};
}

void tst_Serial::lineEvents()
{
    QFETCH(int, linesBefore);
    QFETCH(QList<int>, countsBefore);
    QFETCH(int, linesAfter);
    QFETCH(QList<int>, countsAfter);
    QFETCH(QList<int>, events);

    // Builds a LineState from a line mask and an optional counts list, indexes 0 to 3 being CTS,
    // DSR, CD and ring.
    const auto state = [](int lines, const QList<int> &counts) {
        ModemLineWatch::LineState s;
        s.lines = lines;
        s.counted = !counts.isEmpty();
        if (s.counted) {
            s.ctsCount = counts[0];
            s.dsrCount = counts[1];
            s.cdCount = counts[2];
            s.ringCount = counts[3];
        }
        return s;
    };
    QCOMPARE(ModemLineWatch::lineEvents(state(linesBefore, countsBefore), state(linesAfter, countsAfter)), events);
}

void tst_Serial::openFailureReasons()
{
    QTemporaryDir dir;
    ComPortMap map;
    // COM5 names a path in the temporary directory that never exists.
    map.setEntries({{5, dir.filePath(QStringLiteral("ttyUSB9"))}});
    PortLink link;
    PortLinkControl control(link, &map);
    control.ModeSettings(QStringLiteral("9600,N,8,1"));

    // COM7 has neither an entry nor a default, so the error is NotMapped, names COM7 and points to
    // the [Ports] group where entries go.
    control.PortNumber(7);
    control.IsOpen(true);
    QVERIFY(!control.IsOpen());
    QCOMPARE(control.lastPortError().kind, PortError::Kind::NotMapped);
    QCOMPARE(control.lastPortError().device, QStringLiteral("COM7"));
    QVERIFY2(control.LastError().startsWith(QLatin1String("COM7: no device is assigned")),
             qPrintable(control.LastError()));
    QVERIFY(control.LastError().contains(QLatin1String("[Ports]")));

    control.PortNumber(5);
    control.IsOpen(true);
    QVERIFY(!control.IsOpen());
    // A mapped path that does not exist gives the path followed by the system's message.
    QCOMPARE(control.LastError(),
             dir.filePath(QStringLiteral("ttyUSB9")) + QStringLiteral(": No such file or directory"));

    // A terminal the user may not open; a plain file would be refused as no
    // serial device before its permissions are looked at.
    SocatPair pair;
    if (::geteuid() != 0 && SocatPair::available() && pair.start()) { // root may open anything
        const QString locked = pair.pathA();
        // Clears every permission on the pty's real node, since pathA may be a link; the open then
        // fails with the system's message, with more text after the semicolon.
        QVERIFY(QFile::setPermissions(QFileInfo(locked).canonicalFilePath(), {}));
        map.setEntries({{5, locked}});
        control.IsOpen(true);
        QVERIFY(!control.IsOpen());
        QVERIFY2(control.LastError().startsWith(locked + QStringLiteral(": Permission denied;")),
                 qPrintable(control.LastError()));
    }

    // A write to a closed port is dropped.
    control.WriteOutput("lost");
    // Nothing is left pending.
    QCOMPARE(control.OutputPending(), 0);
}

void tst_Serial::permissionDeniedNamesTheGroup()
{
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("ttyUSB0"));
    // permissionDeniedReason() is called directly on a plain file; no open is tried.
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The file is given to dialout when that group exists and chown works; otherwise it keeps the
    // creator's group, and the expected group becomes the effective gid's name.
    QString group = QStringLiteral("dialout");
    if (const struct group *g = ::getgrnam("dialout")) {
        if (::chown(QFile::encodeName(node).constData(), uid_t(-1), g->gr_gid) != 0)
            group = QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
    } else {
        group = QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
    }
    const QString reason = DeviceBackend::permissionDeniedReason(node).text();
    QVERIFY2(reason.startsWith(node + QStringLiteral(": Permission denied")), qPrintable(reason));
    QVERIFY2(reason.contains(QStringLiteral("group \"%1\"").arg(group)), qPrintable(reason));
}

// The port alone, as a monitor or the control above it uses it: what the far
// end sends is pushed in order as it comes, what is written reaches the far
// end, and when the device goes the bytes it delivered come out before the
// loss, which says what was lost.
void tst_Serial::portPushesWhatHappens()
{
    SocatPair pair;
    RawTty far;
    if (!SocatPair::available())
        QSKIP("socat is not installed");
    QVERIFY2(pair.start() && far.open(pair.pathB()), qPrintable(pair.errorString() + far.errorString()));

    SerialPort port;
    QByteArray got;
    int lostAfterBytes = -1;
    PortError lostWith;
    // received must never carry an empty array.
    connect(&port, &SerialPort::received, &port, [&](const QByteArray &bytes) {
        QVERIFY(!bytes.isEmpty());
        got += bytes;
    });
    // Records how many bytes had arrived when lost fired, and checks that the port is already
    // closed by then.
    connect(&port, &SerialPort::lost, &port, [&](const PortError &error) {
        lostAfterBytes = int(got.size());
        lostWith = error;
        QVERIFY(!port.isOpen());
    });
    const std::optional<PortSettings> settings = PortSettings::parse(QStringLiteral("115200,N,8,1;dtr=on;rts=on"));
    QVERIFY(settings);
    // SerialPort opens the path directly, with no map or link involved.
    const PortError opened = port.open(pair.pathA(), *settings);
    QVERIFY2(opened.isNull(), qPrintable(opened.text()));

    const QByteArray sent = randomBytes(100000, 11);
    QVERIFY(far.writeAll(sent));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 30000);
    QVERIFY(got == sent);

    port.write(QByteArrayLiteral("\x00\xff back"));
    QCOMPARE(far.readExactly(7, 10000), QByteArrayLiteral("\x00\xff back"));

    // Bytes still unread when the far end goes are delivered before the loss.
    got.clear();
    QVERIFY(far.writeAll(QByteArrayLiteral("last words")));
    // A short wait so "last words" is in end A before socat goes.
    QTest::qWait(50);
    pair.kill();
    QTRY_VERIFY_WITH_TIMEOUT(lostAfterBytes >= 0, 10000);
    QCOMPARE(got, QByteArrayLiteral("last words"));
    // lostAfterBytes equals the full count, so every byte of "last words" came before lost.
    QCOMPARE(lostAfterBytes, got.size());
    QCOMPARE(lostWith.kind, PortError::Kind::Disconnected);
    QCOMPARE(lostWith.device, pair.pathA());
    QCOMPARE(lostWith.reason, QStringLiteral("the device was disconnected"));
    port.write("late"); // dropped, not a crash
}

// Failures come as values in parts, and their text is the sentence the
// error box shows.
void tst_Serial::portErrorsAsValues()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
    SerialPort port;
    // Default PortSettings; a missing path gives NotFound with the system's message after the
    // path.
    PortError error = port.open(missing, PortSettings());
    QCOMPARE(error.kind, PortError::Kind::NotFound);
    QCOMPARE(error.device, missing);
    QCOMPARE(error.text(), missing + QStringLiteral(": No such file or directory"));
    QVERIFY(!port.isOpen());

    QFile plain(dir.filePath(QStringLiteral("notatty")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // An existing file that is not a terminal gives NotSerial.
    error = port.open(plain.fileName(), PortSettings());
    QCOMPARE(error.kind, PortError::Kind::NotSerial);
    QVERIFY2(error.reason.startsWith(QLatin1String("not a serial device")), qPrintable(error.reason));
}

// A handler that takes only part of what is announced, or none, leaves the
// rest waiting in order; what comes later queues behind it.
void tst_Serial::partlyReadInputKeepsItsOrder()
{
    ComPortMap map;
    map.setEntries({{2, ComPortMap::Loopback}});
    PortLink link;
    PortLinkControl control(link, &map);
    // While take is false, receive events come but nothing is read, so the input piles up.
    int events = 0;
    bool take = false;
    QByteArray got;
    connect(&control, &SerialPortControl::SerialEvent, &control, [&] {
        if (control.EventCode() != SerialPortControl::EventReceive)
            return;
        ++events;
        if (take)
            got += control.ReadInput(); // one chunk per event, whatever waits
    });
    control.PortNumber(2);
    control.IsOpen(true);
    QVERIFY2(control.IsOpen(), qPrintable(control.LastError()));
    // The plug echoes each write; InputCount() grows to 6, then 13, while nothing is read.
    control.WriteOutput("first ");
    QTRY_COMPARE(control.InputCount(), 6);
    control.WriteOutput("second ");
    QTRY_COMPARE(control.InputCount(), 13);
    take = true;
    // Once take is on, each receive event reads once; whatever remains must still come out
    // afterwards, in order.
    control.WriteOutput("third");
    QTRY_VERIFY(!got.isEmpty());
    // 18 is the lengths of "first ", "second " and "third": 6 + 7 + 5.
    QTRY_COMPARE(control.InputCount() + got.size(), 18);
    while (control.InputCount() > 0)
        got += control.ReadInput();
    QCOMPARE(got, QByteArrayLiteral("first second third"));
    QCOMPARE(control.ReadInput(), QByteArray());
    // At least one receive event for each of the three writes.
    QVERIFY(events >= 3);
}

// The real control over a device scripted as state: a refused open, the
// settings as the device gets them, data and line events in order (none
// after a handler closed the port), bytes left unread when the device goes
// coming before the loss, and the device opened again once back.
void tst_Serial::controlOverFakeDevice()
{
    FakeDevice device;
    ComPortMap map;
    map.setEntries({{3, QStringLiteral("/dev/ttyFAKE0")}, {4, QStringLiteral("/dev/ttyFAKE1")}});
    PortLink link;
    PortLinkControl control(link, &map);
    // Every path opens the one FakeDevice, for COM3 and COM4 alike.
    link.port().setBackendFactory([&](const QString &, QObject *parent) { return new FakeBackend(&device, parent); });
    Receiver rx(control);

    // setBroken makes opens fail with this error, which the control reports unchanged.
    PortError denied = PortError::make(PortError::Kind::PermissionDenied, QStringLiteral("/dev/ttyFAKE0"),
                                       QStringLiteral("Permission denied"));
    device.setBroken(denied);
    control.PortNumber(3);
    // Lower-case parity and FlowControl(2) come back as E and flow=rtscts in the device's
    // settings.
    control.ModeSettings(QStringLiteral("19200,e,7,2"));
    control.FlowControl(2);
    control.DtrEnabled(true);
    control.RtsEnabled(false);
    control.IsOpen(true);
    QVERIFY(!control.IsOpen());
    QVERIFY(control.lastPortError() == denied);
    QCOMPARE(control.LastError(), QStringLiteral("/dev/ttyFAKE0: Permission denied"));

    device.setBroken(PortError());
    control.IsOpen(true);
    QVERIFY2(control.IsOpen(), qPrintable(control.LastError()));
    QCOMPARE(device.settings().toString(), QStringLiteral("19200,E,7,2;flow=rtscts;dtr=on;rts=off"));
    QVERIFY(device.dtr());
    control.RtsEnabled(true); // the driver owns RTS under RTS/CTS
    QVERIFY(!device.rts());
    control.WriteOutput("ping");
    QCOMPARE(device.written(), QByteArrayLiteral("ping"));

    // deliver reaches the Receiver at once: rx is checked without waiting.
    device.deliver("pong");
    QCOMPARE(rx.bytes, QByteArrayLiteral("pong"));
    using Line = ModemLineWatch::LineState;
    // setLines takes the new line state and the events to raise, here CTS then DSR.
    device.setLines(Line::Cts | Line::Dsr, {SerialPortControl::EventCtsChanged, SerialPortControl::EventDsrChanged});
    QCOMPARE(rx.codes, (QList<int>{SerialPortControl::EventReceive, SerialPortControl::EventCtsChanged,
                                   SerialPortControl::EventDsrChanged}));
    QVERIFY(control.ClearToSend() && control.DataSetReady() && !control.CarrierDetect());

    // A handler that closes the port hears nothing more of that change.
    {
        // Connected after rx, so Qt calls rx first and it records the CD event; the closer then
        // closes the port and the CTS event of the same change is never raised.
        QMetaObject::Connection closer
            = connect(&control, &SerialPortControl::SerialEvent, &control, [&] { control.IsOpen(false); });
        rx.codes.clear();
        device.setLines(Line::Cd, {SerialPortControl::EventCdChanged, SerialPortControl::EventCtsChanged});
        disconnect(closer);
        QCOMPARE(rx.codes, QList<int>{SerialPortControl::EventCdChanged});
        QVERIFY(!control.IsOpen());
    }

    // Bytes left unread when the device goes are there after the loss.
    control.IsOpen(true);
    QVERIFY(control.IsOpen());
    rx.drain = false;
    rx.codes.clear();
    // With drain off the delivered bytes stay queued across the unplug.
    device.deliver("last");
    device.unplug();
    QTRY_VERIFY(!control.IsOpen());
    // Receive events come first and DeviceGone last.
    QCOMPARE(rx.codes, (QList<int>{SerialPortControl::EventReceive, SerialPortControl::EventReceive,
                                   SerialPortControl::EventDeviceGone}));
    QCOMPARE(control.lastPortError().kind, PortError::Kind::Disconnected);
    // The system's error follows the reason in parentheses.
    QCOMPARE(control.LastError(), QStringLiteral("/dev/ttyFAKE0: the device was disconnected (Input/output error)"));
    QCOMPARE(control.ReadInput(), QByteArrayLiteral("last"));

    // Opened while still gone, then once back; then another COM number
    // opens the device it names.
    control.IsOpen(true);
    // An open while the device is unplugged fails as NotFound.
    QCOMPARE(control.lastPortError().kind, PortError::Kind::NotFound);
    device.plug();
    control.IsOpen(true);
    QVERIFY(control.IsOpen());
    // A new PortNumber on an open control followed by IsOpen(true) moves it to COM4's device.
    control.PortNumber(4);
    control.IsOpen(true);
    QVERIFY(control.IsOpen());
    QCOMPARE(control.DeviceName(), QStringLiteral("/dev/ttyFAKE1"));
    // RTS as ticked, held for a handshake that leaves it to the program.
    QCOMPARE(device.settings().toString(), QStringLiteral("19200,E,7,2;flow=rtscts;dtr=on;rts=on"));
    QVERIFY(!device.rts());
}

void tst_Serial::loopbackEchoesInOrder()
{
    ComPortMap map;
    map.setEntries({{2, ComPortMap::Loopback}});
    PortLink link;
    PortLinkControl control(link, &map);
    Receiver rx(control);
    control.PortNumber(2);
    control.ModeSettings(QStringLiteral("9600,N,8,1"));
    control.IsOpen(true);
    QVERIFY2(control.IsOpen(), qPrintable(control.LastError()));

    // allByteValues() and the five-byte tail make 261 bytes, so allByteValues() here is 256.
    control.WriteOutput(allByteValues());
    control.WriteOutput(QByteArray("\0tail", 5));
    QCOMPARE(control.InputCount(), 0); // comes back later, never inside the write
    QTRY_COMPARE(rx.bytes.size(), 261);
    QCOMPARE(rx.bytes, allByteValues() + QByteArray("\0tail", 5));

    // An echoing receiver does not lock the program up: each echo comes back
    // on a later turn of the event loop.
    int rounds = 0;
    // Each receive writes one more byte until 50 rounds; Receiver, connected first, drains each
    // echo before this handler writes the next.
    QObject::connect(&control, &SerialPortControl::SerialEvent, &control, [&] {
        if (rounds < 50 && control.EventCode() == SerialPortControl::EventReceive) {
            ++rounds;
            control.WriteOutput("e");
        }
    });
    control.WriteOutput("e");
    QTRY_COMPARE(rounds, 50);

    // Closing leaves the control closed.
    control.IsOpen(false);
    QVERIFY(!control.IsOpen());
}

void tst_Serial::loopbackLineWiring_data()
{
    QTest::addColumn<bool>("dtr");
    QTest::addColumn<bool>("rts");

    QTest::newRow("DTR and RTS on") << true << true;
    QTest::newRow("DTR on, RTS off") << true << false;
    QTest::newRow("DTR off, RTS on") << false << true;
    QTest::newRow("both off") << false << false;
}

void tst_Serial::loopbackLineWiring()
{
    QFETCH(bool, dtr);
    QFETCH(bool, rts);

    ComPortMap map;
    map.setEntries({{9, ComPortMap::Loopback}});
    PortLink link;
    PortLinkControl control(link, &map);
    Receiver rx(control);
    control.PortNumber(9);
    control.ModeSettings(QStringLiteral("9600,N,8,1"));
    control.DtrEnabled(dtr);
    control.RtsEnabled(rts);
    control.IsOpen(true);
    QVERIFY(control.IsOpen());
    // The plug wires DTR to DSR and CD, and RTS to CTS; the levels are right as soon as the open
    // returns.
    QCOMPARE(control.DataSetReady(), dtr);
    QCOMPARE(control.CarrierDetect(), dtr);
    QCOMPARE(control.ClearToSend(), rts);
    // Lets anything queued by the open arrive before checking that no line events came.
    QCoreApplication::processEvents();
    QVERIFY2(rx.codes.isEmpty(), "opening announced line changes");

    control.DtrEnabled(!dtr);
    QCOMPARE(control.DataSetReady(), !dtr);
    QCOMPARE(control.CarrierDetect(), !dtr);
    QCOMPARE(control.ClearToSend(), rts);
    // Events arrive on a later turn of the loop, DSR before CD.
    QTRY_COMPARE(rx.codes.size(), 2);
    QCOMPARE(rx.codes, (QList<int>{SerialPortControl::EventDsrChanged, SerialPortControl::EventCdChanged}));

    rx.codes.clear();
    control.RtsEnabled(!rts);
    control.RtsEnabled(!rts); // no change, no event
    QCOMPARE(control.ClearToSend(), !rts);
    QTRY_COMPARE(rx.codes.size(), 1);
    QCOMPARE(rx.codes.first(), int(SerialPortControl::EventCtsChanged));
    // One more turn of the loop, to catch a late duplicate.
    QCoreApplication::processEvents();
    QCOMPARE(rx.codes.size(), 1);
}

void tst_Serial::loopbackQuietWhileClosed()
{
    ComPortMap map;
    map.setEntries({{3, ComPortMap::Loopback}});
    PortLink link;
    PortLinkControl control(link, &map);
    Receiver rx(control);
    control.PortNumber(3);
    control.ModeSettings(QStringLiteral("9600,N,8,1"));

    control.DtrEnabled(true);
    control.RtsEnabled(true);
    // While closed, writes are dropped and the input lines read false, yet the DTR setting is kept
    // for the next open.
    control.WriteOutput("dropped");
    QVERIFY(!control.CarrierDetect() && !control.ClearToSend() && !control.DataSetReady());
    QCOMPARE(control.DtrEnabled(), true);

    control.IsOpen(true);
    QVERIFY(control.CarrierDetect() && control.ClearToSend() && control.DataSetReady());
    control.DtrEnabled(false);
    control.WriteOutput("in flight");
    control.IsOpen(false); // closes before the plug answers
    // A short wait lets any queued echo or line change surface; none may.
    QTest::qWait(20);
    QVERIFY2(rx.codes.isEmpty(), "a closed port raised events");
    QCOMPARE(control.InputCount(), 0);
    QVERIFY(!control.CarrierDetect() && !control.ClearToSend() && !control.DataSetReady());
    // DTR set while open stays as set after the close.
    QCOMPARE(control.DtrEnabled(), false);
}

void tst_Serial::comDefaultsAndEntries()
{
    ComPortMap map;
    // COM1 to COM4 default to /dev/ttyS0 to /dev/ttyS3; COM5 to COM32 have no default, and 0 and
    // 33 lie outside the range.
    QCOMPARE(map.device(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.device(4), QStringLiteral("/dev/ttyS3"));
    QCOMPARE(map.device(5), QString());
    QCOMPARE(map.device(32), QString());
    QCOMPARE(map.device(0), QString());
    QCOMPARE(map.device(33), QString());

    // Values are trimmed, and blank values and numbers outside 1 to 32 are dropped, so entries()
    // keeps only 2 and 7 while COM1 keeps its default.
    map.setEntries({{2, QStringLiteral("loopback")},
                    {7, QStringLiteral(" /dev/ttyUSB3 ")},
                    {0, QStringLiteral("/dev/x")},
                    {33, QStringLiteral("/dev/y")},
                    {8, QStringLiteral("  ")}});
    QCOMPARE(map.device(2), QStringLiteral("loopback"));
    QCOMPARE(map.device(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.device(7), QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(map.device(8), QString());
    QCOMPARE(map.entries().keys(), (QList<int>{2, 7}));
}

void tst_Serial::comAssignment_data()
{
    // Devices are files in a temporary directory; "by-id/x" is a link there.
    QTest::addColumn<QStringList>("entries");  // "n=device"
    QTest::addColumn<QStringList>("present");  // "device" or "device|by-id/link"
    QTest::addColumn<QStringList>("expected"); // the entries afterwards
    QTest::addColumn<bool>("added");

    // New devices take the lowest free number from 5 up; a by-id link, when present, is stored in
    // place of the node.
    QTest::newRow("first device gets COM5")
        << QStringList{} << QStringList{"ttyUSB0"} << QStringList{"5=ttyUSB0"} << true;
    QTest::newRow("by-id name preferred")
        << QStringList{} << QStringList{"ttyUSB0|by-id/usb-FTDI_A1"} << QStringList{"5=by-id/usb-FTDI_A1"} << true;
    QTest::newRow("used numbers skipped") << QStringList{"5=loopback", "6=ttyUSB7"} << QStringList{"ttyACM0", "ttyUSB1"}
                                          << QStringList{"5=loopback", "6=ttyUSB7", "7=ttyACM0", "8=ttyUSB1"} << true;
    QTest::newRow("gap filled from the bottom") << QStringList{"6=ttyUSB7"} << QStringList{"ttyACM0", "ttyUSB1"}
                                                << QStringList{"5=ttyACM0", "6=ttyUSB7", "7=ttyUSB1"} << true;
    QTest::newRow("device mapped by its by-id link is not added again")
        << QStringList{"9=by-id/usb-FTDI_A1"} << QStringList{"ttyUSB0|by-id/usb-FTDI_A1"}
        << QStringList{"9=by-id/usb-FTDI_A1"} << false;
    QTest::newRow("device mapped by its node is not added again")
        << QStringList{"12=ttyUSB0"} << QStringList{"ttyUSB0|by-id/usb-FTDI_A1"} << QStringList{"12=ttyUSB0"} << false;
    // ttyS nodes are never assigned: they are left to the built-in ports.
    QTest::newRow("built-in ports never assigned")
        << QStringList{} << QStringList{"ttyS0", "ttyS4", "ttyUSB0"} << QStringList{"5=ttyUSB0"} << true;
    QTest::newRow("low numbers left to the built-in ports")
        << QStringList{"1=loopback"} << QStringList{"ttyUSB0"} << QStringList{"1=loopback", "5=ttyUSB0"} << true;
    // With nothing present nothing changes and the call reports false.
    QTest::newRow("nothing present") << QStringList{"5=ttyUSB0"} << QStringList{} << QStringList{"5=ttyUSB0"} << false;
}

void tst_Serial::comAssignment()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, present);
    QFETCH(QStringList, expected);
    QFETCH(bool, added);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
    // "loopback" is kept as it is; every other name becomes a path in the temporary directory.
    const auto abs = [&](const QString &name) { return name == QLatin1String("loopback") ? name : dir.filePath(name); };
    const auto toMap = [&](const QStringList &list) {
        QMap<int, QString> m;
        for (const QString &e : list)
            m.insert(e.section(u'=', 0, 0).toInt(), abs(e.section(u'=', 1)));
        return m;
    };

    QList<ComPortMap::PresentDevice> devices;
    for (const QString &p : present) {
        ComPortMap::PresentDevice d;
        d.path = abs(p.section(u'|', 0, 0));
        // Each device is an empty file, and its by-id name a real symlink to it, so the map can
        // match an entry by either.
        QFile node(d.path);
        QVERIFY(node.open(QIODevice::WriteOnly));
        if (p.contains(u'|')) {
            d.stablePath = abs(p.section(u'|', 1));
            QVERIFY(QFile::link(d.path, d.stablePath));
        }
        devices.append(d);
    }

    ComPortMap map;
    map.setEntries(toMap(entries));
    // The result tells whether any entry was added.
    QCOMPARE(map.assignPresentDevices(devices), added);
    QCOMPARE(map.entries(), toMap(expected));
    // Assigning again adds nothing: every present device has its number.
    QVERIFY(!map.assignPresentDevices(devices));
}

void tst_Serial::comStableLinks()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("by-id"));
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(dir.filePath("ttyUSB0"), dir.filePath("by-id/usb-FTDI_A-if00-port0")));
    QVERIFY(QFile::link(dir.filePath("ttyUSB1"), dir.filePath("by-id/usb-Prolific_B-if01-port0")));
    // Two links lead to ttyUSB1; the expected result keeps the if00 one.
    QVERIFY(QFile::link(dir.filePath("ttyUSB1"), dir.filePath("by-id/usb-Prolific_B-if00-port0")));
    // A dangling link and a plain file are both left out.
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("by-id/usb-dangling")));
    QFile plain(dir.filePath("by-id/not-a-link"));
    QVERIFY(plain.open(QIODevice::WriteOnly));

    const QMap<QString, QString> links = ComPortMap::stableLinks(dir.filePath("by-id"));
    // Keys are canonical node paths, values the link paths as found in the directory.
    const QString canon = QFileInfo(dir.path()).canonicalFilePath();
    QCOMPARE(links.size(), 2);
    QCOMPARE(links.value(canon + "/ttyUSB0"), dir.filePath("by-id/usb-FTDI_A-if00-port0"));
    QCOMPARE(links.value(canon + "/ttyUSB1"), dir.filePath("by-id/usb-Prolific_B-if00-port0"));
    // A directory that does not exist gives an empty map.
    QVERIFY(ComPortMap::stableLinks(dir.filePath("missing")).isEmpty());
}

void tst_Serial::comSettingsRoundTrip()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    const QMap<int, QString> entries{
        {1, QStringLiteral("loopback")},
        {5, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")},
        {32, QStringLiteral("/dev/ttyACM0")}};
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Ports/COM9"), QStringLiteral("/dev/stale")); // removed by the save
        settings.setValue(QStringLiteral("Settings/CommPort"), QStringLiteral("5"));   // other groups kept
        ComPortMap map;
        map.setEntries(entries);
        map.writeSettings(settings);
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        // Numbers outside 1 to 32 and keys not of the COMn form are ignored on read.
        settings.setValue(QStringLiteral("Ports/COM0"), QStringLiteral("/dev/ignored"));
        settings.setValue(QStringLiteral("Ports/COM33"), QStringLiteral("/dev/ignored"));
        settings.setValue(QStringLiteral("Ports/Other"), QStringLiteral("/dev/ignored"));
        ComPortMap map;
        map.readSettings(settings);
        QCOMPARE(map.entries(), entries);
        QCOMPARE(settings.value(QStringLiteral("Settings/CommPort")).toString(), QStringLiteral("5"));
    }
    QFile ini(file);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The [Ports] group holds COMn=path lines.
    QVERIFY2(text.contains("[Ports]") && text.contains("COM5=/dev/serial/by-id/usb-FTDI"), text.constData());
}

void tst_Serial::comDescribe()
{
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("ttyUSB0"));
    QFile f(node);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QString link = dir.filePath(QStringLiteral("usb-FTDI_A1"));
    QVERIFY(QFile::link(node, link));

    ComPortMap map;
    map.setEntries({{2, QStringLiteral("loopback")}, {6, node}, {7, link}, {8, dir.filePath("ttyACM9")}});
    // The present device's description shows in parentheses for both its node entry and its link
    // entry.
    map.assignPresentDevices({{node, link, QStringLiteral("FTDI FT232R USB UART")}});
    QCOMPARE(map.describe(2), QStringLiteral("loopback plug"));
    QCOMPARE(map.describe(20), QStringLiteral("no device"));
    QCOMPARE(map.describe(6), node + QStringLiteral(" (FTDI FT232R USB UART)"));
    QVERIFY2(map.describe(7).startsWith(link) && map.describe(7).endsWith(QStringLiteral("(FTDI FT232R USB UART)")),
             qPrintable(map.describe(7)));
    // A mapped path that is not among the present devices is marked as not connected.
    QCOMPARE(map.describe(8), dir.filePath("ttyACM9") + QStringLiteral(" (not connected)"));
    QVERIFY(map.describe(1).startsWith(QStringLiteral("/dev/ttyS0")));
}

// QTEST_GUILESS_MAIN: no widgets are used, so no GUI application is created.
QTEST_GUILESS_MAIN(tst_Serial)
#include "tst_serial.moc"
