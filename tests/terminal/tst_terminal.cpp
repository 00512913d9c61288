// The terminal window over a port link whose every COM number opens one
// FakeDevice: start-up and shutdown with good and bad stored settings, port
// selection, receiving, sending, the line check boxes, the lights and the
// layout, asserted on what the device, the link and the window show.

#include "binarytextbox.h"
#include "bytelineedit.h"
#include "comportmap.h"
#include "fakedevicestate.h"
#include "lightwidget.h"
#include "mainform.h"
#include "modestring.h"
#include "portcombobox.h"
#include "portlink.h"
#include "portsetup.h"
#include "portstatelabel.h"
#include "serialportcontrol.h"
#include "sessionrecord.h"
#include "settingsstore.h"
#include "terminalfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>

namespace {

using Terminal = FakeTerminal;
using Flow = PortSettings::Flow;
// Shorthand for the two fill colours the lights take; a raised line shows red and a dropped one
// green, so CTS alone raised reads {G, R, G}.
constexpr int R = LightWidget::Red, G = LightWidget::Green;

// The check box's value as the settings store it: 0, 1, or 2 for grayed.
int value(const QCheckBox *box)
{
    // Example: a grayed box reads 2, which matches a stored "DTREnable=2".
    return box->checkState() == Qt::Checked ? 1 : box->checkState() == Qt::PartiallyChecked ? 2 : 0;
}

// CD, CTS, DSR as the lights show them.
QList<int> lights(const MainForm &form)
{
    // Index 0 is the light beside the Carrier Detect label, 1 the one beside CTS and 2 the one
    // beside DSR, so the list reads CD, CTS, DSR.
    return {form.Shape1[0]->FillColor(), form.Shape1[1]->FillColor(), form.Shape1[2]->FillColor()};
}

// What the fixture's device ran with at each of its opens, in order.
class Opens
{
public:
    explicit Opens(TerminalFixture &t)
    {
        // The context object ties the connection to this Opens, so the lambda stops firing once it
        // is destroyed; each entry is read at the moment opened is emitted, before anything later
        // can change the device.
        QObject::connect(&t.link, &PortLink::opened, &m_context, [this, &t] { list << runningSettings(t.device); });
    }
    QStringList list;

private:
    QObject m_context;
};

} // namespace

class TestTerminal : public QObject
{
    Q_OBJECT

private slots:
    // ModeString and HandshakeMode are globals that the window reads and writes, so each test
    // starts from the same defaults whatever the last one left.
    void init()
    {
        ModeString = QStringLiteral("9600,N,8,1");
        HandshakeMode = 0;
    }

    void storedNumbers_data();
    void storedNumbers();
    void firstRun();
    void opensWithWindowSettings_data();
    void opensWithWindowSettings();
    void startupWithNothingSelected();
    void startupWithUnavailablePort();
    void badStoredSettings_data();
    void badStoredSettings();
    void unwritableStore();
    void shutdownSavesFiveKeys_data();
    void shutdownSavesFiveKeys();
    void modeStringKeepsItsText_data();
    void modeStringKeepsItsText();
    void userChoiceRunsHandlerOnce();
    void failedOpenReportsOnceThenGreen();
    void receiveAppendsExactBytes();
    void receiveMovesCaretToEnd();
    void receiveDuringModalBox();
    void lightsFollowTheLines();
    void sendWritesStoreUnchanged();
    void clearInput();
    void checkBoxesDriveLines();
    void boxesFollowTheLink_data();
    void boxesFollowTheLink();
    void inPlaceModeKeepsHandshakeThree();
    void layoutMatchesForm_data();
    void layoutMatchesForm();
    void tabOrderAndMenus();
    void focusStartsOnInputPane();
    void portStateLineTellsTheTruth();
    void statusLineKeepsMessagesApart();
    void resizeWidensPanes();
};

void TestTerminal::storedNumbers_data()
{
    // Each row reads text through ReadStoredNumber with the range minimum..maximum and fallback 0.
    // Halves round to even, blanks anywhere are dropped, letters after digits are ignored, and
    // anything out of range or not representable gives the fallback.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << "12" << -1 << 32 << 12;
    QTest::newRow("letters read as 0") << "abc" << -1 << 32 << 0;
    QTest::newRow("empty reads as 0") << "" << -1 << 32 << 0;
    QTest::newRow("2.5 to even 2") << "2.5" << -1 << 32 << 2;
    QTest::newRow("3.5 to even 4") << "3.5" << -1 << 32 << 4;
    QTest::newRow("-0.5 to even 0") << "-0.5" << -1 << 32 << 0;
    QTest::newRow("seven then letters") << "7abc" << 0 << 10 << 7;
    QTest::newRow("blanks anywhere") << " \t1\n 2 " << -1 << 32 << 12;
    QTest::newRow("negative") << "-1" << -1 << 32 << -1;
    // 99 lies above 32, so the fallback 0 comes back rather than a clamped 32.
    QTest::newRow("out of range gives fallback") << "99" << -1 << 32 << 0;
    QTest::newRow("below range gives fallback") << "-5" << -1 << 32 << 0;
    QTest::newRow("forty digits") << QString(40, u'9') << INT_MIN << INT_MAX << 0;
    QTest::newRow("overflowing exponent") << "1e400" << INT_MIN << INT_MAX << 0;
    QTest::newRow("32-bit limit kept") << "2147483647" << INT_MIN << INT_MAX << INT_MAX;
    QTest::newRow("exponent") << "1.2e1" << -1 << 32 << 12;
}

void TestTerminal::storedNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, expected);
    QCOMPARE(ReadStoredNumber(text, minimum, maximum, 0), expected);
}

void TestTerminal::firstRun()
{
    // With no ini on a fake port, the file holds only the COM map, so every value is a default.
    Terminal t;
    t.form->Form_Load();
    QCOMPARE(ModeString, QStringLiteral("9600,N,8,1"));
    QCOMPARE(HandshakeMode, 0);
    QCOMPARE(t.form->chkDTR->checkState(), Qt::Checked);
    QCOMPARE(t.form->chkRTS->checkState(), Qt::Checked);
    QCOMPARE(t.form->Combo2->currentIndex(), 0);
    // "None" is selected: no port is opened.
    QVERIFY(!t.device.isOpen());
    QCOMPARE(t.form->portState->text(), QStringLiteral("No port open"));
    // The panes stay attached to their byte stores while the window lives, and closing the window
    // detaches them.
    QVERIFY(BinaryTextBox::IsAttached(t.form->Text1->hWnd()));
    QVERIFY(BinaryTextBox::IsAttached(t.form->Text2->hWnd()));
    t.form->close();
    QVERIFY(!BinaryTextBox::IsAttached(t.form->Text1->hWnd()));
}

// Whatever opens the port (start-up, a choice in the list, the same entry
// chosen again) opens it once per choice with everything the window holds
// already in force: the device never runs a moment with the old mode,
// handshake or lines.
void TestTerminal::opensWithWindowSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("again"); // the handshake when the user picks the entry again; INT_MIN: no second pick
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("opens");
    QTest::addColumn<Qt::CheckState>("dtrBox");
    QTest::addColumn<Qt::CheckState>("rtsBox");

    const QString mode = QStringLiteral("9600,N,8,1");
    const QString plain = QStringLiteral("9600,N,8,1;flow=none;dtr=on;rts=on");
    const QString xonXoff = QStringLiteral("9600,N,8,1;flow=xonxoff;dtr=on;rts=on");
    const QString rtsCts = QStringLiteral("9600,N,8,1;flow=rtscts;dtr=on;rts=on");
    // Handshake=1 opens with flow=xonxoff and DTREnable=0 with dtr=off, and the port is opened
    // only once, after all of these are applied.
    QTest::newRow("stored settings, port opened last")
        << QByteArray("COMModeString=\"19200,E,7,2\"\nDTREnable=0\nRTSEnable=1\nHandshake=1\nCommPort=5\n") << INT_MIN
        << 5 << QStringList{"19200,E,7,2;flow=xonxoff;dtr=off;rts=on"} << Qt::Unchecked << Qt::Checked;
    QTest::newRow("handshake 0") << QByteArray("Handshake=0\nCommPort=4\n") << INT_MIN << 4 << QStringList{plain}
                                 << Qt::Checked << Qt::Checked;
    QTest::newRow("handshake 2") << QByteArray("Handshake=2\nCommPort=4\n") << INT_MIN << 4 << QStringList{rtsCts}
                                 << Qt::Checked << Qt::Checked;
    // The box's RTS is written after the handshake's, and wins.
    QTest::newRow("handshake 3: none, RTS as the box")
        << QByteArray("Handshake=3\nCommPort=4\n") << INT_MIN << 4 << QStringList{plain} << Qt::Checked << Qt::Checked;
    QTest::newRow("handshake 3, RTS box off")
        << QByteArray("Handshake=3\nRTSEnable=0\nCommPort=4\n") << INT_MIN << 4
        << QStringList{"9600,N,8,1;flow=none;dtr=on;rts=off"} << Qt::Checked << Qt::Unchecked;
    // A grayed value drives the line off and is shown as an unticked box.
    QTest::newRow("grayed DTR box: opened off, box unticked")
        << QByteArray("DTREnable=2\nCommPort=2\n") << INT_MIN << 2 << QStringList{"9600,N,8,1;flow=none;dtr=off;rts=on"}
        << Qt::Unchecked << Qt::Checked;
    // again=0 picks the open entry a second time, which reopens the port with the same settings.
    QTest::newRow("entry chosen again: reopened")
        << QByteArray("CommPort=3\n") << 0 << 3 << QStringList{plain, plain} << Qt::Checked << Qt::Checked;
    // Handshake 7 or -1 at the second pick does not replace the flow the port opened with, so both
    // opens match.
    QTest::newRow("handshake 7 keeps the port's") << QByteArray("Handshake=1\nCommPort=3\n") << 7 << 3
                                                  << QStringList{xonXoff, xonXoff} << Qt::Checked << Qt::Checked;
    QTest::newRow("handshake -1 keeps the port's") << QByteArray("Handshake=2\nCommPort=3\n") << -1 << 3
                                                   << QStringList{rtsCts, rtsCts} << Qt::Checked << Qt::Checked;
}

void TestTerminal::opensWithWindowSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, again);
    QFETCH(int, port);
    QFETCH(QStringList, opens);
    QFETCH(Qt::CheckState, dtrBox);
    QFETCH(Qt::CheckState, rtsBox);

    // The row's keys go under [Settings], and the fixture adds the COM map.
    Terminal t("[Settings]\n" + ini);
    Opens seen(t);
    // CTS alone is raised before start-up, so every row ends with the lights G, R, G, read at
    // open.
    t.setLines(false, true, false);
    t.form->Form_Load();
    if (again != INT_MIN) {
        QCoreApplication::processEvents(); // start-up's selection is over; the next choice is the user's
        HandshakeMode = again;
        // Emitting activated stands for the user picking the entry, which the window takes as a
        // request to open again.
        emit t.form->Combo2->activated(port);
    }
    // Each open, in order, ran with the listed settings, and the device still runs with the last.
    QCOMPARE(seen.list, opens);
    QCOMPARE(runningSettings(t.device), opens.last());
    QCOMPARE(t.link.device(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(t.form->Combo2->currentIndex(), port);
    QCOMPARE(t.form->chkDTR->checkState(), dtrBox);
    QCOMPARE(t.form->chkRTS->checkState(), rtsBox);
    QCOMPARE(lights(*t.form), (QList<int>{G, R, G}));
}

void TestTerminal::startupWithNothingSelected()
{
    // -1 selects nothing at all, which is not the same as index 0 ("None").
    Terminal t("[Settings]\nCommPort=-1\n");
    t.form->Form_Load();
    QCOMPARE(t.form->Combo2->currentIndex(), -1);
    QVERIFY(!t.device.isOpen());
    QCOMPARE(lights(*t.form), (QList<int>{G, G, G}));
    t.form->close();
    // The stored -1 is saved back as it was, not replaced by a default.
    QCOMPARE(t.saved(QStringLiteral("CommPort")), QStringLiteral("-1"));
}

void TestTerminal::startupWithUnavailablePort()
{
    Terminal t("[Settings]\nCommPort=3\n");
    // NotFound makes every open of the device fail with this error.
    const PortError missing = PortError::make(PortError::Kind::NotFound, QStringLiteral("COM3"),
                                              QStringLiteral("No such file or directory"));
    t.device.setBroken(missing);
    t.setLines(true, false, false);
    // The callback runs while the box is up and asserts that the window is not yet visible then.
    MessageBoxLog closer([&] { QVERIFY(!t.form->isVisible()); });
    t.form->Form_Load();
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("The selected serial port is not available."));
    QCOMPARE(closer.boxes[0].title, QStringLiteral("Portlark Error"));
    QCOMPARE(closer.boxes[0].detail, missing.text());
    QCOMPARE(closer.boxes[0].icon, QMessageBox::NoIcon);
    QCOMPARE(closer.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The selection stays on the port that failed, and that is what shutdown saves.
    QCOMPARE(t.form->Combo2->currentIndex(), 3);
    QVERIFY(!t.device.isOpen());
    QCOMPARE(lights(*t.form), (QList<int>{G, G, G}));
    t.form->close();
    QCOMPARE(t.saved(QStringLiteral("CommPort")), QStringLiteral("3"));
}

void TestTerminal::badStoredSettings_data()
{
    // Each row gives the DTR box value, selected index, handshake and mode string that start-up
    // should settle on; for example "DTREnable=7" lies outside 0..2 and falls back to 1, "yes"
    // reads as 0, and "Handshake=7" is kept as stored.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("handshake");
    QTest::addColumn<QString>("mode");
    QTest::newRow("check-box value 7") << QByteArray("[Settings]\nDTREnable=7\n") << 1 << 0 << 0 << "9600,N,8,1";
    QTest::newRow("grayed check box") << QByteArray("[Settings]\nDTREnable=2\n") << 2 << 0 << 0 << "9600,N,8,1";
    QTest::newRow("port 99") << QByteArray("[Settings]\nCommPort=99\n") << 1 << 0 << 0 << "9600,N,8,1";
    QTest::newRow("port -5") << QByteArray("[Settings]\nCommPort=-5\n") << 1 << 0 << 0 << "9600,N,8,1";
    QTest::newRow("forty digits") << QByteArray("[Settings]\nHandshake=" + QByteArray(40, '9')
                                                + "\nCommPort=" + QByteArray(40, '9') + "\n")
                                  << 1 << 0 << 0 << "9600,N,8,1";
    QTest::newRow("letters") << QByteArray("[Settings]\nDTREnable=yes\nHandshake=hardware\nCommPort=COM3\n") << 0 << 0
                             << 0 << "9600,N,8,1";
    QTest::newRow("unquoted mode string")
        << QByteArray("[Settings]\nCOMModeString=19200,E,7,2\n") << 1 << 0 << 0 << "19200,E,7,2";
    // The explicit length keeps the embedded NUL bytes, where a plain C string would be cut at the
    // first one.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe[\x01\x02]\n=\n\x80\x81=\x00\n", 16) << 1 << 0 << 0
                                 << "9600,N,8,1";
    QTest::newRow("not ini") << QByteArray("<xml><Settings CommPort=\"3\"/></xml>\n[[[\n=====\n") << 1 << 0 << 0
                             << "9600,N,8,1";
    QTest::newRow("handshake 7 kept") << QByteArray("[Settings]\nHandshake=7\n") << 1 << 0 << 7 << "9600,N,8,1";
}

void TestTerminal::badStoredSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, dtr);
    QFETCH(int, port);
    QFETCH(int, handshake);
    QFETCH(QString, mode);
    // Another program's section and a key of ours that this version does not
    // use must both survive the rewrite at shutdown.
    Terminal t(ini + "\n[Other]\nkeep=me\n[Settings]\nFuture=42\n[Ports]\nCOM9=loopback\nNote=mine\n");
    t.form->Form_Load();
    QCOMPARE(value(t.form->chkDTR), dtr);
    QCOMPARE(t.form->Combo2->currentIndex(), port);
    QCOMPARE(HandshakeMode, handshake);
    QCOMPARE(ModeString, mode);
    t.form->close();
    // A fresh QSettings reads the file after close, so these are the values the shutdown rewrite
    // left on disk.
    QSettings s(t.path(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Other/keep")).toString(), QStringLiteral("me"));
    QCOMPARE(s.value(QStringLiteral("Settings/Future")).toString(), QStringLiteral("42"));
    QCOMPARE(s.value(QStringLiteral("Ports/COM9")).toString(), QStringLiteral("loopback"));
    QCOMPARE(s.value(QStringLiteral("Ports/Note")).toString(), QStringLiteral("mine"));
    // The settled port and DTR value are what shutdown writes, not the bad stored text.
    QCOMPARE(s.value(QStringLiteral("Settings/CommPort")).toString(), QString::number(port));
    QCOMPARE(s.value(QStringLiteral("Settings/DTREnable")).toString(), QString::number(dtr));
}

void TestTerminal::unwritableStore()
{
    // The settings path is a directory: nothing can be read or written there,
    // yet the program starts with the defaults and closes cleanly.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("NerovaPortlark.ini"));
    QVERIFY(QDir().mkpath(path));
    SettingsStore store(path);
    ComPortMap ports;
    PortLink link;
    MainForm form(&link, &store, &ports);
    form.Form_Load();
    QCOMPARE(form.Combo2->currentIndex(), 0);
    QVERIFY(form.close());
    // Flush reports failure because nothing can be written where a directory stands, and the
    // directory itself survives.
    QVERIFY(!store.Flush());
    QVERIFY(QFileInfo(path).isDir());
}

void TestTerminal::shutdownSavesFiveKeys_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("close box") << false;
    QTest::newRow("File > Exit") << true;
}

void TestTerminal::shutdownSavesFiveKeys()
{
    QFETCH(bool, byMenu);
    Terminal t;
    t.form->Form_Load();
    t.form->show();
    // These change after start-up, so shutdown must save the window's current values and not the
    // ones it read.
    ModeString = QStringLiteral("115200,E,7,1.5");
    HandshakeMode = 2;
    t.form->chkRTS->setCheckState(Qt::Unchecked);
    t.form->Combo2->setCurrentIndex(12);
    if (byMenu)
        t.form->mnuExit->trigger();
    else
        t.form->close();
    QVERIFY(!t.form->isVisible());
    QCOMPARE(t.saved(QStringLiteral("COMModeString")), QStringLiteral("115200,E,7,1.5"));
    QCOMPARE(t.saved(QStringLiteral("CommPort")), QStringLiteral("12"));
    QCOMPARE(t.saved(QStringLiteral("Handshake")), QStringLiteral("2"));
    // DTR was left at its default and is saved as 1.
    QCOMPARE(t.saved(QStringLiteral("DTREnable")), QStringLiteral("1"));
    QCOMPARE(t.saved(QStringLiteral("RTSEnable")), QStringLiteral("0"));

    // What was saved is what the next start reads.
    ModeString.clear();
    HandshakeMode = 0;
    t.restart();
    t.form->Form_Load();
    QCOMPARE(ModeString, QStringLiteral("115200,E,7,1.5"));
    QCOMPARE(HandshakeMode, 2);
    QCOMPARE(t.form->Combo2->currentIndex(), 12);
    QCOMPARE(t.form->chkRTS->checkState(), Qt::Unchecked);
}

void TestTerminal::modeStringKeepsItsText_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    // Each expected text is what the window reads. Blanks inside the value are kept, surrounding
    // quotes go, blanks around the equals sign and a trailing CR are dropped, and a partly quoted
    // value comes back joined without the blank after the first comma.
    QTest::newRow("blanks, unquoted") << QByteArray("COMModeString=19200 , even , 7 , 1.5") << "19200 , even , 7 , 1.5";
    QTest::newRow("blanks, quoted") << QByteArray("COMModeString=\"19200 , even , 7 , 1.5\"")
                                    << "19200 , even , 7 , 1.5";
    QTest::newRow("blanks around the sign, CR LF") << QByteArray("COMModeString = 9600,n, 8,1\r") << "9600,n, 8,1";
    QTest::newRow("partly quoted: joined as read") << QByteArray("COMModeString=\"9600\", N,8,1") << "9600,N,8,1";
}

void TestTerminal::modeStringKeepsItsText()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    // A key of the same name in another group must be neither read nor changed; CommPort=0 keeps
    // the port closed.
    Terminal t("[Other]\nCOMModeString=elsewhere\n[Settings]\n" + line + "\nCommPort=0\n");
    {
        // Saving some other key rewrites the whole file; the text must survive that.
        SettingsStore other(t.path());
        other.SaveSetting(QStringLiteral("Other"), QStringLiteral("Future"), QStringLiteral("1"));
        QVERIFY(other.Flush());
    }
    t.form->Form_Load();
    QCOMPARE(ModeString, text);
    QVERIFY(t.form->close());
    ModeString.clear();
    // The text must also survive the window's own save at shutdown and a fresh start.
    t.restart();
    t.form->Form_Load();
    QCOMPARE(ModeString, text);
    QCOMPARE(SettingsStore(t.path()).GetSetting(QStringLiteral("Other"), QStringLiteral("COMModeString"), {}),
             QStringLiteral("elsewhere"));
}

// A user's choice opens the port once (each open pulses DTR, which resets
// many boards), and picking the selected entry again opens it once more.
void TestTerminal::userChoiceRunsHandlerOnce()
{
    Terminal t;
    t.form->Form_Load();
    t.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    // Counting starts after start-up, so only the user's choices are counted.
    QSignalSpy opened(&t.link, &PortLink::opened);
    t.form->Combo2->setFocus();
    QTest::keyClick(t.form->Combo2, Qt::Key_Down); // "None" -> "COM1"
    QCOMPARE(t.form->Combo2->currentIndex(), 1);
    // The key press both changes the index and activates the entry; a single open shows the
    // handler ran once for it.
    QCOMPARE(opened.count(), 1);
    QVERIFY(t.device.isOpen());
    // The short wait lets the first choice finish, so the next activation counts as a choice of
    // its own.
    QTest::qWait(20);
    emit t.form->Combo2->activated(1);
    QCOMPARE(opened.count(), 2);
}

void TestTerminal::failedOpenReportsOnceThenGreen()
{
    Terminal t;
    t.form->Form_Load();
    t.device.setBroken(PortError::make(PortError::Kind::NotFound, QStringLiteral("COM6"),
                                       QStringLiteral("No such file or directory")));
    int lightsAtBox = 0;
    MessageBoxLog closer([&] { lightsAtBox = t.form->Shape1[0]->FillColor(); });
    // Set red by hand so the callback can tell whether the lights were reset before the box
    // appeared.
    t.form->Shape1[0]->setFillColor(LightWidget::Red);
    // The device is broken, so opening COM6 fails and raises the error box.
    t.form->Combo2->setCurrentIndex(6);
    QCOMPARE(closer.boxes.size(), 1);
    // The box stands over the window as it was; the lights go out after it.
    QCOMPARE(lightsAtBox, LightWidget::Red);
    QCOMPARE(lights(*t.form), (QList<int>{G, G, G}));
    QVERIFY(!t.device.isOpen());
    QCOMPARE(t.form->Combo2->currentIndex(), 6);
    // The boxes keep the lines for the next open.
    QCOMPARE(t.form->chkDTR->checkState(), Qt::Checked);
    QCOMPARE(t.form->chkRTS->checkState(), Qt::Checked);
}

void TestTerminal::receiveAppendsExactBytes()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    QSignalSpy events(t.control(), &SerialPortControl::SerialEvent);
    // Four bytes, including a NUL, a CR and an LF, delivered in one read.
    t.deliver(QByteArray("\x00\x41\x0d\x0a", 4));
    // One event takes everything that waits.
    QCOMPARE(events.size(), 1);
    // The control's input count is 0 after the event, so nothing was left waiting.
    QCOMPARE(t.control()->InputCount(), 0);
    QCOMPARE(t.input(), QByteArray("\x00\x41\x0d\x0a", 4));
    // The text shows the NUL as a blank, while the store holds the exact bytes.
    QCOMPARE(t.form->Text1->Text(), QByteArray(" A\r\n"));
    // The byte count is retried because it updates later from the event loop; it reads 4 here,
    // then 4 + 256 = 260 after every byte value has arrived.
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("4"));

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    t.deliver(all);
    QCOMPARE(t.input(), QByteArray("\x00\x41\x0d\x0a", 4) + all);
    QCOMPARE(t.form->Text1->Text(), DisplayText(t.input()));
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("260"));

    // What reacts before the window (a script) may close the port on the
    // bytes it hears: the pane still gets them.
    QObject::connect(
        &t.link, &PortLink::received, &t.link, [&t] { t.link.close(); }, Qt::SingleShotConnection);
    t.deliver("BYE");
    QVERIFY(!t.link.isOpen());
    // Retried because the pane may get the bytes only after the close.
    QTRY_COMPARE(t.input().right(3), QByteArray("BYE"));
}

void TestTerminal::receiveMovesCaretToEnd()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    t.deliver("OK");
    // A one-byte selection at the start, which incoming data must not leave in place.
    t.form->Text1->setSelStart(0);
    t.form->Text1->setSelLength(1);
    t.deliver("\r\n");
    QCOMPARE(t.input(), QByteArray("OK\r\n"));
    // The caret lands at 4, the length of "OK\r\n", and nothing is selected.
    QCOMPARE(t.form->Text1->SelStart(), 4);
    QCOMPARE(t.form->Text1->SelLength(), 0);
}

void TestTerminal::receiveDuringModalBox()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    // The watcher runs this for the About box once it is up: bytes arrive while the modal box
    // stands, and then the box is accepted so that trigger() returns.
    ModalWatcher watcher([&](QWidget *w) {
        t.deliver(QByteArray("\x00z", 2));
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->accept();
    });
    t.form->mnuAbout->trigger();
    QCOMPARE(watcher.seen.size(), 1);
    // The bytes reached the pane even though the modal box's own event loop was running.
    QCOMPARE(t.input(), QByteArray("\x00z", 2));
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("2"));
}

// The lights show the device's lines as they change, and what a loss, an
// open (which looks at the lines afresh) and "None" leave; received data
// stays as it was.
void TestTerminal::lightsFollowTheLines()
{
    Terminal t("[Settings]\nCommPort=7\n");
    t.form->Form_Load();
    t.deliver("abc");
    // These changes go through the fixture, which passes the change events to the open port; a
    // raised line shows red.
    t.setLines(false, true, false);
    QCOMPARE(lights(*t.form), (QList<int>{G, R, G}));
    t.setLines(true, false, true);
    QCOMPARE(lights(*t.form), (QList<int>{R, G, R}));
    QCOMPARE(t.input(), QByteArray("abc"));
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("3"));

    // unplug() returns only after the link has closed, so the lights and the state line can be
    // checked at once.
    t.unplug();
    QCOMPARE(lights(*t.form), (QList<int>{G, G, G}));
    QCOMPARE(t.form->portState->text(), QStringLiteral("COM7 closed: the device was disconnected"));
    // Lets the pending events finish, so the activation below counts as a fresh user choice.
    QCoreApplication::processEvents();
    emit t.form->Combo2->activated(7);
    QVERIFY(t.device.isOpen());
    // The device kept CD and DSR raised, and the reopen reads them afresh.
    QCOMPARE(lights(*t.form), (QList<int>{R, G, R}));

    // Choosing "None" closes the port, and every light goes green.
    t.form->Combo2->setCurrentIndex(0);
    QVERIFY(!t.device.isOpen());
    QCOMPARE(lights(*t.form), (QList<int>{G, G, G}));
    QCOMPARE(t.form->portState->text(), QStringLiteral("No port open"));
    QCOMPARE(t.input(), QByteArray("abc"));
}

void TestTerminal::sendWritesStoreUnchanged()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    // With the output pane empty, Send writes nothing.
    t.form->Command2->click();
    QCOMPARE(t.device.written(), QByteArray());

    const QByteArray bytes("\x41\x00\x42", 3);
    // Both the visible text and the byte store are set, since the bytes that are sent come from
    // the store.
    t.form->Text2->setText(DisplayText(bytes));
    BinaryTextBox::SetPaneBytes(t.form->Text2->hWnd(), bytes);
    t.form->Command2->click();
    t.form->Command2->click();
    QTRY_COMPARE(t.device.written(), bytes + bytes);
    // Sending twice writes the store's bytes twice and leaves the store as it was.
    QCOMPARE(BinaryTextBox::GetPaneBytes(t.form->Text2->hWnd()), bytes);
    // Sent bytes are not counted as received.
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("0"));
    QVERIFY(t.input().isEmpty());
}

void TestTerminal::clearInput()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    // Clear Input on an empty pane keeps the count at 0.
    t.form->Command1->click();
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("0"));
    t.deliver(QByteArray(5, '\0'));
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("5"));
    // The output pane gets a byte so the test can check that Clear Input leaves it alone.
    t.form->Text2->setText("x");
    BinaryTextBox::SetPaneBytes(t.form->Text2->hWnd(), "x");
    t.form->Command1->click();
    QVERIFY(t.form->Text1->Text().isEmpty());
    // Clearing keeps the input pane attached to its store, so later data still reaches it.
    QVERIFY(BinaryTextBox::IsAttached(t.form->Text1->hWnd()));
    QVERIFY(t.input().isEmpty());
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("0"));
    QCOMPARE(BinaryTextBox::GetPaneBytes(t.form->Text2->hWnd()), QByteArray("x"));
    t.deliver("a");
    // The count starts again from zero: one byte after the clear reads 1.
    QTRY_COMPARE(t.form->Text3->text(), QStringLiteral("1"));
}

void TestTerminal::checkBoxesDriveLines()
{
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    // The device's DTR and RTS as a pair, compared after each change of a box.
    auto lines = [&t] { return std::pair{t.device.dtr(), t.device.rts()}; };
    QCOMPARE(lines(), std::pair(true, true));
    t.form->chkDTR->click();
    QCOMPARE(lines(), std::pair(false, true));
    t.form->chkDTR->click();
    QCOMPARE(lines(), std::pair(true, true));
    // A grayed box drives its line off, as a grayed stored value does at start-up.
    t.form->chkRTS->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(lines(), std::pair(true, false));
    t.form->chkRTS->setCheckState(Qt::Checked);
    QCOMPARE(lines(), std::pair(true, true));
    // A box changed while no port is open holds its line for the next open.
    t.form->Combo2->setCurrentIndex(0);
    t.form->chkDTR->click();
    t.form->Combo2->setCurrentIndex(2);
    // Opening COM2 takes the DTR value the box was given while the port was closed.
    QCOMPARE(runningSettings(t.device), QStringLiteral("9600,N,8,1;flow=none;dtr=off;rts=on"));
}

// A line set or pulsed by something other than the box (a script, a macro,
// the pulse items) shows in its box while it lasts, and the box follows it
// back; the other line and box stay as they were.
void TestTerminal::boxesFollowTheLink_data()
{
    QTest::addColumn<bool>("dtr");
    QTest::addColumn<bool>("pulse");
    QTest::newRow("DTR set off and on") << true << false;
    QTest::newRow("RTS set off and on") << false << false;
    QTest::newRow("DTR pulsed") << true << true;
    QTest::newRow("RTS pulsed") << false << true;
}

void TestTerminal::boxesFollowTheLink()
{
    QFETCH(bool, dtr);
    QFETCH(bool, pulse);
    Terminal t("[Settings]\nCommPort=1\n");
    t.form->Form_Load();
    QCheckBox *box = dtr ? t.form->chkDTR : t.form->chkRTS;
    QCheckBox *other = dtr ? t.form->chkRTS : t.form->chkDTR;
    auto line = [&] { return dtr ? t.device.dtr() : t.device.rts(); };
    auto otherLine = [&] { return dtr ? t.device.rts() : t.device.dtr(); };
    const PortActions::Line which = dtr ? PortActions::Line::Dtr : PortActions::Line::Rts;

    QString why;
    // A pulse drops the line for 100 ms and then raises it again; setLine drops it until the call
    // below raises it.
    if (pulse)
        QVERIFY2(t.link.pulse(which, 100, &why), qPrintable(why));
    else
        QVERIFY2(t.link.setLine(which, false, &why), qPrintable(why));
    QVERIFY(!line());
    // The box shows the dropped line at once.
    QCOMPARE(box->checkState(), Qt::Unchecked);
    if (pulse) {
        // Retried because the end of the pulse comes later, from the event loop.
        QTRY_VERIFY(line());
    } else {
        QVERIFY2(t.link.setLine(which, true, &why), qPrintable(why));
        QVERIFY(line());
    }
    QCOMPARE(box->checkState(), Qt::Checked);
    // The other line and its box stay raised throughout.
    QVERIFY(otherLine());
    QCOMPARE(other->checkState(), Qt::Checked);
}

// A program on an interposed terminal, a script or a macro changes the mode
// of the open port in place while the settings hold handshake 3 (no
// handshake, RTS held off) and RTS is off: the port is not closed, RTS
// stays off, and handshake 3 and the new mode are what the window shows and
// saves.
void TestTerminal::inPlaceModeKeepsHandshakeThree()
{
    Terminal t("[Settings]\nHandshake=3\nRTSEnable=0\nCommPort=1\n");
    t.form->Form_Load();
    const QString mode = QStringLiteral("19200,N,8,1");
    // Handshake 3 opens with flow none, and RTS is held off by the unticked box.
    QCOMPARE(runningSettings(t.device), QStringLiteral("9600,N,8,1;flow=none;dtr=on;rts=off"));
    QSignalSpy closed(&t.link, &PortLink::closed);

    QString why;
    // setMode changes the open port's mode without closing it; the spy shows no closed signal.
    QVERIFY2(t.link.setMode(mode, &why), qPrintable(why));
    QCOMPARE(closed.count(), 0);
    QVERIFY(t.device.isOpen());
    QCOMPARE(runningSettings(t.device), QStringLiteral("19200,N,8,1;flow=none;dtr=on;rts=off"));
    const SessionRecord *record = t.link.record();
    QVERIFY(record && record->eventCount() > 0);
    // The record's last event is the mode change, naming the new mode with handshake none.
    const QString note = record->describe(record->eventCount() - 1);
    QVERIFY2(note.contains(QStringLiteral("Mode changed to 19200,N,8,1, handshake none")), qPrintable(note));
    // The globals follow the new mode while the handshake stays 3.
    QCOMPARE(HandshakeMode, 3);
    QCOMPARE(ModeString, mode);
    QCOMPARE(t.form->chkRTS->checkState(), Qt::Unchecked);
    QCOMPARE(t.form->portState->text(), QStringLiteral("COM1 open: COM1 at %1").arg(mode));

    // Opened again, the port runs as it did.
    QCoreApplication::processEvents();
    // Reopened after the change, the port runs with the new mode, flow none and RTS off.
    emit t.form->Combo2->activated(1);
    QCOMPARE(runningSettings(t.device), QStringLiteral("19200,N,8,1;flow=none;dtr=on;rts=off"));

    QVERIFY(t.form->close());
    // The window saves handshake 3, the new mode and RTS off at close.
    QCOMPARE(t.saved(QStringLiteral("Handshake")), QStringLiteral("3"));
    QCOMPARE(t.saved(QStringLiteral("COMModeString")), mode);
    QCOMPARE(t.saved(QStringLiteral("RTSEnable")), QStringLiteral("0"));
}

void TestTerminal::layoutMatchesForm_data()
{
    // Each row names a widget by object name, with its designed rectangle in twips and its text;
    // an index in brackets becomes an underscore in the name, so Shape1(1) is Shape1_1.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label1(2)") << "Label1_2" << QRect(240, 240, 1230, 225) << "Connector:";
    QTest::newRow("Combo2") << "Combo2" << QRect(240, 480, 1260, 315) << "";
    QTest::newRow("Command3") << "Command3" << QRect(1560, 480, 975, 315) << "Settings...";
    QTest::newRow("Shape1(1)") << "Shape1_1" << QRect(3120, 120, 135, 135) << "";
    QTest::newRow("Label2(1)") << "Label2_1" << QRect(3360, 90, 2310, 195) << "Clear To Send (CTS):";
    QTest::newRow("Shape1(2)") << "Shape1_2" << QRect(3120, 360, 135, 135) << "";
    QTest::newRow("Label2(2)") << "Label2_2" << QRect(3360, 330, 2310, 195) << "Data Set Ready (DSR):";
    QTest::newRow("Shape1(0)") << "Shape1_0" << QRect(3120, 630, 135, 135) << "";
    QTest::newRow("Label2(0)") << "Label2_0" << QRect(3345, 600, 2310, 195) << "Carrier Detect (CD):";
    QTest::newRow("chkDTR") << "chkDTR" << QRect(3090, 960, 3015, 255) << "Enable Data Terminal Ready (DTR)";
    QTest::newRow("chkRTS") << "chkRTS" << QRect(3090, 1200, 3015, 255) << "Enable Request To Send (RTS)";
    QTest::newRow("Label1(0)") << "Label1_0" << QRect(120, 1965, 2745, 195) << "Input Data (from COM port)";
    QTest::newRow("Label3") << "Label3" << QRect(3675, 1965, 1695, 195) << "Total Bytes Received:";
    QTest::newRow("Text3") << "Text3" << QRect(5400, 1920, 1215, 285) << "0";
    QTest::newRow("Text1") << "Text1" << QRect(120, 2280, 6495, 375) << "";
    QTest::newRow("Command1") << "Command1" << QRect(120, 2760, 1215, 375) << "Clear Input";
    QTest::newRow("Label1(1)") << "Label1_1" << QRect(120, 3360, 5385, 195) << "Output Data (to COM port)";
    QTest::newRow("Text2") << "Text2" << QRect(120, 3600, 6495, 375) << "";
    QTest::newRow("Command2") << "Command2" << QRect(120, 4080, 1215, 375) << "Send";
}

void TestTerminal::layoutMatchesForm()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    Terminal t;
    QWidget *w = t.form->findChild<QWidget *>(name);
    QVERIFY(w);
    // Design state, before the first resize: one pixel is 15 twips.
    const QRect g = w->geometry();
    // Pixels times 15 must come within 15 twips of the design, which means within one pixel; for
    // example, Combo2 at x 240 twips must sit at pixel 16.
    QVERIFY2(qAbs(g.x() * 15 - twips.x()) < 15 && qAbs(g.y() * 15 - twips.y()) < 15,
             qPrintable(QStringLiteral("%1,%2").arg(g.x()).arg(g.y())));
    QVERIFY(qAbs(g.width() * 15 - twips.width()) < 15 && qAbs(g.height() * 15 - twips.height()) < 15);
    // Only labels, buttons and line edits have their text compared; the lights are checked on
    // their geometry alone.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
}

void TestTerminal::tabOrderAndMenus()
{
    Terminal t;
    MainForm &f = *t.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("Portlark"));
    QVERIFY(f.Text1->Locked());
    QVERIFY(!f.Text2->Locked());
    QVERIFY(f.Text3->isReadOnly());
    // 33 entries, "None" at index 0 and COM1 to COM32 after it, with nothing selected before
    // start-up.
    QCOMPARE(f.Combo2->count(), 33);
    QCOMPARE(f.Combo2->itemText(0), QStringLiteral("None"));
    QCOMPARE(f.Combo2->itemText(32), QStringLiteral("COM32"));
    QCOMPARE(f.Combo2->currentIndex(), -1);

    // The expected tab order: each widget is followed by the next one in the list.
    const QList<QWidget *> order
        = {f.Text1, f.Text2, f.Command1, f.Command2, f.Combo2, f.Text3, f.chkDTR, f.chkRTS, f.Command3};
    // Walks the focus chain and skips widgets that take no tab focus.
    auto nextFocusable = [](QWidget *w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    for (qsizetype i = 1; i < order.size(); ++i)
        QCOMPARE(nextFocusable(order[i - 1]), order[i]);

    QStringList menus;
    for (QAction *a : f.menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, (QStringList{"&File", "&Tools", "&Session", "&Help"}));
    auto items = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text()) + u'|' + a->objectName();
        return out;
    };
    QCOMPARE(items(f.mnuFile), (QStringList{"&Settings...|mnuSettings", "-|mnuSeperator1", "E&xit|mnuExit"}));
    QCOMPARE(items(f.mnuTools), (QStringList{"ASCII Chart...|mnuASCIIChart"}));
    QCOMPARE(items(f.mnuHelp), (QStringList{"&Index|mnuIndex", "-|mnuSeperator2", "&About...|mnuAbout"}));
    // The session menu's own items keep their place ahead of whatever
    // later tools append.
    const QStringList session{"&Ports...|mnuPorts",
                              "Reopen &When Plugged Back|mnuReopenPluggedBack",
                              "-|",
                              "Send &File...|mnuSendFile",
                              "Send Pa&cing...|mnuSendPacing",
                              "Send &Break...|mnuSendBreak",
                              "Pulse &DTR...|mnuPulseDTR",
                              "Pulse &RTS...|mnuPulseRTS",
                              "Drop &Queued Output|mnuDropOutput",
                              "-|",
                              "Open Session...|mnuOpenSession",
                              "Save Session...|mnuSaveSession",
                              "Start Live Capture...|mnuStartCapture",
                              "Stop Live Capture|mnuStopCapture",
                              "-|",
                              "&Timeline...|mnuTimeline",
                              "&Monitor Two Ports...|mnuMonitorTwoPorts",
                              "&Interpose...|mnuInterpose"};
    // Only the leading items are compared, so items appended later do not fail the test.
    QCOMPARE(items(f.mnuSession).mid(0, session.size()), session);
}

void TestTerminal::focusStartsOnInputPane()
{
    Terminal t("[Settings]\nCommPort=2\n");
    t.form->Form_Load();
    t.form->show();
    t.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(t.form.get()));
    // Focus starts on the input pane, and Tab moves it on to the output pane.
    QCOMPARE(QApplication::focusWidget(), t.form->Text1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), t.form->Text2);
    // Moving focus leaves the port selection as it was.
    QCOMPARE(t.form->Combo2->currentIndex(), 2);
}

void TestTerminal::portStateLineTellsTheTruth()
{
    Terminal t("[Settings]\nCommPort=3\n");
    t.form->Form_Load();
    // The state line is found by its object name inside the status bar.
    auto *line = t.form->statusBar()->findChild<QLabel *>(QStringLiteral("portState"));
    QVERIFY(line);
    QCOMPARE(line->text(), QStringLiteral("COM3 open: COM3 at 9600,N,8,1"));
    // A passing message, such as a menu item's hint, leaves it in place.
    t.form->statusBar()->showMessage(QStringLiteral("hint"));
    t.form->statusBar()->clearMessage();
    QCOMPARE(line->text(), QStringLiteral("COM3 open: COM3 at 9600,N,8,1"));
    QVERIFY(line->isVisibleTo(t.form.get()));

    // OK in the settings dialog reopens the port; DSR rose meanwhile
    // unannounced, and only the reopen's fresh look shows it.
    ModalWatcher watcher([](QWidget *w) {
        if (auto *setup = qobject_cast<PortSetup *>(w)) {
            setup->BaudCombo->setCurrentIndex(10);
            setup->OK_Button->click();
        }
    });
    // Raised on the device directly, with no change events, so the light stays green until the
    // reopen reads the lines.
    t.device.setLines(ModemLineWatch::LineState::Dsr);
    QCOMPARE(t.form->Shape1[2]->FillColor(), LightWidget::Green);
    t.form->Command3->click();
    QCOMPARE(t.form->Shape1[2]->FillColor(), LightWidget::Red);
    QCOMPARE(line->text(), QStringLiteral("COM3 open: COM3 at 115200,N,8,1"));
    QCOMPARE(t.device.settings().baudRate, 115200);

    // A reopen the device refuses leaves the port closed, and says why.
    const PortError refused = PortError::make(PortError::Kind::ModeRefused, QStringLiteral("COM3"),
                                              QStringLiteral("the device cannot use the mode \"115200,N,8,1\""),
                                              QStringLiteral("Invalid argument"));
    // Every later open now fails with ModeRefused; the watcher above is still in scope, so it
    // answers the settings dialog again.
    t.device.setBroken(refused);
    {
        MessageBoxLog boxes;
        // The menu item opens the same settings dialog as the button; the reopen after OK fails,
        // and one box reports it.
        t.form->mnuSettings->trigger();
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].detail, refused.text());
    }
    QVERIFY(!t.device.isOpen());
    QCOMPARE(t.form->Shape1[2]->FillColor(), LightWidget::Green);
    const QString closed = QStringLiteral("COM3 closed: the device cannot use the mode \"115200,N,8,1\"");
    QCOMPARE(line->text(), closed);
    // The tool tip carries the error's full text, while the line shows only its short reason.
    QCOMPARE(line->toolTip(), refused.text());

    // Send on the closed port sends nothing, and says so.
    t.setOutput("abc");
    t.form->Command2->click();
    QCOMPARE(t.device.written(), QByteArray());
    QCOMPARE(line->text(), closed + QStringLiteral("; nothing was sent"));

    t.form->Combo2->setCurrentIndex(0);
    QCOMPARE(line->text(), QStringLiteral("No port open"));
}

namespace {

// The columns of the status bar's picture within `area` that hold text:
// pixels much darker than the bar's face.
QList<int> inkColumns(QWidget *bar, const QRect &area)
{
    // The grab may have a higher device pixel ratio than the widget, so widget coordinates are
    // scaled before each pixel is read; a column is listed once, in increasing x, as soon as one
    // of its pixels is darker than gray 110.
    const QImage image = bar->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    QList<int> columns;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (qGray(image.pixel(int(x * scale), int(y * scale))) < 110) {
                columns.append(x);
                break;
            }
        }
    }
    return columns;
}

} // namespace

// A passing message, the port's state and the notes beside it stay apart;
// a long device path gives way in its middle, not at the end where the
// mode and how long the device was gone stand; and while an open-failure
// box is up, the line already names the port just chosen.
void TestTerminal::statusLineKeepsMessagesApart()
{
    Terminal t("[Settings]\nCommPort=3\n");
    t.form->Form_Load();
    t.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    QStatusBar *bar = t.form->statusBar();
    PortStateLabel *line = t.form->portState;

    bar->showMessage(QStringLiteral("Sent capture-2026-12-08.bin: 1,048,576 bytes in 0.1 s, then more words "
                                    "than the status bar has room for beside the state"));
    // The status bar lays out the message and the state through its events, so the test waits
    // until the state line stands right of x 0.
    QTRY_VERIFY(line->isVisible() && line->x() > 0);
    QCoreApplication::processEvents();
    const QList<int> message = inkColumns(bar, QRect(0, 0, line->x(), bar->height()));
    const QList<int> state = inkColumns(bar, line->geometry());
    QVERIFY(!message.isEmpty() && !state.isEmpty());
    // The gap between the message's last dark column and the state's first must be wider than one
    // M.
    const int space = line->fontMetrics().horizontalAdvance(u'M');
    QVERIFY2(
        state.first() - message.last() > space,
        qPrintable(
            QStringLiteral("message ink ends at %1, the state's starts at %2").arg(message.last()).arg(state.first())));
    bar->clearMessage();

    // A real adapter's stable name, back after a replug: the path is cut in
    // its middle, the mode and the time stay whole, the tool tip has it all.
    PortState back;
    // A state with a long stable device path, a mode and an absence of 3200 ms.
    back.comNumber = 6;
    back.open = true;
    back.device = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4E5F6A7B8C9D0-if00-port0");
    back.mode = QStringLiteral("115200,N,8,1");
    back.backAfterMs = 3200;
    t.form->setPortState(back);
    const QString whole = PortStateText(back);
    // Guards the test itself: the whole text must be too wide for the bar, or there is no
    // shortening to check.
    QVERIFY2(line->fontMetrics().horizontalAdvance(whole) > bar->width(), "the window is too wide");
    // The status bar lays the longer line out as its events run.
    const QString tail = QStringLiteral("-port0 at 115200,N,8,1 (back after 3.2 s)");
    // 3200 ms is shown as 3.2 s, and the end of the line stays whole.
    QTRY_VERIFY2(line->shownText().endsWith(tail), qPrintable(line->shownText()));
    const QString shown = line->shownText();
    QVERIFY2(shown.startsWith(QStringLiteral("COM6 open: /dev/s")), qPrintable(shown));
    // The path gives way in its middle, marked by an ellipsis (U+2026).
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    // The shown text fits the label's contents rect, while text() and the tool tip still hold the
    // whole line.
    QVERIFY(line->fontMetrics().horizontalAdvance(shown) <= line->contentsRect().width());
    QCOMPARE(line->toolTip(), whole);
    QCOMPARE(line->text(), whole);

    // A red note beside it takes its own place; the state gives way.
    auto *note = bar->findChild<QLabel *>(QStringLiteral("sessionProblem"));
    QVERIFY(note);
    note->setText(QStringLiteral("Only 12 MiB free for the session record"));
    note->show();
    // Retried because the note is placed through layout events; it must end up right of the state
    // line.
    QTRY_VERIFY(note->x() > line->x());
    QTRY_VERIFY2(line->shownText().endsWith(QStringLiteral(" at 115200,N,8,1 (back after 3.2 s)")),
                 qPrintable(line->shownText()));
    QVERIFY2(!line->geometry().intersects(note->geometry()), "the note lies over the port's state");
    QVERIFY(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->contentsRect().width());
    note->hide();

    // A port that cannot be opened: the line behind the box names it.
    t.form->setPortState(PortState());
    t.device.setBroken(
        PortError::make(PortError::Kind::NotFound, QStringLiteral("COM6"), QStringLiteral("no such device")));
    QString stateAtBox;
    // The callback records the state line's text while the box is up.
    MessageBoxLog closer([&] { stateAtBox = line->text(); });
    t.form->Combo2->setCurrentIndex(6);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(stateAtBox, QStringLiteral("COM6 closed: no such device"));
    QCOMPARE(line->text(), stateAtBox);
}

void TestTerminal::resizeWidensPanes()
{
    Terminal t;
    t.form->Form_Load();
    t.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.form.get()));
    // The panes must grow by exactly the width added to the window.
    const int before = t.form->Text1->width();
    t.form->resize(t.form->width() + 100, t.form->height());
    QTRY_COMPARE(t.form->Text1->width(), before + 100);
    QCOMPARE(t.form->Text2->width(), before + 100);
    // 8 px is the design's left edge of 120 twips.
    QCOMPARE(t.form->Text1->x(), 8);
    QCOMPARE(t.form->Text2->x(), 8);
    const int wide = t.form->Text1->width();
    // Lowered so that the window can be made narrower than its usual minimum.
    t.form->setMinimumSize(1, 1);
    t.form->resize(20, t.form->height()); // 300 twips: not wider than 400
    QTRY_COMPARE(t.form->width(), 20);
    QVERIFY(t.form->frameGeometry().width() * 15 <= 400);
    // Shrinking the window below the design leaves the panes at their widened width.
    QCOMPARE(t.form->Text1->width(), wide);
    QCOMPARE(t.form->Text2->width(), wide);
}

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
