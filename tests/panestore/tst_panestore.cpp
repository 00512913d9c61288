/*
 * Checks the byte store kept for each attached pane, keyed by the box's hWnd handle. AttachPane
 * takes the box's current text as its bytes; GetPaneBytes and SetPaneBytes read and replace those
 * bytes; appendAtEnd adds to them; DetachPane removes the entry and gives the box back its own key
 * handling. Each test attaches before it reads and detaches before the box goes out of scope. A
 * lookup on a handle that isn't attached, a second attach, a second detach and a null box all
 * throw PaneError. DisplayText is tested on its own: NUL becomes a space, while bytes 1 to 0x20
 * and 0x7F to 0xFF pass unchanged.
 */
#include "binarytextbox.h"
#include "bytelineedit.h"
#include "bytetext.h"

#include <QTest>

using namespace BinaryTextBox;

// The pane store: attaching, detaching, reading and replacing a pane's bytes,
// and the display form of bytes.
class tst_PaneStore : public QObject
{
    Q_OBJECT

private slots:
    void displayText_data();
    void displayText();
    void attachTakesTextAsBytes();
    void missingAndDuplicateKeys_data();
    void missingAndDuplicateKeys();
    void receiveAppendKeepsInvariant();
    void clearLeavesEmptyEntry();
    void panesAreIndependent();
    void detachRemovesFilterAndEntries();
    void appendDoesNotTouchOtherCopies();
};

void tst_PaneStore::displayText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Each NUL is shown as a space, so the output keeps the input's length: the three bytes
    // "\0A\0" become " A ".
    QTest::newRow("NUL A NUL") << QByteArray("\0A\0", 3) << QByteArray(" A ");
    QByteArray controls;
    // Bytes 0x01 through 0x20 inclusive; starting at 1 leaves out NUL, which the row above covers.
    for (int i = 1; i <= 0x20; ++i)
        controls.append(char(i));
    QTest::newRow("controls and space unchanged") << controls << controls;
    QByteArray high;
    // An int counter reaches 0xFF and then stops, and char(i) gives each byte value from 0x7F to
    // 0xFF once.
    for (int i = 0x7F; i <= 0xFF; ++i)
        high.append(char(i));
    QTest::newRow("7F to FF unchanged") << high << high;
}

void tst_PaneStore::displayText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, shown);
    QCOMPARE(DisplayText(bytes), shown);
}

void tst_PaneStore::attachTakesTextAsBytes()
{
    ByteLineEdit box;
    box.setText("abc");
    // Attach copies the box's text at that moment into the store, so the "abc" set before it is
    // what GetPaneBytes returns.
    AttachPane(&box);
    QVERIFY(IsAttached(box.hWnd()));
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("abc"));
    DetachPane(&box);
}

void tst_PaneStore::missingAndDuplicateKeys_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("attach twice") << "attach";
    QTest::newRow("detach unknown") << "detach";
    QTest::newRow("get unknown") << "get";
    QTest::newRow("set unknown") << "set";
    QTest::newRow("detach twice") << "detachTwice";
    QTest::newRow("attach null") << "attachNull";
}

void tst_PaneStore::missingAndDuplicateKeys()
{
    QFETCH(QString, operation);
    ByteLineEdit box;
    box.setText("xy");
    // The handle is read once, before any attach, so the same key is used after a detach as well.
    const int h = box.hWnd();

    if (operation == "attach") {
        AttachPane(&box);
        QVERIFY_THROWS_EXCEPTION(PaneError, AttachPane(&box));
        // The failed attach changed nothing: one detach undoes the first.
        QCOMPARE(GetPaneBytes(h), QByteArray("xy"));
        DetachPane(&box);
        QVERIFY(!IsAttached(h));
    } else if (operation == "detach") {
        QVERIFY_THROWS_EXCEPTION(PaneError, DetachPane(&box));
    } else if (operation == "get") {
        QVERIFY_THROWS_EXCEPTION(PaneError, GetPaneBytes(h));
    } else if (operation == "set") {
        QVERIFY_THROWS_EXCEPTION(PaneError, SetPaneBytes(h, "a"));
        // A refused set must not create an entry as a side effect.
        QVERIFY(!IsAttached(h));
    } else if (operation == "detachTwice") {
        AttachPane(&box);
        DetachPane(&box);
        QVERIFY_THROWS_EXCEPTION(PaneError, DetachPane(&box));
    } else {
        // The remaining row, attachNull: a null box is refused with the same PaneError.
        QVERIFY_THROWS_EXCEPTION(PaneError, AttachPane(nullptr));
    }
}

void tst_PaneStore::receiveAppendKeepsInvariant()
{
    ByteLineEdit box;
    box.setText("OK");
    // Locked like a receive pane, the box must still take bytes from appendAtEnd.
    box.setLocked(true);
    AttachPane(&box);
    const QByteArray received("\r\n");
    // As the receive path appends: the bytes, the caret to the new end.
    box.appendAtEnd(received);

    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("OK\r\n"));
    // Text() and the stored bytes agree: the two bytes of "OK" plus CR LF make 4, and the caret
    // sits at that end.
    QCOMPARE(box.Text().size(), 4);
    QCOMPARE(box.SelStart(), 4);
    DetachPane(&box);
}

void tst_PaneStore::clearLeavesEmptyEntry()
{
    ByteLineEdit box;
    box.setText("abc");
    AttachPane(&box);
    // Box and store are both emptied; the entry stays, holding zero bytes, and is not removed.
    box.setText(QByteArray());
    SetPaneBytes(box.hWnd(), QByteArray());
    QVERIFY(IsAttached(box.hWnd()));
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray());
    DetachPane(&box);
}

void tst_PaneStore::panesAreIndependent()
{
    ByteLineEdit one;
    ByteLineEdit two;
    // Distinct boxes must have distinct handles, or both panes would share one store entry.
    QVERIFY(one.hWnd() != two.hWnd());
    one.setText("1");
    two.setText("2");
    AttachPane(&one);
    AttachPane(&two);
    // The explicit length 2 keeps both NULs; a bare literal would stop at the first NUL.
    SetPaneBytes(one.hWnd(), QByteArray("\0\0", 2));
    two.appendAtEnd("x");
    QCOMPARE(GetPaneBytes(one.hWnd()), QByteArray("\0\0", 2));
    QCOMPARE(GetPaneBytes(two.hWnd()), QByteArray("2x"));
    DetachPane(&one);
    // Detaching one pane leaves the other's entry as it was.
    QCOMPARE(GetPaneBytes(two.hWnd()), QByteArray("2x"));
    DetachPane(&two);
}

void tst_PaneStore::detachRemovesFilterAndEntries()
{
    ByteLineEdit box;
    AttachPane(&box);
    // Attached: Enter is the pane's own key and inserts CR LF.
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(box.Text(), QByteArray("\r\n"));
    DetachPane(&box);
    QVERIFY(!IsAttached(box.hWnd()));
    // Detached: the box's own handling is back, which leaves Enter alone.
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(box.Text(), QByteArray("\r\n"));
    // And it can be attached again afterwards.
    AttachPane(&box);
    // Attaching again takes the box's text anew, here the CR LF left from the first attach.
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("\r\n"));
    DetachPane(&box);
}

void tst_PaneStore::appendDoesNotTouchOtherCopies()
{
    ByteLineEdit box;
    box.setText("ab");
    AttachPane(&box);
    // before is read before the append and must still hold "ab" after the store grows.
    const QByteArray before = GetPaneBytes(box.hWnd());
    // The appended NUL is kept as a byte, so the store holds 4 bytes and not 3.
    box.appendAtEnd(QByteArray("\0c", 2));
    QCOMPARE(before, QByteArray("ab"));
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("ab\0c", 4));
    DetachPane(&box);
}

QTEST_MAIN(tst_PaneStore)
#include "tst_panestore.moc"
