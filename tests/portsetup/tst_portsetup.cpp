/*
 * Drives the serial port settings dialog, PortSetup, against a FakePort: a PortLinkControl over a
 * PortLink whose backend is a FakeBackend on one FakeDevice, so opens, closes and the settings the
 * device runs with can be counted. The dialog reads the globals ModeString and HandshakeMode when
 * built and writes them on OK; its loading and OK also set the list positions BaudIndex and the
 * rest. init() resets these globals and makes a new FakePort before each test. Each test sets the
 * globals, builds the dialog over a terminal widget, acts inside its modal loop through execWith,
 * then checks the globals, the port and any message box. The help tests move the current directory
 * to a folder holding a help file and check the shared HelpWindow.
 */
#include "comportmap.h"
#include "dialogwatch.h"
#include "fakebackend.h"
#include "fakedevicestate.h"
#include "helpwindow.h"
#include "modestring.h"
#include "porterrorbox.h"
#include "portlink.h"
#include "portlinkcontrol.h"
#include "portsetup.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// The settings dialog's port: the window's control over a port link whose
// COM1 is a FakeDevice. It keeps what the device ran with at each open.
struct FakePort
{
    // Members are built in order: link and map exist before comm takes them, and device, declared
    // first, is destroyed last, so it outlives every backend the link made over it.
    FakeDevice device;
    PortLink link;
    ComPortMap map;
    PortLinkControl comm{link, &map};
    QStringList atOpen; // runningSettings() at each open
    // Counts PortLink::closed since open().
    int closes = 0;

    FakePort()
    {
        // Every backend the port makes wraps this one device, so the device's state carries across
        // a close and reopen; the lambda keeps this, so a FakePort must stay where it was made, as
        // the unique_ptr in the test class keeps it.
        link.port().setBackendFactory(
            [this](const QString &, QObject *parent) -> SerialBackend * { return new FakeBackend(&device, parent); });
        // Port number 1 maps to COM1, the only entry, and the control is pointed at it.
        map.setEntries({{1, QStringLiteral("COM1")}});
        comm.PortNumber(1);
        // Taken at the opened signal, so atOpen shows what the device ran with from the first
        // moment, before anything later could change it.
        QObject::connect(&link, &PortLink::opened, [this] { atOpen << runningSettings(device); });
        QObject::connect(&link, &PortLink::closed, [this] { ++closes; });
    }
    // Opened as the window opens a port: both lines on, the handshake given.
    void open(int flow = 0, const QString &mode = QStringLiteral("19200,E,7,1"))
    {
        // The settings go in before IsOpen(true) so the open uses them.
        comm.ModeSettings(mode);
        comm.FlowControl(flow);
        comm.DtrEnabled(true);
        comm.RtsEnabled(true);
        comm.IsOpen(true);
        QVERIFY2(comm.IsOpen(), qPrintable(comm.LastError()));
        // Cleared after the open so the checks count only what comes later, not this open.
        atOpen.clear();
        closes = 0;
    }
    // Nothing was written to the port since open() (or since it was made):
    // no close, no open, the control's values as they were.
    void verifyUntouched(bool open, const QString &mode, int flow) const
    {
        QCOMPARE(device.isOpen(), open);
        QCOMPARE(atOpen, QStringList());
        QCOMPARE(closes, 0);
        QCOMPARE(comm.ModeSettings(), mode);
        QCOMPARE(comm.FlowControl(), flow);
    }
};

// The list's texts in their order.
QStringList entries(const QComboBox *combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

// Runs `action` once the dialog's modal loop is running, then runs the loop.
int execWith(PortSetup &dlg, const std::function<void()> &action)
{
    // A zero timer fires only once exec() has started the dialog's event loop, so action runs
    // while the dialog is modal; exec() returns the result code that action's clicks set.
    QTimer::singleShot(0, &dlg, action);
    return dlg.exec();
}

struct Flags
{
    QString mode;
    qint32 handshake;
};

} // namespace

class tst_PortSetup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Each test gets its own FakePort from init(); this drops the last one.
    void cleanup() { m_port.reset(); }

    void load_data();
    void load();
    void designAndTabOrder();
    void entriesShowWhole_data();
    void entriesShowWhole();
    void placement_data();
    void placement();
    void okWithPortClosed_data();
    void okWithPortClosed();
    void cancelKeepsValues();
    void unlistedRateIsKept_data();
    void unlistedRateIsKept();
    void okWithPortOpen_data();
    void okWithPortOpen();
    void reopenFailureIsReported();
    void openingTwiceFillsOnce();
    void keys_data();
    void keys();
    void helpKeysShowContents_data();
    void helpKeysShowContents();
    void helpWithoutFile();
    void shippedHelpFile();

private:
    std::unique_ptr<FakePort> m_port;
    // The window the dialog is opened from; designAndTabOrder shows it is not made the dialog's Qt
    // parent, and placement measures from it.
    QWidget m_terminal;
};

void tst_PortSetup::init()
{
    // The dialog reads and writes these globals, so each test starts from the same values.
    ModeString = QStringLiteral("9600,N,8,1");
    HandshakeMode = 0;
    BaudIndex = ParityIndex = DataBitsIndex = StopBitsIndex = 0;
    m_port = std::make_unique<FakePort>();
}

void tst_PortSetup::load_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("handshake");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("flowIndex");

    // Texts of the baud, parity, data bits and stop bits lists; flowIndex is the handshake list's
    // current index.
    const QStringList defaults{"9600", "None", "8", "1"};
    QTest::newRow("defaults") << "9600,N,8,1" << 0 << defaults << 0;
    // Parity letters are read in any case.
    QTest::newRow("lower-case parity") << "9600,n,8,1" << 0 << defaults << 0;
    // A rate the list lacks is shown as it is, not as the list's first entry.
    QTest::newRow("rate outside list at first opening")
        << "150,N,8,1" << 0 << QStringList{"150", "None", "8", "1"} << 0;
    // Blanks around fields and the parity written as a word are accepted; handshake 1 selects the
    // second flow entry.
    QTest::newRow("loose form") << "  19200 , even , 7 , 1.5" << 1 << QStringList{"19200", "Even", "7", "1.5"} << 1;
    QTest::newRow("hardware flow") << "115200,S,5,2" << 2 << QStringList{"115200", "Space", "5", "2"} << 2;
    // The flow list has three entries, so a handshake outside 0 to 2, 3 included, leaves it with
    // no selection.
    QTest::newRow("flow -1 unselected") << "9600,N,8,1" << -1 << defaults << -1;
    QTest::newRow("flow 3 unselected") << "9600,N,8,1" << 3 << defaults << -1;
    QTest::newRow("flow 7 unselected") << "9600,N,8,1" << 7 << defaults << -1;
    // An empty string shows the first entry of each list.
    QTest::newRow("empty mode string") << "" << 0 << QStringList{"110", "None", "5", "1"} << 0;
}

void tst_PortSetup::load()
{
    QFETCH(QString, mode);
    QFETCH(int, handshake);
    QFETCH(QStringList, shown);
    QFETCH(int, flowIndex);

    ModeString = mode;
    HandshakeMode = handshake;
    // The port runs at 19200,E,7,1 while ModeString may say otherwise; the lists must show
    // ModeString, not the port.
    m_port->open();
    PortSetup dlg(m_port->comm, &m_terminal);

    QStringList rates{"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    // Among these rows only 150 is unlisted, and it sorts after 110, so it goes at position 1.
    if (!rates.contains(shown.first()))
        rates.insert(1, shown.first());
    QCOMPARE(entries(dlg.BaudCombo), rates);
    QCOMPARE(entries(dlg.ParityCombo), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    QCOMPARE(entries(dlg.DataBitsCombo), (QStringList{"5", "6", "7", "8"}));
    QCOMPARE(entries(dlg.StopBitsCombo), (QStringList{"1", "1.5", "2"}));
    QCOMPARE(entries(dlg.FlowCtrlCombo), (QStringList{"None", "Xon / Xoff", "Hardware"}));

    QCOMPARE((QStringList{dlg.BaudCombo->currentText(), dlg.ParityCombo->currentText(),
                          dlg.DataBitsCombo->currentText(), dlg.StopBitsCombo->currentText()}),
             shown);
    QCOMPARE(dlg.FlowCtrlCombo->currentIndex(), flowIndex);
    // Loading leaves the port alone and the stored values as they were.
    m_port->verifyUntouched(true, QStringLiteral("19200,E,7,1"), 0);
    QCOMPARE(ModeString, mode);
    QCOMPARE(HandshakeMode, handshake);
}

void tst_PortSetup::designAndTabOrder()
{
    PortSetup dlg(m_port->comm, &m_terminal);
    // The dialog is fixed in size, has no minimise or maximise button and no Qt parent, and uses a
    // grey palette with a bold font.
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Portlark - Serial Port Settings"));
    QCOMPARE(dlg.size(), QSize(337, 150));
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dlg.parentWidget(), nullptr);
    QCOMPARE(dlg.palette().color(QPalette::Window), QColor(192, 192, 192));
    QVERIFY(dlg.font().bold());
    QCOMPARE(dlg.Label1[1]->text(), QStringLiteral("Data Bits:"));
    QCOMPARE(dlg.Label1[2]->text(), QStringLiteral("Parity:"));
    // The lists start where designed; how wide they grow is entriesShowWhole's.
    QCOMPARE(dlg.BaudCombo->geometry().topLeft(), QPoint(112, 16));
    QCOMPARE(dlg.BaudCombo->height(), 20);
    QVERIFY(dlg.BaudCombo->width() >= 65);
    QCOMPARE(dlg.FlowCtrlCombo->geometry().topLeft(), QPoint(112, 112));
    QVERIFY(dlg.FlowCtrlCombo->width() >= 105);
    QCOMPARE(dlg.HelpButton->geometry(), QRect(248, 80, 73, 25));
    // As default button, OK takes Enter from any list; keys checks this.
    QVERIFY(dlg.OK_Button->isDefault());
    // No list can be typed into; a choice is always one of its entries.
    for (QComboBox *combo : {dlg.BaudCombo, dlg.ParityCombo, dlg.DataBitsCombo, dlg.StopBitsCombo, dlg.FlowCtrlCombo})
        QVERIFY(!combo->isEditable());

    dlg.show();
    dlg.activateWindow();
    // Focus exists only once the window is active, so wait for that before reading it.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(QApplication::focusWidget(), dlg.OK_Button);
    // Tab from OK walks these in turn; ending on OK shows the order closes into a loop.
    const QList<QWidget *> expected{dlg.Cancel_Button, dlg.BaudCombo,     dlg.ParityCombo, dlg.DataBitsCombo,
                                    dlg.StopBitsCombo, dlg.FlowCtrlCombo, dlg.HelpButton,  dlg.OK_Button};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    dlg.hide();
}

// Every entry of every list shows whole in the desktop's bold font ("115200"
// was cut to "11520"), the lists stay a column of one width, and none runs
// under the buttons.
void tst_PortSetup::entriesShowWhole_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("listed rates") << QStringLiteral("115200,N,8,1");
    QTest::newRow("an unlisted rate of seven digits") << QStringLiteral("1000000,N,8,1");
}

void tst_PortSetup::entriesShowWhole()
{
    QFETCH(QString, mode);
    ModeString = mode;
    PortSetup dlg(m_port->comm, &m_terminal);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The unlisted seven-digit rate becomes the current entry, so it too must fit.
    QCOMPARE(dlg.BaudCombo->currentText(), mode.section(u',', 0, 0));
    for (QComboBox *combo : {dlg.BaudCombo, dlg.ParityCombo, dlg.DataBitsCombo, dlg.StopBitsCombo, dlg.FlowCtrlCombo}) {
        // The option is set up as the combo draws itself, so the style returns the same field
        // rectangle it will draw into.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.frame = true;
        // The chosen entry is drawn a pixel in from each side of this field.
        const QRect field
            = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const int text = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
            // One pixel each side: an entry 40 px wide needs a field of at least 42 px.
            QVERIFY2(text + 2 <= field.width(), qPrintable(QStringLiteral("%1: \"%2\" needs %3 px, the field has %4")
                                                               .arg(combo->objectName(), combo->itemText(i))
                                                               .arg(text + 2)
                                                               .arg(field.width())));
        }
        // No list reaches the column of buttons at the right.
        QVERIFY2(combo->geometry().right() < dlg.OK_Button->geometry().left(), qPrintable(combo->objectName()));
    }
    // The handshake list is left out: its entries are longer and it is wider, at least 105 px.
    for (QComboBox *combo : {dlg.ParityCombo, dlg.DataBitsCombo, dlg.StopBitsCombo})
        QCOMPARE(combo->width(), dlg.BaudCombo->width());
    dlg.hide();
}

void tst_PortSetup::placement_data()
{
    QTest::addColumn<QPoint>("terminalAt");
    QTest::addColumn<QPoint>("expected");

    // The dialog's frame goes 53 px left of and 23 px below the terminal's: 300 - 53 = 247, 200 +
    // 23 = 223. At the left edge 10 - 53 = -43, held at 0.
    QTest::newRow("beside the terminal") << QPoint(300, 200) << QPoint(247, 223);
    QTest::newRow("terminal at the left edge is kept on the screen") << QPoint(10, 100) << QPoint(0, 123);
}

void tst_PortSetup::placement()
{
    QFETCH(QPoint, terminalAt);
    QFETCH(QPoint, expected);

    QWidget terminal;
    terminal.resize(450, 309);
    terminal.move(terminalAt);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    const QRect area = terminal.screen()->availableGeometry();
    // The points are relative to the screen's available area.
    QPoint want = expected + area.topLeft();
    // If the window manager put the terminal elsewhere, the expectation follows where its frame
    // really is.
    if (terminal.frameGeometry().topLeft() != terminalAt)
        want = terminal.frameGeometry().topLeft() + QPoint(-53, 23);

    // Building the dialog places it; it need not be shown.
    PortSetup dlg(m_port->comm, &terminal);
    QCOMPARE(dlg.frameGeometry().topLeft().y(), want.y());
    // Only x is held on the screen; y follows the terminal.
    QCOMPARE(dlg.frameGeometry().topLeft().x(), qMax(area.left(), want.x()));
}

void tst_PortSetup::okWithPortClosed_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("handshake");
    QTest::addColumn<QList<int>>("picks"); // baud, parity, data, stop, flow; -2 leaves it
    QTest::addColumn<QString>("storedMode");
    QTest::addColumn<int>("storedHandshake");

    // -2 means leave the list; -1 would clear its selection.
    const QList<int> none{-2, -2, -2, -2, -2};
    QTest::newRow("unchanged") << "9600,N,8,1" << 0 << none << "9600,N,8,1" << 0;
    QTest::newRow("loose string made canonical") << "9600,n,8,1" << 0 << none << "9600,N,8,1" << 0;
    QTest::newRow("rate outside list kept") << "150,N,8,1" << 0 << none << "150,N,8,1" << 0;
    // Positions 10, 2, 2, 1, 2 are 115200, Even, 7, 1.5 and Hardware, stored as "115200,E,7,1.5"
    // with handshake 2.
    QTest::newRow("every list changed") << "9600,N,8,1" << 0 << QList<int>{10, 2, 2, 1, 2} << "115200,E,7,1.5" << 2;
    QTest::newRow("xon xoff chosen") << "9600,N,8,1" << 0 << QList<int>{-2, -2, -2, -2, 1} << "9600,N,8,1" << 1;
    // 110, Space, 5 and 2 together are stored as they are: no mix of entries is refused.
    QTest::newRow("no combination refused") << "9600,N,8,1" << 0 << QList<int>{0, 4, 0, 2, -2} << "110,S,5,2" << 0;
    // With the flow list unselected, OK keeps a stored handshake the list does not hold.
    QTest::newRow("flow -1 kept") << "9600,N,8,1" << -1 << none << "9600,N,8,1" << -1;
    QTest::newRow("flow 3 kept") << "9600,N,8,1" << 3 << none << "9600,N,8,1" << 3;
    QTest::newRow("flow 7 kept") << "9600,N,8,1" << 7 << none << "9600,N,8,1" << 7;
    // A pick in the flow list does replace the unlisted 7.
    QTest::newRow("flow 7 replaced by a pick")
        << "9600,N,8,1" << 7 << QList<int>{-2, -2, -2, -2, 0} << "9600,N,8,1" << 0;
}

void tst_PortSetup::okWithPortClosed()
{
    QFETCH(QString, mode);
    QFETCH(int, handshake);
    QFETCH(QList<int>, picks);
    QFETCH(QString, storedMode);
    QFETCH(int, storedHandshake);

    ModeString = mode;
    HandshakeMode = handshake;
    PortSetup dlg(m_port->comm, &m_terminal);
    // portReopenFailed must stay silent while the port is closed.
    QSignalSpy failed(&dlg, &PortSetup::portReopenFailed);
    QComboBox *combos[] = {dlg.BaudCombo, dlg.ParityCombo, dlg.DataBitsCombo, dlg.StopBitsCombo, dlg.FlowCtrlCombo};
    // The five lists in the order of picks.
    for (int i = 0; i < 5; ++i) {
        if (picks[i] != -2)
            combos[i]->setCurrentIndex(picks[i]);
    }
    const int result = execWith(dlg, [&] { dlg.OK_Button->click(); });

    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(ModeString, storedMode);
    QCOMPARE(HandshakeMode, storedHandshake);
    // Nothing is written to a closed port: the next open takes the new
    // values from the window.
    m_port->verifyUntouched(false, QStringLiteral("9600,N,8,1"), 0);
    QCOMPARE(failed.count(), 0);
    // A listed rate is remembered by its position; a rate of its own leaves
    // the position as it was.
    const int baudPosition = dlg.BaudCombo->currentData().toInt();
    QCOMPARE((QList<int>{BaudIndex, ParityIndex, DataBitsIndex, StopBitsIndex}),
             (QList<int>{baudPosition >= 0 ? baudPosition : 0, dlg.ParityCombo->currentIndex(),
                         dlg.DataBitsCombo->currentIndex(), dlg.StopBitsCombo->currentIndex()}));
}

void tst_PortSetup::cancelKeepsValues()
{
    ModeString = QStringLiteral("150,N,8,1");
    HandshakeMode = 0;
    // A second round shows the first Cancel left nothing behind: 150 is still listed and shown.
    for (int round = 0; round < 2; ++round) {
        PortSetup dlg(m_port->comm, &m_terminal);
        QCOMPARE(dlg.BaudCombo->currentText(), QStringLiteral("150"));
        // Choices that Cancel must throw away.
        dlg.BaudCombo->setCurrentIndex(9);
        dlg.FlowCtrlCombo->setCurrentIndex(2);
        const int result = execWith(dlg, [&] { dlg.Cancel_Button->click(); });
        // Loading 150,N,8,1 sets the positions 0, 0, 3, 0: the unlisted rate leaves BaudIndex at
        // 0, N is 0, 8 is 3 and 1 is 0.
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(ModeString, QStringLiteral("150,N,8,1"));
        QCOMPARE(HandshakeMode, 0);
        // What loading parsed stays; the choices made before Cancel do not.
        QCOMPARE((QList<int>{BaudIndex, ParityIndex, DataBitsIndex, StopBitsIndex}), (QList<int>{0, 0, 3, 0}));
    }
    // Neither round touched the closed port.
    m_port->verifyUntouched(false, QStringLiteral("9600,N,8,1"), 0);
}

void tst_PortSetup::unlistedRateIsKept_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ratePick"); // an entry's text; empty leaves the rate
    QTest::addColumn<int>("parityPick");   // -1 leaves the parity
    // Expected baud list: an unlisted rate above every listed one goes at the end, 150 at position
    // 1.
    QTest::addColumn<QStringList>("rates");
    QTest::addColumn<QString>("applied");

    const QStringList listed{"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    QTest::newRow("921600 unchanged") << "921600,N,8,1"
                                      << "" << -1 << listed + QStringList{"921600"} << "921600,N,8,1";
    QTest::newRow("230400 parity changed") << "230400,N,8,1"
                                           << "" << 2 << listed + QStringList{"230400"} << "230400,E,8,1";
    QTest::newRow("250000 loose form") << "250000,n,8,1"
                                       << "" << -1 << listed + QStringList{"250000"} << "250000,N,8,1";
    QTest::newRow("460800 parity changed") << "460800,N,7,2"
                                           << "" << 1 << listed + QStringList{"460800"} << "460800,O,7,2";
    // Picking a listed rate replaces the unlisted one.
    QTest::newRow("921600 replaced by a listed rate")
        << "921600,N,8,1"
        << "57600" << -1 << listed + QStringList{"921600"} << "57600,N,8,1";
    QStringList with150 = listed;
    with150.insert(1, "150");
    QTest::newRow("150 sits in order") << "150,S,8,1"
                                       << "" << -1 << with150 << "150,S,8,1";
    QTest::newRow("150 replaced by 110") << "150,N,8,1"
                                         << "110" << -1 << with150 << "110,N,8,1";
}

void tst_PortSetup::unlistedRateIsKept()
{
    QFETCH(QString, mode);
    QFETCH(QString, ratePick);
    QFETCH(int, parityPick);
    QFETCH(QStringList, rates);
    QFETCH(QString, applied);

    ModeString = mode;
    // The port is open, so OK reopens it with the new mode.
    m_port->open();
    {
        // The block ends the first dialog before the second is built.
        PortSetup dlg(m_port->comm, &m_terminal);
        QCOMPARE(entries(dlg.BaudCombo), rates);
        if (!ratePick.isEmpty())
            dlg.BaudCombo->setCurrentIndex(dlg.BaudCombo->findText(ratePick));
        if (parityPick >= 0)
            dlg.ParityCombo->setCurrentIndex(parityPick);
        execWith(dlg, [&] { dlg.OK_Button->click(); });
    }
    QCOMPARE(ModeString, applied);
    // One open, at the applied mode with handshake 0 from init and DTR and RTS on as open() set
    // them.
    QCOMPARE(m_port->atOpen, QStringList{applied + QStringLiteral(";flow=none;dtr=on;rts=on")});
    QVERIFY(m_port->device.isOpen());

    // Opened again, the dialog shows what the port now runs at; Cancel there
    // changes nothing.
    m_port->atOpen.clear();
    m_port->closes = 0;
    PortSetup again(m_port->comm, &m_terminal);
    QCOMPARE(again.BaudCombo->currentText(), applied.section(u',', 0, 0));
    // A kept unlisted rate still adds its own entry; once a listed rate is stored there are only
    // the 11 listed ones.
    QCOMPARE(again.BaudCombo->count(), ratePick.isEmpty() ? rates.size() : 11);
    execWith(again, [&] { again.Cancel_Button->click(); });
    QCOMPARE(ModeString, applied);
    // The control now holds the applied mode.
    m_port->verifyUntouched(true, applied, 0);
}

// OK on an open port closes it and opens it again once, with every new
// value in force from the first moment: the mode, the handshake, and RTS as
// the handshake has it; DTR stays.
void tst_PortSetup::okWithPortOpen_data()
{
    QTest::addColumn<int>("handshake");
    QTest::addColumn<int>("flowPick");
    QTest::addColumn<QString>("opened"); // what the device runs with from the reopen on

    // -2 leaves the flow list as loaded.
    QTest::newRow("none") << 0 << -2 << "9600,N,8,1;flow=none;dtr=on;rts=on";
    QTest::newRow("xon xoff chosen") << 0 << 1 << "9600,N,8,1;flow=xonxoff;dtr=on;rts=on";
    QTest::newRow("hardware") << 2 << -2 << "9600,N,8,1;flow=rtscts;dtr=on;rts=on";
    // Handshake 3 opens with no handshake and RTS off, though open() had turned RTS on.
    QTest::newRow("3 from the settings: RTS held off") << 3 << -2 << "9600,N,8,1;flow=none;dtr=on;rts=off";
    // open(1) below starts the port with Xon/Xoff; a stored 7 matches no entry, and OK leaves the
    // port's handshake as it was.
    QTest::newRow("7 keeps the port's handshake") << 7 << -2 << "9600,N,8,1;flow=xonxoff;dtr=on;rts=on";
}

void tst_PortSetup::okWithPortOpen()
{
    QFETCH(int, handshake);
    QFETCH(int, flowPick);
    QFETCH(QString, opened);

    // Lower-case n: the reopened mode comes out with a canonical N.
    ModeString = QStringLiteral("9600,n,8,1");
    HandshakeMode = handshake;
    m_port->open(1);

    PortSetup dlg(m_port->comm, &m_terminal);
    QSignalSpy failed(&dlg, &PortSetup::portReopenFailed);
    if (flowPick != -2)
        dlg.FlowCtrlCombo->setCurrentIndex(flowPick);
    execWith(dlg, [&] { dlg.OK_Button->click(); });

    // Exactly one close and one open, with the new settings already in the one record taken at the
    // open.
    QCOMPARE(m_port->closes, 1);
    QCOMPARE(m_port->atOpen, QStringList{opened});
    QCOMPARE(runningSettings(m_port->device), opened);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(visibleMessageBox(), nullptr);
}

void tst_PortSetup::reopenFailureIsReported()
{
    m_port->open();
    const PortError refused = PortError::make(PortError::Kind::ModeRefused, QStringLiteral("COM1"),
                                              QStringLiteral("the device cannot use the mode \"9600,N,8,1\""),
                                              QStringLiteral("Invalid argument"));
    // From here the device fails with this error, so the reopen after OK fails.
    m_port->device.setBroken(refused);

    PortSetup dlg(m_port->comm, &m_terminal);
    QSignalSpy failed(&dlg, &PortSetup::portReopenFailed);

    // Both start at a value a passing run cannot leave, so they prove the callback ran.
    bool dialogVisibleUnderBox = true;
    int signalsBeforeDismiss = -1;
    // The callback samples the dialog and the spy when the message box is logged.
    MessageBoxLog boxes([&] {
        dialogVisibleUnderBox = dlg.isVisible();
        signalsBeforeDismiss = int(failed.count());
    });
    const int result = execWith(dlg, [&] { dlg.OK_Button->click(); });

    // The dialog still accepts; the failure is reported apart from the result.
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, QString::fromUtf16(PortNotAvailableText));
    QCOMPARE(boxes.boxes.first().title, QString::fromUtf16(PortErrorTitle));
    QCOMPARE(boxes.boxes.first().detail, refused.text());
    // The dialog was already hidden when the box appeared, and the signal came only after the box,
    // once.
    QVERIFY(!dialogVisibleUnderBox);
    QCOMPARE(signalsBeforeDismiss, 0);
    QCOMPARE(failed.count(), 1);
    // The failed reopen leaves the port closed, both in the device and in the control.
    QVERIFY(!m_port->device.isOpen());
    QVERIFY(!m_port->comm.IsOpen());
    QCOMPARE(ModeString, QStringLiteral("9600,N,8,1"));
}

void tst_PortSetup::openingTwiceFillsOnce()
{
    // 19200 is position 7 of the listed rates, E position 2, 7 bits position 2, 2 stop bits
    // position 2, and handshake 1 selects flow entry 1.
    ModeString = QStringLiteral("19200,E,7,2");
    HandshakeMode = 1;
    QList<int> first;
    for (int round = 0; round < 2; ++round) {
        PortSetup dlg(m_port->comm, &m_terminal);
        // Loading again on the same dialog must not stack the entries either.
        if (round == 1)
            dlg.Form_Load();
        QCOMPARE(dlg.BaudCombo->count(), 11);
        QCOMPARE(dlg.ParityCombo->count(), 5);
        QCOMPARE(dlg.DataBitsCombo->count(), 4);
        QCOMPARE(dlg.StopBitsCombo->count(), 3);
        QCOMPARE(dlg.FlowCtrlCombo->count(), 3);
        const QList<int> selection{dlg.BaudCombo->currentIndex(), dlg.ParityCombo->currentIndex(),
                                   dlg.DataBitsCombo->currentIndex(), dlg.StopBitsCombo->currentIndex(),
                                   dlg.FlowCtrlCombo->currentIndex()};
        if (round == 0)
            first = selection;
        QCOMPARE(selection, first);
        execWith(dlg, [&] { dlg.Cancel_Button->click(); });
    }
    QCOMPARE(first, (QList<int>{7, 2, 2, 2, 1}));
}

void tst_PortSetup::keys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");

    // Enter in a list or on OK accepts through the default button; Escape rejects from anywhere.
    for (const char *name :
         {"BaudCombo", "ParityCombo", "DataBitsCombo", "StopBitsCombo", "FlowCtrlCombo", "OK_Button"}) {
        QTest::addRow("Enter in %s", name) << name << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::addRow("Escape in %s", name) << name << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }
    // A focused button other than the default takes Enter itself.
    QTest::newRow("Enter on Cancel presses Cancel") << "Cancel_Button" << int(Qt::Key_Return) << int(QDialog::Rejected);
    QTest::newRow("keypad Enter in a list") << "ParityCombo" << int(Qt::Key_Enter) << int(QDialog::Accepted);
    QTest::newRow("Escape on Help") << "HelpButton" << int(Qt::Key_Escape) << int(QDialog::Rejected);
}

void tst_PortSetup::keys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, result);

    // The lower-case n shows which way the dialog ended: OK stores it canonical, Cancel leaves it.
    ModeString = QStringLiteral("9600,n,8,1");
    PortSetup dlg(m_port->comm, &m_terminal);
    // Widgets are found by object name, the names used in the rows.
    auto *target = dlg.findChild<QWidget *>(focus);
    QVERIFY(target);
    bool focused = false;
    const int got = execWith(dlg, [&] {
        dlg.activateWindow();
        target->setFocus();
        // The key goes only once focus has arrived.
        focused = QTest::qWaitFor([&] { return QApplication::focusWidget() == target; });
        QTest::keyClick(target, Qt::Key(key));
        // If the key left the dialog open, ending with -1 stops the loop and makes the comparison
        // fail instead of waiting forever.
        if (dlg.isVisible())
            dlg.done(-1);
    });
    QVERIFY(focused);
    QCOMPARE(got, result);
    QCOMPARE(ModeString, result == QDialog::Accepted ? QStringLiteral("9600,N,8,1") : QStringLiteral("9600,n,8,1"));
}

void tst_PortSetup::helpKeysShowContents_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("byClick");

    QTest::newRow("Help button") << "HelpButton" << true;
    for (const char *name :
         {"BaudCombo", "ParityCombo", "DataBitsCombo", "StopBitsCombo", "FlowCtrlCombo", "OK_Button", "HelpButton"})
        QTest::addRow("F1 on %s", name) << name << false;
    // F1 with focus on Cancel shows no help.
    QTest::newRow("F1 on Cancel does nothing") << "Cancel_Button" << false;
}

void tst_PortSetup::helpKeysShowContents()
{
    QFETCH(QString, target);
    QFETCH(bool, byClick);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A help file with a contents and an index anchor, in a fresh directory.
    QFile help(dir.filePath(QStringLiteral("Portlark.Hlp")));
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.write("<html><body><h1><a name=\"contents\">Contents page</a></h1>"
               "<h1><a name=\"index\">Index page</a></h1></body></html>");
    help.close();
    const QString previous = QDir::currentPath();
    // The help file is looked up in the current directory, so the test moves there and back.
    QDir::setCurrent(dir.path());

    // HelpWindow is one instance shared across tests; hiding and clearing it keeps earlier tests
    // from counting.
    HelpWindow *window = HelpWindow::instance();
    window->hide();
    window->browser()->clear();
    QList<QEvent::Type> blocking;
    // Records every window-blocked and window-unblocked event the help window gets, letting each
    // through.
    struct Watch : QObject
    {
        QList<QEvent::Type> *seen;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::WindowBlocked || e->type() == QEvent::WindowUnblocked)
                seen->append(e->type());
            return false;
        }
    } watch;
    watch.seen = &blocking;
    (void)window->winId();
    window->windowHandle()->installEventFilter(&watch);

    ModeString = QStringLiteral("38400,O,7,2");
    PortSetup dlg(m_port->comm, &m_terminal);
    QWidget *widget = dlg.findChild<QWidget *>(target);
    QVERIFY(widget);
    bool stillOpen = false;
    bool blockedWhileOpen = true;
    QList<int> selection;
    const int result = execWith(dlg, [&] {
        if (byClick)
            static_cast<QPushButton *>(widget)->click();
        else
            QTest::keyClick(widget, Qt::Key_F1);
        stillOpen = dlg.isVisible();
        // The help window counts as blocked if the last such event was WindowBlocked.
        blockedWhileOpen = !blocking.isEmpty() && blocking.last() == QEvent::WindowBlocked;
        selection = {dlg.BaudCombo->currentIndex(), dlg.ParityCombo->currentIndex(), dlg.DataBitsCombo->currentIndex(),
                     dlg.StopBitsCombo->currentIndex()};
        dlg.Cancel_Button->click();
    });
    // Both are undone before any check, since a failing check returns from the test at once.
    window->windowHandle()->removeEventFilter(&watch);
    QDir::setCurrent(previous);

    QVERIFY(stillOpen);
    QCOMPARE(result, int(QDialog::Rejected));
    // Help changes no list: 38400, O, 7 and 2 stay at 8, 1, 2, 2.
    QCOMPARE(selection, (QList<int>{8, 1, 2, 2}));
    if (target == QLatin1String("Cancel_Button")) {
        QVERIFY(!window->isVisible());
        return;
    }
    QVERIFY(window->isVisible());
    QCOMPARE(window->currentFile(), QFileInfo(help).absoluteFilePath());
    QCOMPARE(window->browser()->source().fragment(), QStringLiteral("contents"));
    QVERIFY(window->browser()->toPlainText().contains(QStringLiteral("Contents page")));
    // The help stays usable over the modal dialog that asked for it.
    QVERIFY(!blockedWhileOpen);
    window->hide();
}

void tst_PortSetup::helpWithoutFile()
{
    // An empty directory, so there is no help file.
    QTemporaryDir empty;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(empty.path());
    HelpWindow *window = HelpWindow::instance();
    window->hide();

    PortSetup dlg(m_port->comm, &m_terminal);
    bool stillOpen = false;
    execWith(dlg, [&] {
        dlg.HelpButton->click();
        stillOpen = dlg.isVisible();
        dlg.Cancel_Button->click();
    });
    QDir::setCurrent(previous);

    QVERIFY(stillOpen);
    QVERIFY(window->isVisible());
    QVERIFY(window->currentFile().isEmpty());
    const QString shown = window->browser()->toPlainText();
    // The window itself names the file it missed and where it looked; no message box is raised.
    QVERIFY2(shown.contains(QStringLiteral("Portlark.Hlp")) && shown.contains(empty.path()), qPrintable(shown));
    QCOMPARE(visibleMessageBox(), nullptr);
    window->hide();
}

void tst_PortSetup::shippedHelpFile()
{
    // The help file the build puts beside the program opens at both topics,
    // and every link inside it leads somewhere.
    const QString previous = QDir::currentPath();
    // PORTLARK_BINARY_DIR, given by the build, is where the shipped help file sits.
    QDir::setCurrent(QStringLiteral(PORTLARK_BINARY_DIR));
    HelpWindow *window = HelpWindow::instance();
    // Asks for the index topic; the file is loaded by then, so the directory can be restored at
    // once.
    ShowHelpIndex(&m_terminal);
    QDir::setCurrent(previous);

    QCOMPARE(QFileInfo(window->currentFile()).fileName(), QStringLiteral("Portlark.Hlp"));
    QCOMPARE(window->browser()->source().fragment(), QStringLiteral("index"));

    QSet<QString> anchors;
    QStringList links;
    const QTextDocument *doc = window->browser()->document();
    // Walks each fragment of each block, gathering anchor names and every in-page link '#name'
    // without its '#'.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            for (const QString &name : format.anchorNames())
                anchors.insert(name);
            if (format.isAnchor() && format.anchorHref().startsWith(u'#'))
                links << format.anchorHref().mid(1);
        }
    }
    QVERIFY(anchors.contains(QStringLiteral("index")));
    QVERIFY(anchors.contains(QStringLiteral("contents")));
    // More than 20 in-page links, each of which must name an anchor in the file.
    QVERIFY(links.size() > 20);
    for (const QString &link : std::as_const(links))
        QVERIFY2(anchors.contains(link), qPrintable(link));
    const QString text = window->browser()->toPlainText();
    // The help must mention the settings file, its keys and the port names it takes.
    for (const char *needed : {"NerovaPortlark.ini", "COMModeString", "DTREnable", "RTSEnable", "Handshake", "CommPort",
                               "COM32", "/dev/ttyS0", "loopback", "/dev/serial/by-id"})
        QVERIFY2(text.contains(QLatin1String(needed)), needed);
    window->hide();
}

// QTEST_MAIN makes the QApplication the dialog and help window need.
QTEST_MAIN(tst_PortSetup)
#include "tst_portsetup.moc"
