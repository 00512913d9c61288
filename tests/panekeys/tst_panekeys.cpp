/*
 * Drives a ByteLineEdit with an attached pane through real key events and checks that the pane's
 * byte store and the box's visible text change together. The data-driven rows give starting bytes,
 * a selection in bytes, a list of strokes and the bytes expected at the end; other tests cover a
 * locked box, the clipboard keys with NUL bytes in the data, focus moves by Tab, which keys a
 * window shortcut may take from the pane, and the modifier mask. Each box is attached with
 * AttachPane before keys are sent and detached with DetachPane at the end, and init empties the
 * clipboard so one test's copies cannot feed another test's paste.
 */
#include "binarytextbox.h"
#include "bytelineedit.h"
#include "bytetext.h"
#include "keystrokes.h"
#include "paneclipboard.h"
#include "panewindowproc.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

using namespace BinaryTextBox;

// Keys on a real pane box: after every key the pane's bytes and the box's
// visible text must show the same edit.
class tst_PaneKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void editing_data();
    void editing();
    void readOnlyPane_data();
    void readOnlyPane();
    void readOnlyCopyAndSelect();
    void clipboardKeys();
    void pastePrivateBlockWithNuls();
    void pastePlainTextFromOtherProgram();
    void copyWithoutSelectionKeepsClipboard();
    void cutEvenWhenNothingUsableToPaste();
    void tabMovesFocus();
    void paneKeysWinOverWindowShortcuts_data();
    void paneKeysWinOverWindowShortcuts();
    void modifierMask_data();
    void modifierMask();

private:
    void checkInStep(const ByteLineEdit &box);
};

// QTest runs this before every test function and every data row, so each paste sees only what that
// row put on the clipboard.
void tst_PaneKeys::init()
{
    QApplication::clipboard()->clear();
}

// The store rendered by DisplayText must equal the box's text; for example bytes "a\0cd" must show
// as "a cd", since a NUL is displayed as a space elsewhere in these tests.
void tst_PaneKeys::checkInStep(const ByteLineEdit &box)
{
    QCOMPARE(DisplayText(GetPaneBytes(box.hWnd())), box.Text());
}

void tst_PaneKeys::editing_data()
{
    // Start and length are byte offsets into initial; expected is the whole store after every
    // stroke has been sent.
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<KeyStrokes>("strokes");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray abcd("abcd");
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const auto alt = Qt::AltModifier;

    // With length 0 the selection is just a caret: at 2, 'X' lands between 'b' and 'c'.
    QTest::newRow("type X at caret") << abcd << 2 << 0 << KeyStrokes{typed('X')} << QByteArray("abXcd");
    QTest::newRow("type X over selection") << abcd << 1 << 2 << KeyStrokes{typed('X')} << QByteArray("aXd");
    // U+00E9 fits in one byte and is stored as 0xE9, while U+20AC in the next row is beyond
    // Latin-1 and must leave the bytes as they were.
    QTest::newRow("type E9") << abcd << 4 << 0 << KeyStrokes{typed(QChar(0xE9))} << QByteArray("abcd\xE9");
    QTest::newRow("type beyond Latin-1") << abcd << 1 << 0 << KeyStrokes{typed(QChar(0x20AC))} << abcd;
    // One key event carrying two characters inserts both, each as one byte, before the caret at 0.
    QTest::newRow("multi-character text")
        << abcd << 0 << 0 << KeyStrokes{key(Qt::Key_unknown, {}, QStringLiteral(u"\u00E9x"))}
        << QByteArray("\xE9xabcd");
    // Backspace removes the byte before the caret or the selection; at 0 there is nothing before
    // it.
    QTest::newRow("Backspace at 0") << abcd << 0 << 0 << KeyStrokes{key(Qt::Key_Backspace, {}, "\b")} << abcd;
    QTest::newRow("Backspace at 2") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Backspace, {}, "\b")}
                                    << QByteArray("acd");
    QTest::newRow("Backspace selection") << abcd << 1 << 2 << KeyStrokes{key(Qt::Key_Backspace, {}, "\b")}
                                         << QByteArray("ad");
    // The event has no text at all and still deletes, so Backspace is recognised by its key code,
    // not by the "\b" it usually carries.
    QTest::newRow("Backspace without text")
        << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Backspace)} << QByteArray("abd");
    QTest::newRow("Shift+Backspace") << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Backspace, shift, "\b")}
                                     << QByteArray("abd");
    // Shift and Ctrl do not change what Backspace does, but the Alt rows below must leave the
    // bytes alone.
    QTest::newRow("Ctrl+Backspace") << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Backspace, ctrl, "\x7f")}
                                    << QByteArray("abd");
    // Ctrl+H carrying "\x08" is treated as Backspace: at 2 it removes 'b'.
    QTest::newRow("Ctrl+H deletes as Backspace")
        << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_H, ctrl, "\x08")} << QByteArray("acd");
    QTest::newRow("Ctrl+H over selection")
        << abcd << 1 << 2 << KeyStrokes{key(Qt::Key_H, ctrl, "\x08")} << QByteArray("ad");
    QTest::newRow("Ctrl+H at 0") << abcd << 0 << 0 << KeyStrokes{key(Qt::Key_H, ctrl, "\x08")} << abcd;
    QTest::newRow("Alt+Backspace") << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Backspace, alt, "\b")} << abcd;
    QTest::newRow("Alt+Shift+Backspace") << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Backspace, alt | shift, "\b")}
                                         << abcd;
    // Delete removes the byte after the caret, so at the end (4) nothing changes.
    QTest::newRow("Delete at end") << abcd << 4 << 0 << KeyStrokes{key(Qt::Key_Delete, {}, "\x7f")} << abcd;
    QTest::newRow("Delete at 1") << abcd << 1 << 0 << KeyStrokes{key(Qt::Key_Delete, {}, "\x7f")} << QByteArray("acd");
    QTest::newRow("Delete selection") << abcd << 1 << 2 << KeyStrokes{key(Qt::Key_Delete)} << QByteArray("ad");
    // Without a selection Shift+Delete removes the byte before the caret, like Backspace: at 3 it
    // takes 'c', and at 0 nothing.
    QTest::newRow("Shift+Delete no selection")
        << abcd << 3 << 0 << KeyStrokes{key(Qt::Key_Delete, shift)} << QByteArray("abd");
    QTest::newRow("Shift+Delete no selection at 0") << abcd << 0 << 0 << KeyStrokes{key(Qt::Key_Delete, shift)} << abcd;
    // Ctrl+Delete with no selection removes everything from the caret to the end: at 1, "bcd" goes
    // and "a" stays.
    QTest::newRow("Ctrl+Delete no selection")
        << abcd << 1 << 0 << KeyStrokes{key(Qt::Key_Delete, ctrl)} << QByteArray("a");
    QTest::newRow("Ctrl+Delete selection")
        << abcd << 1 << 2 << KeyStrokes{key(Qt::Key_Delete, ctrl)} << QByteArray("ad");
    // Adding Shift to Ctrl+Delete brings back the single-byte Delete: at 1 only 'b' goes.
    QTest::newRow("Ctrl+Shift+Delete") << abcd << 1 << 0 << KeyStrokes{key(Qt::Key_Delete, ctrl | shift)}
                                       << QByteArray("acd");
    QTest::newRow("Alt+Delete") << abcd << 1 << 0 << KeyStrokes{key(Qt::Key_Delete, alt)} << abcd;
    // Enter replaces the selection "bc" with the two bytes CR LF, giving "a\r\nd".
    QTest::newRow("Enter with selection")
        << abcd << 1 << 2 << KeyStrokes{key(Qt::Key_Return, {}, "\r")} << QByteArray("a\r\nd");
    QTest::newRow("keypad Enter at end") << abcd << 4 << 0 << KeyStrokes{key(Qt::Key_Enter, {}, "\r")}
                                         << QByteArray("abcd\r\n");
    // The caret ends after both CR and LF, so the Z typed next follows them.
    QTest::newRow("Enter then type") << abcd << 0 << 0 << KeyStrokes{key(Qt::Key_Return, {}, "\r"), typed('Z')}
                                     << QByteArray("\r\nZabcd");
    // These keys carry text, yet none of them may insert it or edit the store.
    QTest::newRow("Tab inserts nothing") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Tab, {}, "\t")} << abcd;
    QTest::newRow("Ctrl+Z as letter") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Z, ctrl, "z")} << abcd;
    QTest::newRow("Ctrl+Z as control code") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Z, ctrl, "\x1a")} << abcd;
    QTest::newRow("Ctrl+1") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_1, ctrl, "1")} << abcd;
    QTest::newRow("Ctrl+Space") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Space, ctrl, " ")} << abcd;
    QTest::newRow("Escape") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_Escape, {}, "\x1b")} << abcd;
    QTest::newRow("Alt+a") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_A, alt, "a")} << abcd;
    QTest::newRow("Ctrl+X without selection") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_X, ctrl, "\x18")} << abcd;
    QTest::newRow("F10 alone") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_F10)} << abcd;
    // Ctrl+A selects all four bytes, so the typed 'Q' replaces the whole store.
    QTest::newRow("Ctrl+A then type") << abcd << 2 << 0 << KeyStrokes{key(Qt::Key_A, ctrl, "a"), typed('Q')}
                                      << QByteArray("Q");
    // Trace: End puts the caret at 4, Home at 0, Right at 1, Shift+Right selects 'b', '-' replaces
    // it to give "a-cd", End moves to 4 and '!' is appended.
    QTest::newRow("navigate then type") << abcd << 4 << 0
                                        << KeyStrokes{key(Qt::Key_Home), key(Qt::Key_Right), key(Qt::Key_Right, shift),
                                                      typed('-'),        key(Qt::Key_End),   typed('!')}
                                        << QByteArray("a-cd!");
    // A NUL either side of the caret stays a NUL byte in the store and is not turned into the
    // space the text shows.
    QTest::newRow("NULs stay NULs around typing")
        << QByteArray("\0\0", 2) << 1 << 0 << KeyStrokes{typed('A')} << QByteArray("\0A\0", 3);
}

// Each row sets the box's text from the display form first, then the pane's store to the raw
// bytes, so both start in step even when initial holds NULs.
void tst_PaneKeys::editing()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(KeyStrokes, strokes);
    QFETCH(QByteArray, expected);

    ByteLineEdit box;
    box.setText(DisplayText(initial));
    AttachPane(&box);
    SetPaneBytes(box.hWnd(), initial);
    box.setSelStart(start);
    box.setSelLength(length);
    for (const KeyStroke &s : strokes) {
        send(&box, s);
        // Checking after every stroke catches a stroke that changes one side only, which the final
        // compare on the store alone would miss.
        checkInStep(box);
    }
    QCOMPARE(GetPaneBytes(box.hWnd()), expected);
    DetachPane(&box);
}

// Every stroke that edits or pastes in an editable box; each row sends just one to a locked box
// holding a selection.
void tst_PaneKeys::readOnlyPane_data()
{
    QTest::addColumn<KeyStroke>("stroke");
    QTest::newRow("type") << typed('X');
    QTest::newRow("Backspace") << key(Qt::Key_Backspace, {}, "\b");
    QTest::newRow("Delete") << key(Qt::Key_Delete);
    QTest::newRow("Shift+Delete cut") << key(Qt::Key_Delete, Qt::ShiftModifier);
    QTest::newRow("Ctrl+Delete") << key(Qt::Key_Delete, Qt::ControlModifier);
    QTest::newRow("Enter") << key(Qt::Key_Return, {}, "\r");
    QTest::newRow("Ctrl+V") << key(Qt::Key_V, Qt::ControlModifier, "\x16");
    QTest::newRow("Shift+Insert") << key(Qt::Key_Insert, Qt::ShiftModifier);
    QTest::newRow("Ctrl+X") << key(Qt::Key_X, Qt::ControlModifier, "\x18");
}

// Bytes are put on the clipboard so the paste keys have something to insert. No SetPaneBytes call
// is made here: the compares expect the pane to hold the box's text "abcd" before and after the
// stroke.
void tst_PaneKeys::readOnlyPane()
{
    QFETCH(KeyStroke, stroke);
    PutBytesOnClipboard(0, "paste");
    ByteLineEdit box;
    box.setText("abcd");
    box.setLocked(true);
    AttachPane(&box);
    box.setSelStart(1);
    box.setSelLength(2);
    send(&box, stroke);
    checkInStep(box);
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("abcd"));
    QCOMPARE(box.Text(), QByteArray("abcd"));
    DetachPane(&box);
}

// A locked box still lets the user select and copy. Its text " x " stands for the store "\0x\0";
// Home then Shift+End selects all three bytes, and the copy must take the store's bytes, NULs
// included, not the displayed text.
void tst_PaneKeys::readOnlyCopyAndSelect()
{
    ByteLineEdit box;
    box.setText(" x ");
    box.setLocked(true);
    AttachPane(&box);
    SetPaneBytes(box.hWnd(), QByteArray("\0x\0", 3));
    QTest::keyClick(&box, Qt::Key_Home);
    QTest::keyClick(&box, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(box.SelLength(), 3);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    QCOMPARE(GetBytesFromClipboard(0), QByteArray("\0x\0", 3));
    DetachPane(&box);
}

void tst_PaneKeys::clipboardKeys()
{
    ByteLineEdit box;
    box.setText("abcd");
    AttachPane(&box);
    // The handle is used for the store and for the clipboard reads below.
    const int h = box.hWnd();
    SetPaneBytes(h, QByteArray("a\0cd", 4));

    // Ctrl+C copies the exact bytes, NUL included; the text stays.
    box.setSelStart(1);
    box.setSelLength(2);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    checkInStep(box);
    QCOMPARE(GetBytesFromClipboard(h), QByteArray("\0c", 2));
    QCOMPARE(QApplication::clipboard()->text(), QString()); // plain text ends at the NUL

    // Ctrl+V at the end acts once: the Ctrl+V character does not type.
    box.setSelStart(4);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    checkInStep(box);
    QCOMPARE(GetPaneBytes(h), QByteArray("a\0cd\0c", 6));
    // Two bytes pasted at 4 leave the caret at 6, after the pasted block.
    QCOMPARE(box.SelStart(), 6);

    // Ctrl+X cuts.
    box.setSelStart(0);
    box.setSelLength(1);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
    checkInStep(box);
    // The selection 0..1 is 'a', so the store loses it and the clipboard holds it.
    QCOMPARE(GetPaneBytes(h), QByteArray("\0cd\0c", 5));
    QCOMPARE(GetBytesFromClipboard(h), QByteArray("a"));

    // Shift+Delete with a selection cuts, Shift+Insert pastes, Ctrl+Insert copies.
    box.setSelStart(1);
    box.setSelLength(2);
    QTest::keyClick(&box, Qt::Key_Delete, Qt::ShiftModifier);
    checkInStep(box);
    // Trace: store "\0cd\0c" with bytes 1 and 2 ("cd") selected; the cut leaves "\0\0c".
    QCOMPARE(GetPaneBytes(h), QByteArray("\0\0c", 3));
    QCOMPARE(GetBytesFromClipboard(h), QByteArray("cd"));
    box.setSelStart(0);
    // With the caret at 0, Shift+Insert pastes the "cd" just cut, giving "cd\0\0c".
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ShiftModifier);
    checkInStep(box);
    QCOMPARE(GetPaneBytes(h), QByteArray("cd\0\0c", 5));
    box.setSelStart(4);
    box.setSelLength(1);
    // Byte 4 is 'c'; Ctrl+Insert copies it and must leave the store as it was.
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(GetBytesFromClipboard(h), QByteArray("c"));
    QCOMPARE(GetPaneBytes(h), QByteArray("cd\0\0c", 5));
    DetachPane(&box);
}

// Bytes put with PutBytesOnClipboard come back whole through a paste, NUL included. Here the
// Ctrl+V event carries "v", not the control code, and still pastes instead of typing a 'v'. The
// text shows the NUL as a space and keeps "\x01".
void tst_PaneKeys::pastePrivateBlockWithNuls()
{
    PutBytesOnClipboard(0, QByteArray("\0\x01", 2));
    ByteLineEdit box;
    box.setText("ab");
    AttachPane(&box);
    box.setSelStart(1);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_V, QStringLiteral("v"), Qt::ControlModifier);
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("a\0\x01"
                                                  "b",
                                                  4));
    QCOMPARE(box.Text(), QByteArray("a \x01"
                                    "b"));
    DetachPane(&box);
}

void tst_PaneKeys::pastePlainTextFromOtherProgram()
{
    // The CR LF and the lone LF must arrive unchanged, with no line-end conversion.
    QApplication::clipboard()->setText(QStringLiteral(u"line1\r\nline2\n\u00E9"));
    ByteLineEdit box;
    AttachPane(&box);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    // Text from other programs is UTF-8: e-acute arrives as its two bytes.
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("line1\r\nline2\n\xC3\xA9"));
    checkInStep(box);
    DetachPane(&box);
}

// With the caret at 2 and no selection, both Ctrl+C and Ctrl+Insert must leave the clipboard
// alone: its plain text stays and the private byte format is not added.
void tst_PaneKeys::copyWithoutSelectionKeepsClipboard()
{
    QApplication::clipboard()->setText(QStringLiteral("keep"));
    ByteLineEdit box;
    box.setText("abcd");
    AttachPane(&box);
    box.setSelStart(2);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("keep"));
    QVERIFY(!QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("NerovaBString")));
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("abcd"));
    DetachPane(&box);
}

void tst_PaneKeys::cutEvenWhenNothingUsableToPaste()
{
    // With nothing on the clipboard a paste removes the selection and
    // inserts nothing.
    QApplication::clipboard()->clear();
    ByteLineEdit box;
    box.setText("abcd");
    AttachPane(&box);
    box.setSelStart(1);
    box.setSelLength(2);
    QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    checkInStep(box);
    // The selection "bc" is removed and nothing takes its place.
    QCOMPARE(GetPaneBytes(box.hWnd()), QByteArray("ad"));
    DetachPane(&box);
}

// The window is shown and made active because keyboard focus only moves inside an active window.
void tst_PaneKeys::tabMovesFocus()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *box = new ByteLineEdit;
    auto *next = new QLineEdit;
    layout->addWidget(box);
    layout->addWidget(next);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    AttachPane(box);
    box->setFocus();
    QVERIFY(box->hasFocus());
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_Tab, QStringLiteral("\t"), Qt::NoModifier);
    QVERIFY(next->hasFocus());
    // Tab moved the focus and must not have put a tab byte in the store.
    QCOMPARE(GetPaneBytes(box->hWnd()), QByteArray());
    QTest::sendKeyEvent(QTest::Click, next, Qt::Key_Backtab, QStringLiteral("\t"), Qt::ShiftModifier);
    QVERIFY(box->hasFocus());
    // From the first widget, Shift+Tab takes the focus out of the box instead of inserting
    // anything.
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_Backtab, QStringLiteral("\t"), Qt::ShiftModifier);
    QVERIFY(!box->hasFocus());
    QCOMPARE(box->Text(), QByteArray());
    DetachPane(box);
}

// When paneKeeps is true, a window QAction bound to the same stroke must not fire while the box
// has the focus.
void tst_PaneKeys::paneKeysWinOverWindowShortcuts_data()
{
    QTest::addColumn<KeyStroke>("stroke");
    QTest::addColumn<bool>("paneKeeps");

    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const auto alt = Qt::AltModifier;
    // The pane's own keys and the box's: a window shortcut on them does not
    // fire while the pane has the focus.
    QTest::newRow("Left") << key(Qt::Key_Left) << true;
    QTest::newRow("Ctrl+Shift+Right") << key(Qt::Key_Right, ctrl | shift) << true;
    QTest::newRow("Home") << key(Qt::Key_Home) << true;
    QTest::newRow("Shift+End") << key(Qt::Key_End, shift) << true;
    QTest::newRow("Backspace") << key(Qt::Key_Backspace, {}, "\b") << true;
    QTest::newRow("Alt+Backspace") << key(Qt::Key_Backspace, alt, "\b") << true;
    QTest::newRow("Delete") << key(Qt::Key_Delete) << true;
    QTest::newRow("Ctrl+Delete") << key(Qt::Key_Delete, ctrl) << true;
    QTest::newRow("Return") << key(Qt::Key_Return, {}, "\r") << true;
    QTest::newRow("Ctrl+Return") << key(Qt::Key_Return, ctrl, "\r") << true;
    QTest::newRow("Ctrl+A") << key(Qt::Key_A, ctrl, "\x01") << true;
    QTest::newRow("Ctrl+C") << key(Qt::Key_C, ctrl, "\x03") << true;
    QTest::newRow("Ctrl+V") << key(Qt::Key_V, ctrl, "\x16") << true;
    QTest::newRow("Ctrl+X") << key(Qt::Key_X, ctrl, "\x18") << true;
    QTest::newRow("Ctrl+Insert") << key(Qt::Key_Insert, ctrl) << true;
    QTest::newRow("Shift+Insert") << key(Qt::Key_Insert, shift) << true;
    QTest::newRow("typed q") << typed('q') << true;
    QTest::newRow("typed 1") << typed('1') << true;
    // The window's: commands, menu mnemonics, function keys.
    QTest::newRow("Ctrl+Z") << key(Qt::Key_Z, ctrl, "\x1a") << false;
    QTest::newRow("Ctrl+1") << key(Qt::Key_1, ctrl, "1") << false;
    QTest::newRow("Ctrl+Shift+Insert") << key(Qt::Key_Insert, ctrl | shift) << false;
    // Shift+A and Alt+a are left to the window, unlike a plain typed letter.
    QTest::newRow("Shift+A") << key(Qt::Key_A, shift, "A") << false;
    QTest::newRow("Alt+a") << key(Qt::Key_A, alt, "a") << false;
    QTest::newRow("Alt+Left") << key(Qt::Key_Left, alt) << false;
    QTest::newRow("Alt+Shift+Backspace") << key(Qt::Key_Backspace, alt | shift, "\b") << false;
    QTest::newRow("Escape") << key(Qt::Key_Escape, {}, "\x1b") << false;
    QTest::newRow("Tab") << key(Qt::Key_Tab, {}, "\t") << false;
    QTest::newRow("F1") << key(Qt::Key_F1) << false;
    QTest::newRow("F10") << key(Qt::Key_F10) << false;
}

// The shortcut is built from the stroke's own modifiers and key, so it matches exactly the stroke
// sent.
void tst_PaneKeys::paneKeysWinOverWindowShortcuts()
{
    QFETCH(KeyStroke, stroke);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *box = new ByteLineEdit;
    layout->addWidget(box);
    auto *action = new QAction(&window);
    action->setShortcut(QKeySequence(stroke.modifiers | stroke.key));
    window.addAction(action);
    int fired = 0;
    connect(action, &QAction::triggered, this, [&fired] { ++fired; });
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box->setText("abcd");
    AttachPane(box);
    box->setFocus();
    box->setSelStart(2);
    QVERIFY(box->hasFocus());

    send(box, stroke);
    // QTEST compares fired == 0 with the row's paneKeeps column.
    QTEST(fired == 0, "paneKeeps");
    // Whoever takes the key, the store and the text must still agree afterwards.
    checkInStep(*box);
    DetachPane(box);
}

// Shift, Ctrl and Alt give 1, 2 and 4, ORed together, so all three give 7; Meta and the keypad
// flag are dropped, so Meta|Keypad|Shift gives 1.
void tst_PaneKeys::modifierMask_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("mask");
    QTest::newRow("none") << int(Qt::NoModifier) << 0;
    QTest::newRow("shift") << int(Qt::ShiftModifier) << 1;
    QTest::newRow("ctrl") << int(Qt::ControlModifier) << 2;
    QTest::newRow("alt") << int(Qt::AltModifier) << 4;
    QTest::newRow("all") << int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier) << 7;
    QTest::newRow("meta and keypad ignored") << int(Qt::MetaModifier | Qt::KeypadModifier | Qt::ShiftModifier) << 1;
}

void tst_PaneKeys::modifierMask()
{
    QFETCH(int, modifiers);
    QFETCH(int, mask);
    QCOMPARE(ModifierMaskOf(Qt::KeyboardModifiers(modifiers)), mask);
}

QTEST_MAIN(tst_PaneKeys)
#include "tst_panekeys.moc"
