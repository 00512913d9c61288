/*
 * Drives FramingChooser through its child widgets, found by object name, as a user would, and
 * reads the result back as settings text. The first test starts from a framing text set with
 * setSettings, changes one control, and expects exactly one changed signal. It also expects a text
 * that parses back to equal settings, a decoder key that round-trips, and idle-gap controls shown
 * only for idle-gap framing. The second test types rejected input and expects nothing applied, the
 * problem shown on the box, and every held-back choice applied in one signal once the input is
 * accepted.
 */
#include "framingchooser.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

// Turns a row's framing text into settings; a start text that does not parse aborts the whole run
// with qFatal rather than failing just that row.
FramingSettings settingsOf(const QString &text)
{
    QString error;
    const std::optional<FramingSettings> s = FramingSettings::parse(text, &error);
    if (!s)
        qFatal("test settings \"%s\" do not parse: %s", qPrintable(text), qPrintable(error));
    return *s;
}

// Does what a user does to one control: "combo" chooses the item with that
// text, "type" replaces a box's text by typing, "enter" types and presses
// Enter.
void act(FramingChooser &chooser, const QString &control, const QString &how, const QString &what)
{
    // A renamed control fails here with its name as the message. QVERIFY inside this void helper
    // only returns from the helper, so callers check QTest::currentTestFailed() afterwards.
    QWidget *w = chooser.findChild<QWidget *>(control);
    QVERIFY2(w, qPrintable(control));
    // A hidden control is one the user cannot reach for the current framing kind, so acting on it
    // would not be something a user can do.
    QVERIFY2(w->isVisible(), qPrintable(control + QStringLiteral(" is hidden")));
    if (how == QLatin1String("combo")) {
        auto *box = qobject_cast<QComboBox *>(w);
        // The match is on the shown item text, e.g. "high byte first", not on the key written into
        // the settings text ("be").
        const int i = box->findText(what);
        QVERIFY2(i >= 0, qPrintable(what));
        box->setCurrentIndex(i);
        return;
    }
    QLineEdit *edit = qobject_cast<QLineEdit *>(w);
    // Keys still go to the spin box, which passes them to its inner line edit; that inner edit is
    // the one whose text must be selected so typing replaces the old value.
    if (auto *spin = qobject_cast<QSpinBox *>(w)) {
        spin->setFocus();
        edit = spin->findChild<QLineEdit *>();
    }
    QVERIFY(edit);
    edit->selectAll();
    // keyClicks with an empty string types nothing, so Delete is what clears the selected text;
    // the row that empties the Modbus mode relies on this.
    if (what.isEmpty())
        QTest::keyClick(w, Qt::Key_Delete);
    QTest::keyClicks(w, what);
    // Return makes the chooser judge the text at once instead of after a pause in typing.
    if (how == QLatin1String("enter"))
        QTest::keyClick(w, Qt::Key_Return);
}

} // namespace

// Each test slot has a _data slot that supplies its rows through QTest columns.
class tst_FramingChooser : public QObject
{
    Q_OBJECT

private slots:
    void everyFramingReadsBack_data();
    void everyFramingReadsBack();
    void badInputIsNotApplied_data();
    void badInputIsNotApplied();
};

void tst_FramingChooser::everyFramingReadsBack_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("decode");

    // Only the hdlc row changes decodeKind; every other row expects the decoder to stay at auto.
    const QString autoDecode = QStringLiteral("auto");
    // Switching from line to idle gap keeps the max=4096 option and fills in a gap of 3.5
    // character times.
    QTest::newRow("idle gap chosen") << "line:cr;max=4096"
                                     << "framingKind"
                                     << "combo"
                                     << "Idle gap"
                                     << "idle:3.5ch;max=4096" << autoDecode;
    QTest::newRow("line end") << "line:crlf"
                              << "lineEnd"
                              << "combo"
                              << "LF"
                              << "line:lf" << autoDecode;
    // Typed hex may be lower case and separated by a comma and space; it reads back upper case
    // with no separators, and "before" is kept.
    QTest::newRow("delimiter typed") << "delimiter:0D0A:before"
                                     << "delimiterBytes"
                                     << "type"
                                     << "7e, 7D"
                                     << "delimiter:7E7D:before" << autoDecode;
    // Choosing a check where there was none adds it with byte order "be".
    QTest::newRow("delimiter with a check") << "delimiter:7E:after"
                                            << "checkKind"
                                            << "combo"
                                            << "CRC-16/CCITT-FALSE"
                                            << "delimiter:7E:after;check=crc16-ccitt-false,be" << autoDecode;
    QTest::newRow("slip check order") << "slip;check=crc16-x25,le"
                                      << "checkOrder"
                                      << "combo"
                                      << "high byte first"
                                      << "slip;check=crc16-x25,be" << autoDecode;
    QTest::newRow("cobs one-byte check") << "cobs"
                                         << "checkKind"
                                         << "combo"
                                         << "XOR 8"
                                         << "cobs;check=xor8,le" << autoDecode;
    QTest::newRow("hdlc decoded as payload") << "hdlc"
                                             << "decodeKind"
                                             << "combo"
                                             << "Payload"
                                             << "hdlc" << QStringLiteral("payload");
    // lengthAdd takes typed text; if it is a spin box, act reaches its inner line edit.
    QTest::newRow("length field added constant")
        << "length:offset=2,size=2,order=le,counts=frame,add=0;check=crc32,le"
        << "lengthAdd"
        << "type"
        << "-3"
        << "length:offset=2,size=2,order=le,counts=frame,add=-3;check=crc32,le" << autoDecode;
    QTest::newRow("length field size") << "length:offset=0,size=1,order=be,counts=payload,add=0"
                                       << "lengthSize"
                                       << "combo"
                                       << "4"
                                       << "length:offset=0,size=4,order=be,counts=payload,add=0" << autoDecode;
    // Changing the size keeps the check's from=2.
    QTest::newRow("fixed size keeps its cover") << "fixed:16;check=sum8,le,from=2"
                                                << "fixedSize"
                                                << "type"
                                                << "24"
                                                << "fixed:24;check=sum8,le,from=2" << autoDecode;
    QTest::newRow("modbus rtu mode") << "modbus-rtu"
                                     << "modbusMode"
                                     << "type"
                                     << "19200,E,8,1"
                                     << "modbus-rtu:19200,E,8,1" << autoDecode;
    // Emptying the mode removes the ":9600,N,8,1" part entirely.
    QTest::newRow("modbus rtu back to the port's mode") << "modbus-rtu:9600,N,8,1"
                                                        << "modbusMode"
                                                        << "type"
                                                        << ""
                                                        << "modbus-rtu" << autoDecode;
    // Switching to Modbus RTU drops the SLIP check, leaving bare "modbus-rtu".
    QTest::newRow("switch to modbus rtu") << "slip;check=crc16-modbus,le"
                                          << "framingKind"
                                          << "combo"
                                          << "Modbus RTU"
                                          << "modbus-rtu" << autoDecode;
}

void tst_FramingChooser::everyFramingReadsBack()
{
    QFETCH(QString, start);
    QFETCH(QString, control);
    QFETCH(QString, how);
    QFETCH(QString, what);
    QFETCH(QString, expected);
    QFETCH(QString, decode);

    QWidget window;
    // The label is registered as an idle-gap control, so the test can see the chooser show it only
    // for idle-gap framing.
    auto *gapControl = new QLabel(QStringLiteral("gap"), &window);
    auto *chooser = new FramingChooser(&window);
    chooser->move(0, 40);
    chooser->setIdleGapControls({gapControl});
    window.show();
    // The spy exists before setSettings, so the single signal counted later also proves
    // setSettings emitted none.
    QSignalSpy changed(chooser, &FramingChooser::changed);

    // What it is given it shows, and offers unchanged, without a signal.
    const FramingSettings given = settingsOf(start);
    chooser->setSettings(given, DecodeAs::Auto);
    QCOMPARE(chooser->settings(), given);
    QCOMPARE(chooser->settings().toText(), start);
    QCOMPARE(gapControl->isVisible(), given.kind == FramingSettings::IdleGap);

    act(*chooser, control, how, what);
    // A failed check inside act only left act; this stops the test too.
    if (QTest::currentTestFailed())
        return;
    // Typing applies once, when it pauses; a choice at once.
    if (changed.isEmpty())
        QVERIFY(changed.wait(5000));
    // Runs pending events once more, so a second, late emission would be counted before the size
    // is checked.
    QTest::qWait(0);
    QCOMPARE(changed.size(), 1);

    const FramingSettings s = chooser->settings();
    QCOMPARE(s.toText(), expected);
    // Parsing the chooser's own text must give equal settings, so nothing set through the controls
    // is lost in text form.
    QCOMPARE(FramingSettings::parse(s.toText()), std::optional<FramingSettings>(s));
    QCOMPARE(chooser->decodeAs().key(), decode);
    QVERIFY(chooser->problem().isEmpty());
    QCOMPARE(gapControl->isVisible(), s.kind == FramingSettings::IdleGap);

    // What the settings keep of the decoder reads back too.
    const QString key = FramingChooser::decodeAsKey(chooser->decodeAs());
    // The key stored in the program's settings must map back to the same decoder choice.
    QCOMPARE(FramingChooser::decodeAsFromKey(key), std::optional<DecodeAs>(chooser->decodeAs()));
}

void tst_FramingChooser::badInputIsNotApplied_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("expected");

    // "0D 0" leaves the second byte with one hex digit.
    QTest::newRow("delimiter half a byte") << "delimiter:0A:after"
                                           << "delimiterBytes"
                                           << "0D 0"
                                           << "0D 0A"
                                           << "delimiter:0D0A:after";
    QTest::newRow("delimiter not hex") << "delimiter:0A:after"
                                       << "delimiterBytes"
                                       << "CR"
                                       << "0D"
                                       << "delimiter:0D:after";
    // 17 bytes are rejected; the same first 16 are accepted.
    QTest::newRow("delimiter too long") << "delimiter:0A:before"
                                        << "delimiterBytes"
                                        << "00112233445566778899AABBCCDDEEFF00"
                                        << "00112233445566778899AABBCCDDEEFF"
                                        << "delimiter:00112233445566778899AABBCCDDEEFF:before";
    QTest::newRow("modbus mode not a mode") << "modbus-rtu"
                                            << "modbusMode"
                                            << "fast"
                                            << "115200,N,8,2"
                                            << "modbus-rtu:115200,N,8,2";
    // ";max=100" inside the mode would add another option to the settings text, so the whole entry
    // is rejected.
    QTest::newRow("modbus mode smuggling an option") << "modbus-rtu"
                                                     << "modbusMode"
                                                     << "9600,N,8,1;max=100"
                                                     << "9600,N,8,1"
                                                     << "modbus-rtu:9600,N,8,1";
    // 200 exceeds max=100; 100, equal to it, is accepted.
    QTest::newRow("fixed size over the largest frame") << "fixed:16;max=100"
                                                       << "fixedSize"
                                                       << "200"
                                                       << "100"
                                                       << "fixed:100;max=100";
}

void tst_FramingChooser::badInputIsNotApplied()
{
    QFETCH(QString, start);
    QFETCH(QString, control);
    QFETCH(QString, bad);
    QFETCH(QString, good);
    QFETCH(QString, expected);

    // Unlike the first test, no idle-gap controls are registered here.
    FramingChooser chooser;
    chooser.show();
    const FramingSettings given = settingsOf(start);
    // Starting from modbus-rtu decoding lets the later Payload choice be seen as held back.
    chooser.setSettings(given, DecodeAs::fromKey(u"modbus-rtu").value());
    // The spy is made after setSettings here, so only what the controls cause is counted.
    QSignalSpy changed(&chooser, &FramingChooser::changed);
    QWidget *box = chooser.findChild<QWidget *>(control);
    QVERIFY(box);
    // Kept to check that the tool tip returns to it once the input is accepted.
    const QString usualTip = box->toolTip();

    // Enter ends the typing: what was typed is judged now.
    act(chooser, control, QStringLiteral("enter"), bad);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(chooser.settings(), given);
    QVERIFY(!chooser.problem().isEmpty());
    QVERIFY2(box->toolTip().contains(chooser.problem()), qPrintable(box->toolTip()));
    // The problem is shown in two places: contained in the box's tool tip and as a background in
    // its style sheet.
    QVERIFY(box->styleSheet().contains(QLatin1String("background")));

    // Another choice does not carry the bad parameter in with it either.
    chooser.decodeKind->setCurrentIndex(chooser.decodeKind->findText(QStringLiteral("Payload")));
    // While the box holds rejected text, another choice emits nothing and is not applied.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(chooser.decodeAs(), DecodeAs::fromKey(u"modbus-rtu").value());

    act(chooser, control, QStringLiteral("enter"), good);
    // Accepted text applies everything held back in one signal: the framing and the Payload
    // decoder chosen while the text was bad.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(chooser.settings().toText(), expected);
    QCOMPARE(chooser.decodeAs(), DecodeAs::fromKey(u"payload").value());
    QVERIFY(chooser.problem().isEmpty());
    // Acceptance restores the usual tool tip and empties the style sheet.
    QCOMPARE(box->toolTip(), usualTip);
    QVERIFY(box->styleSheet().isEmpty());
}

// QTEST_MAIN creates the QApplication that the widgets in both tests need.
QTEST_MAIN(tst_FramingChooser)
#include "tst_framingchooser.moc"
