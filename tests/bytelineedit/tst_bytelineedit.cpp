/*
 * Tests the one-line byte editor ByteLineEdit through keys, its selection API, the pane clipboard,
 * the mouse, scrolling and throttled repaints. Each test gets a fresh 433 by 25 box that init
 * shows, waits to be exposed and focuses, and that cleanup deletes, so tests share only the system
 * clipboard. Table-driven tests pair a _data function, whose columns are fetched by QFETCH or
 * compared by QTEST, with a body that sets text and selection, acts, then checks the text, the
 * selection and the caret. Mouse tests do not compute cell positions; they find them with
 * paintedCell from the rendered highlight, so a click is checked against the drawn pixels.
 */
#include "binarytextbox.h"
#include "bytelineedit.h"
#include "bytetext.h"
#include "keystrokes.h"
#include "paneclipboard.h"
#include "repaintthrottle.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <set>

namespace {

// Where the box draws cell i: found from the pixels by selecting the cell
// and looking for the highlight, so hit-testing is checked against what the
// user sees, not against the box's own arithmetic.
struct Columns
{
    // Stays -1 when no highlighted column is found; callers check left >= 0 to know the cell was
    // painted at all.
    int left = -1;
    // With right exclusive, right - left is the cell's width: a cell from left 10 to right 17 is 7
    // pixels wide, and the next cell's left is 17.
    int right = -1; // exclusive
};

// Selects only cell i, renders the box offscreen, and scans columns from left to right. The first
// column holding any pixel equal to the palette's highlight sets left, and every later such column
// pushes right one past itself. Only the outermost highlighted columns count, so any gap inside
// the highlight is spanned. The caller's selection is put back before returning.
Columns paintedCell(ByteLineEdit *box, qsizetype i)
{
    // Saved so that measuring a cell leaves the selection the test set up; only start and length
    // are restored.
    const qsizetype oldStart = box->SelStart();
    const qsizetype oldLength = box->SelLength();
    box->setSelStart(i);
    box->setSelLength(1);
    // ARGB32 so pixel() returns exact QRgb values to compare with the palette colour.
    QImage image(box->size(), QImage::Format_ARGB32);
    box->render(&image);
    // Only exact matches count. Glyph or antialiased pixels inside the cell differ from the
    // highlight, which is why the mouse tests fill the text with blanks.
    const QRgb highlight = box->palette().color(QPalette::Highlight).rgb();
    Columns c;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // One matching pixel is enough to mark the column, so the inner loop stops at the
            // first.
            if (image.pixel(x, y) == highlight) {
                if (c.left < 0)
                    c.left = x;
                c.right = x + 1;
                break;
            }
        }
    }
    // Restores start before length; the length is applied from the restored start.
    box->setSelStart(oldStart);
    box->setSelLength(oldLength);
    return c;
}

// Clicks at half the height so only x decides which cell is hit.
void click(ByteLineEdit *box, int x, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::mouseClick(box, Qt::LeftButton, m, QPoint(x, box->height() / 2));
}

} // namespace

// Each private slot runs as a test, with init before it and cleanup after it, and data-driven
// slots run once per row.
class tst_ByteLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keys_data();
    void keys();
    void controlCharactersNeverReachTheText_data();
    void controlCharactersNeverReachTheText();
    void userEditsSignalButApiChangesDoNot();

    void selectionApi_data();
    void selectionApi();
    void appendKeepsCaretAndSelection();
    void setTextResetsCaret();

    void clipboardKeys_data();
    void clipboardKeys();
    void copyWithoutSelectionLeavesClipboard();

    void clickLandsOnPaintedCellAfterScroll_data();
    void clickLandsOnPaintedCellAfterScroll();
    void dragAndShiftClickSelect();
    void doubleClickSelectsWord_data();
    void doubleClickSelectsWord();
    void caretStaysInView();
    void receivedDataRepaintsOnlyTheCells();
    void streamedRowMatchesOnePaintedWhole();
    void everyByteHasItsOwnCell();

    void handlesAreUnique();

private:
    // Owned here: created in init, deleted and set to null in cleanup.
    ByteLineEdit *m_box = nullptr;
};

// The box must be shown and exposed before render() and mouse events give real geometry, and it
// must have focus for key events to reach it.
void tst_ByteLineEdit::init()
{
    m_box = new ByteLineEdit;
    m_box->resize(433, 25);
    m_box->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_box));
    m_box->activateWindow();
    m_box->setFocus();
}

void tst_ByteLineEdit::cleanup()
{
    delete m_box;
    m_box = nullptr;
}

// Rows give the starting text, the selection start and length set before the keys, whether the box
// is locked, the keys, and then the expected text, selection and caret. The caret is the
// selection's moving end, so it can differ from selStart: "type replaces the selection" turns abcd
// with 1..3 selected into aXd with the caret at 2.
void tst_ByteLineEdit::keys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<KeyStrokes>("strokes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<int>("caret");

    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;
    const QByteArray abcd("abcd");

    // Typing
    QTest::newRow("type in the middle") << abcd << 2 << 0 << false << KeyStrokes{typed('X')} << QByteArray("abXcd") << 3
                                        << 0 << 3;
    QTest::newRow("type replaces the selection")
        << abcd << 1 << 2 << false << KeyStrokes{typed('X')} << QByteArray("aXd") << 2 << 0 << 2;
    QTest::newRow("type a word") << QByteArray() << 0 << 0 << false << typed("hello") << QByteArray("hello") << 5 << 0
                                 << 5;
    // A typed character up to U+00FF becomes the byte of the same value: e acute goes in as E9, y
    // diaeresis as FF.
    QTest::newRow("type e acute is byte E9") << QByteArray("ab") << 1 << 0 << false << KeyStrokes{typed(0xE9)}
                                             << QByteArray("a\xE9"
                                                           "b")
                                             << 2 << 0 << 2;
    QTest::newRow("type y diaeresis is byte FF")
        << QByteArray() << 0 << 0 << false << KeyStrokes{typed(0xFF)} << QByteArray("\xFF") << 1 << 0 << 1;
    QTest::newRow("type space") << abcd << 4 << 0 << false << KeyStrokes{typed(' ')} << QByteArray("abcd ") << 5 << 0
                                << 5;
    // A character above U+00FF has no byte and is dropped, so the 1..3 selection survives and the
    // caret stays at its end, 3.
    QTest::newRow("euro sign has no byte")
        << abcd << 1 << 2 << false << KeyStrokes{typed(0x20AC)} << abcd << 1 << 2 << 3;
    QTest::newRow("U+0100 has no byte") << abcd << 2 << 0 << false << KeyStrokes{typed(0x100)} << abcd << 2 << 0 << 2;
    // One key carrying three characters: e acute gives E9, the euro sign is skipped and ! is kept,
    // so two bytes go in after abcd and the caret lands at 6.
    QTest::newRow("two characters in one key")
        << abcd << 4 << 0 << false << KeyStrokes{{Qt::Key_unknown, {}, QStringLiteral("\u00e9\u20ac!")}}
        << QByteArray("abcd\xE9!") << 6 << 0 << 6;
    // A character typed with Alt or Ctrl inserts nothing, and neither does Tab (510, 512).
    QTest::newRow("Alt+letter types nothing")
        << abcd << 2 << 0 << false << KeyStrokes{typed('x', Qt::AltModifier)} << abcd << 2 << 0 << 2;
    QTest::newRow("tab types nothing") << abcd << 2 << 0 << false << KeyStrokes{key(Qt::Key_Tab)} << abcd << 2 << 0
                                       << 2;
    QTest::newRow("Ctrl+digit types nothing")
        << abcd << 2 << 0 << false << KeyStrokes{typed('1', ctrl)} << abcd << 2 << 0 << 2;

    // Backspace
    QTest::newRow("backspace at start") << abcd << 0 << 0 << false << KeyStrokes{key(Qt::Key_Backspace)} << abcd << 0
                                        << 0 << 0;
    // Caret at 2 deletes b, the byte before it, and the caret steps back to 1.
    QTest::newRow("backspace in the middle")
        << abcd << 2 << 0 << false << KeyStrokes{key(Qt::Key_Backspace)} << QByteArray("acd") << 1 << 0 << 1;
    QTest::newRow("backspace at end") << abcd << 4 << 0 << false << KeyStrokes{key(Qt::Key_Backspace)}
                                      << QByteArray("abc") << 3 << 0 << 3;
    QTest::newRow("backspace deletes the selection")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Backspace)} << QByteArray("ad") << 1 << 0 << 1;
    // With Ctrl or Shift, Backspace still deletes one byte rather than a word: from caret 3 of
    // abcd only c goes.
    QTest::newRow("ctrl+backspace deletes one byte")
        << abcd << 3 << 0 << false << KeyStrokes{key(Qt::Key_Backspace, ctrl)} << QByteArray("abd") << 2 << 0 << 2;
    QTest::newRow("shift+backspace deletes one byte")
        << abcd << 3 << 0 << false << KeyStrokes{key(Qt::Key_Backspace, shift)} << QByteArray("abd") << 2 << 0 << 2;

    // Delete and its variants
    QTest::newRow("delete at end") << abcd << 4 << 0 << false << KeyStrokes{key(Qt::Key_Delete)} << abcd << 4 << 0 << 4;
    // Delete takes the byte after the caret and leaves the caret where it was.
    QTest::newRow("delete after caret") << abcd << 1 << 0 << false << KeyStrokes{key(Qt::Key_Delete)}
                                        << QByteArray("acd") << 1 << 0 << 1;
    QTest::newRow("delete at start") << abcd << 0 << 0 << false << KeyStrokes{key(Qt::Key_Delete)} << QByteArray("bcd")
                                     << 0 << 0 << 0;
    QTest::newRow("delete the selection")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Delete)} << QByteArray("ad") << 1 << 0 << 1;
    // With no selection, Shift+Delete deletes the byte before the caret as Backspace does; with a
    // selection it cuts (541), and the clipboard side is checked in clipboardKeys.
    QTest::newRow("shift+delete deletes before caret")
        << abcd << 3 << 0 << false << KeyStrokes{key(Qt::Key_Delete, shift)} << QByteArray("abd") << 2 << 0 << 2;
    QTest::newRow("shift+delete at start")
        << abcd << 0 << 0 << false << KeyStrokes{key(Qt::Key_Delete, shift)} << abcd << 0 << 0 << 0;
    QTest::newRow("shift+delete cuts the selection")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Delete, shift)} << QByteArray("ad") << 1 << 0 << 1;
    // Ctrl+Delete removes everything from the caret to the end; with a selection it removes only
    // the selection (549).
    QTest::newRow("ctrl+delete deletes to end")
        << abcd << 1 << 0 << false << KeyStrokes{key(Qt::Key_Delete, ctrl)} << QByteArray("a") << 1 << 0 << 1;
    QTest::newRow("ctrl+delete at start")
        << abcd << 0 << 0 << false << KeyStrokes{key(Qt::Key_Delete, ctrl)} << QByteArray() << 0 << 0 << 0;
    QTest::newRow("ctrl+delete at end") << abcd << 4 << 0 << false << KeyStrokes{key(Qt::Key_Delete, ctrl)} << abcd << 4
                                        << 0 << 4;
    QTest::newRow("ctrl+delete with selection")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Delete, ctrl)} << QByteArray("ad") << 1 << 0 << 1;
    // Ctrl and Shift together fall back to a plain Delete of the byte after the caret.
    QTest::newRow("ctrl+shift+delete is plain delete")
        << abcd << 1 << 0 << false << KeyStrokes{key(Qt::Key_Delete, ctrl | shift)} << QByteArray("acd") << 1 << 0 << 1;

    // Navigation and selection
    const QByteArray words("foo bar.baz  qux");
    // From 2, Left, Left, Right gives 1, then 0, then 1.
    QTest::newRow("left right") << abcd << 2 << 0 << false
                                << KeyStrokes{key(Qt::Key_Left), key(Qt::Key_Left), key(Qt::Key_Right)} << abcd << 1
                                << 0 << 1;
    QTest::newRow("left stops at start") << abcd << 0 << 0 << false << KeyStrokes{key(Qt::Key_Left)} << abcd << 0 << 0
                                         << 0;
    QTest::newRow("right stops at end") << abcd << 4 << 0 << false << KeyStrokes{key(Qt::Key_Right)} << abcd << 4 << 0
                                        << 4;
    QTest::newRow("home end") << abcd << 2 << 0 << false << KeyStrokes{key(Qt::Key_Home)} << abcd << 0 << 0 << 0;
    QTest::newRow("end") << abcd << 1 << 0 << false << KeyStrokes{key(Qt::Key_End)} << abcd << 4 << 0 << 4;
    // The anchor stays at 3 while the caret moves to 2 and then 1, giving selection 1..3 with the
    // caret at its start.
    QTest::newRow("shift+left twice selects backwards")
        << QByteArray("abcdef") << 3 << 0 << false << KeyStrokes{key(Qt::Key_Left, shift), key(Qt::Key_Left, shift)}
        << QByteArray("abcdef") << 1 << 2 << 1;
    // The anchor is 3 and the caret goes to 6: selection start 3, length 3.
    QTest::newRow("shift+end selects to end")
        << QByteArray("abcdef") << 3 << 0 << false << KeyStrokes{key(Qt::Key_End, shift)} << QByteArray("abcdef") << 3
        << 3 << 6;
    // Shift+Home takes the caret to 0 and Shift+Right to 1, against anchor 3: selection 1..3,
    // caret 1.
    QTest::newRow("shift+home then shift+right")
        << QByteArray("abcdef") << 3 << 0 << false << KeyStrokes{key(Qt::Key_Home, shift), key(Qt::Key_Right, shift)}
        << QByteArray("abcdef") << 1 << 2 << 1;
    // Left with a selection only collapses it to its start, and Right collapses it to its end
    // (576); neither moves one byte further.
    QTest::newRow("left collapses to selection start")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Left)} << abcd << 1 << 0 << 1;
    QTest::newRow("right collapses to selection end")
        << abcd << 1 << 2 << false << KeyStrokes{key(Qt::Key_Right)} << abcd << 3 << 0 << 3;
    // The keypad modifier does not change what Home does.
    QTest::newRow("keypad home") << abcd << 3 << 0 << false << KeyStrokes{key(Qt::Key_Home, Qt::KeypadModifier)} << abcd
                                 << 0 << 0 << 0;
    // In "foo bar.baz  qux", b is at 4, the full stop at 7, the second b at 8, q at 13 and the end
    // is 16. Ctrl+Right from 0 stops at 4, the start of the next word after the blank.
    QTest::newRow("ctrl+right word by word")
        << words << 0 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl)} << words << 4 << 0 << 4;
    // From 4, bar ends at the full stop, so the caret stops at 7 rather than skipping it.
    QTest::newRow("ctrl+right stops at punctuation")
        << words << 4 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl)} << words << 7 << 0 << 7;
    // From 8, baz and both blanks are passed in one step, to q at 13.
    QTest::newRow("ctrl+right skips double blank")
        << words << 8 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl)} << words << 13 << 0 << 13;
    QTest::newRow("ctrl+right to end") << words << 13 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl)} << words
                                       << 16 << 0 << 16;
    // From 16, three steps land at 13, then 8, then 7, the full stop being a word of its own.
    QTest::newRow("ctrl+left word by word")
        << words << 16 << 0 << false
        << KeyStrokes{key(Qt::Key_Left, ctrl), key(Qt::Key_Left, ctrl), key(Qt::Key_Left, ctrl)} << words << 7 << 0
        << 7;
    QTest::newRow("ctrl+left from inside a word")
        << words << 6 << 0 << false << KeyStrokes{key(Qt::Key_Left, ctrl)} << words << 4 << 0 << 4;
    // The blanks before the caret are passed together with the word start, reaching 0.
    QTest::newRow("ctrl+left over leading blanks")
        << QByteArray("   ab") << 2 << 0 << false << KeyStrokes{key(Qt::Key_Left, ctrl)} << QByteArray("   ab") << 0
        << 0 << 0;
    // The anchor is 4 and the caret moves to 7: bar is selected, length 3.
    QTest::newRow("ctrl+shift+right selects a word")
        << words << 4 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl | shift)} << words << 4 << 3 << 7;
    // Bytes 01 and 02 are not word bytes, so Ctrl+Right from 0 stops at 2, where they begin.
    QTest::newRow("control glyph bytes are not word bytes") << QByteArray("ab\x01\x02"
                                                                          "cd")
                                                            << 0 << 0 << false << KeyStrokes{key(Qt::Key_Right, ctrl)}
                                                            << QByteArray("ab\x01\x02"
                                                                          "cd")
                                                            << 2 << 0 << 2;
    // Select all puts the caret at the end, 4.
    QTest::newRow("ctrl+a selects all") << abcd << 2 << 0 << false << KeyStrokes{key(Qt::Key_A, ctrl)} << abcd << 0 << 4
                                        << 4;
    QTest::newRow("type after ctrl+a replaces all")
        << abcd << 2 << 0 << false << KeyStrokes{key(Qt::Key_A, ctrl), typed('z')} << QByteArray("z") << 1 << 0 << 1;

    // Locked: no editing, but selection and navigation
    QTest::newRow("locked ignores typing") << abcd << 1 << 2 << true << KeyStrokes{typed('X')} << abcd << 1 << 2 << 3;
    // Locked rows keep text and selection as they were for every editing key, while selecting and
    // moving still work (622): from 1, Shift+Right then Shift+End selects 1..4 with the caret at
    // 4.
    QTest::newRow("locked ignores backspace")
        << abcd << 2 << 0 << true << KeyStrokes{key(Qt::Key_Backspace)} << abcd << 2 << 0 << 2;
    QTest::newRow("locked ignores delete")
        << abcd << 1 << 2 << true << KeyStrokes{key(Qt::Key_Delete)} << abcd << 1 << 2 << 3;
    QTest::newRow("locked ignores shift+delete")
        << abcd << 2 << 0 << true << KeyStrokes{key(Qt::Key_Delete, shift)} << abcd << 2 << 0 << 2;
    QTest::newRow("locked ignores ctrl+delete")
        << abcd << 1 << 0 << true << KeyStrokes{key(Qt::Key_Delete, ctrl)} << abcd << 1 << 0 << 1;
    QTest::newRow("locked ignores cut") << abcd << 1 << 2 << true << KeyStrokes{key(Qt::Key_X, ctrl)} << abcd << 1 << 2
                                        << 3;
    QTest::newRow("locked selects") << abcd << 1 << 0 << true
                                    << KeyStrokes{key(Qt::Key_Right, shift), key(Qt::Key_End, shift)} << abcd << 1 << 3
                                    << 4;
    QTest::newRow("locked select all") << abcd << 1 << 0 << true << KeyStrokes{key(Qt::Key_A, ctrl)} << abcd << 0 << 4
                                       << 4;
}

// Order matters: setText resets the caret and selection, so the selection is set after it, and
// locking comes last so setting up is never blocked.
void tst_ByteLineEdit::keys()
{
    QFETCH(QByteArray, text);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(bool, locked);
    QFETCH(KeyStrokes, strokes);

    m_box->setText(text);
    m_box->setSelStart(start);
    m_box->setSelLength(length);
    m_box->setLocked(locked);
    send(m_box, strokes);

    QTEST(m_box->Text(), "expected");
    QTEST(int(m_box->SelStart()), "selStart");
    QTEST(int(m_box->SelLength()), "selLength");
    // cursorPosition is the moving end of the selection, which the table gives separately from
    // selStart.
    QTEST(int(m_box->cursorPosition()), "caret");
}

// The accepted column says whether the box consumed the key event; a key left unaccepted goes on
// to the parent window.
void tst_ByteLineEdit::controlCharactersNeverReachTheText_data()
{
    QTest::addColumn<KeyStroke>("stroke");
    QTest::addColumn<bool>("accepted");

    // A plain key whose text is a control code is consumed so it does not
    // act elsewhere; Enter, Escape and Tab are left to the window.
    QTest::newRow("ctrl+z") << key(Qt::Key_Z, Qt::ControlModifier) << false;
    // Raw control codes with no key are accepted and swallowed, yet text and selection stay as
    // set.
    QTest::newRow("raw SOH without modifiers") << KeyStroke{Qt::Key_unknown, {}, QStringLiteral("\x01")} << true;
    QTest::newRow("raw NUL") << KeyStroke{Qt::Key_unknown, {}, QString(QChar(0))} << true;
    QTest::newRow("raw unit separator") << KeyStroke{Qt::Key_unknown, {}, QStringLiteral("\x1f")} << true;
    // Return, Enter and Escape are not accepted, so they reach the window, as Ctrl+Z does.
    QTest::newRow("return") << key(Qt::Key_Return) << false;
    QTest::newRow("enter") << KeyStroke{Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")} << false;
    QTest::newRow("escape") << key(Qt::Key_Escape) << false;
}

// The event is sent directly instead of through send() so that this very event object's accepted
// flag can be read afterwards. Every row must leave abcd with 1..3 selected.
void tst_ByteLineEdit::controlCharactersNeverReachTheText()
{
    QFETCH(KeyStroke, stroke);
    m_box->setText("abcd");
    m_box->setSelStart(1);
    m_box->setSelLength(2);

    QKeyEvent press(QEvent::KeyPress, stroke.key, stroke.modifiers, stroke.text);
    QApplication::sendEvent(m_box, &press);

    QCOMPARE(m_box->Text(), QByteArray("abcd"));
    QCOMPARE(m_box->SelStart(), 1);
    QCOMPARE(m_box->SelLength(), 2);
    QTEST(press.isAccepted(), "accepted");
}

// Only keyboard edits emit textEdited: setText, appendText and setSelText emit nothing. The box
// then holds aXcdef with the caret at 2, so typing y emits once, and Backspace and Delete each
// remove a byte and emit once more, making 3.
void tst_ByteLineEdit::userEditsSignalButApiChangesDoNot()
{
    QSignalSpy edited(m_box, &ByteLineEdit::textEdited);
    m_box->setText("abc");
    m_box->appendText("def");
    m_box->setSelStart(1);
    m_box->setSelLength(1);
    m_box->setSelText("X");
    QCOMPARE(edited.count(), 0);

    send(m_box, {typed('y')});
    QCOMPARE(edited.count(), 1);
    send(m_box, {key(Qt::Key_Backspace), key(Qt::Key_Delete)});
    QCOMPARE(edited.count(), 3);
    // Nothing to delete: no edit, no signal.
    m_box->setSelStart(0);
    send(m_box, {key(Qt::Key_Backspace), key(Qt::Key_Left)});
    QCOMPARE(edited.count(), 3);
}

// Text is always abcdef. Out-of-range values are clamped: start 99 becomes 6, start -5 becomes 0,
// length 50 from 4 becomes 2, and a negative length becomes 0. Each row then replaces the
// selection with insert and checks the bytes and the caret after it.
void tst_ByteLineEdit::selectionApi_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("insert");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QByteArray>("selText");
    QTest::addColumn<QByteArray>("textAfterInsert");
    QTest::addColumn<int>("caretAfterInsert");

    QTest::newRow("inside") << 1 << 2 << QByteArray("XYZ") << 1 << 2 << QByteArray("bc") << QByteArray("aXYZdef") << 4;
    QTest::newRow("start clamped to end")
        << 99 << 0 << QByteArray("!") << 6 << 0 << QByteArray() << QByteArray("abcdef!") << 7;
    // The insert holds a NUL and byte 01 and replaces a, so the caret lands after them at 2.
    QTest::newRow("negative start clamped") << -5 << 1 << QByteArray("\x00\x01", 2) << 0 << 1 << QByteArray("a")
                                            << QByteArray("\x00\x01"
                                                          "bcdef",
                                                          7)
                                            << 2;
    QTest::newRow("length clamped") << 4 << 50 << QByteArray("-") << 4 << 2 << QByteArray("ef") << QByteArray("abcd-")
                                    << 5;
    QTest::newRow("negative length is none")
        << 2 << -3 << QByteArray("+") << 2 << 0 << QByteArray() << QByteArray("ab+cdef") << 3;
    // An empty insert over the whole selection deletes everything, leaving the caret at 0.
    QTest::newRow("empty insert deletes")
        << 0 << 6 << QByteArray() << 0 << 6 << QByteArray("abcdef") << QByteArray() << 0;
}

// setSelText leaves no selection and the caret at the end of what it put in, so SelStart after it
// is compared with caretAfterInsert.
void tst_ByteLineEdit::selectionApi()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QByteArray, insert);

    m_box->setText("abcdef");
    m_box->setSelStart(start);
    m_box->setSelLength(length);
    QTEST(int(m_box->SelStart()), "selStart");
    QTEST(int(m_box->SelLength()), "selLength");
    QTEST(m_box->SelText(), "selText");
    // After setting the selection through the API, the caret sits at its end.
    QCOMPARE(m_box->cursorPosition(), m_box->SelStart() + m_box->SelLength());

    m_box->setSelText(insert);
    // The box keeps the bytes exactly and shows a NUL as a blank.
    QTEST(m_box->bytes().toByteArray(), "textAfterInsert");
    // bytes() keeps the raw values, while Text() is the display form DisplayText builds from them.
    QCOMPARE(m_box->Text(), DisplayText(m_box->bytes().toByteArray()));
    QTEST(int(m_box->SelStart()), "caretAfterInsert");
    QCOMPARE(m_box->SelLength(), 0);
}

// Starting at 4, two Shift+Left steps make the anchor 4 and the caret 2, selecting 2..4.
void tst_ByteLineEdit::appendKeepsCaretAndSelection()
{
    m_box->setText("abcdef");
    // A selection made backwards keeps its moving end at the start.
    m_box->setSelStart(4);
    send(m_box, {key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_Left, Qt::ShiftModifier)});
    QCOMPARE(m_box->cursorPosition(), 2);

    // Appended bytes NUL, FF, CR and LF are kept as they are, while Text() shows the NUL as a
    // blank (760); the selection and caret stay where they were.
    m_box->appendText(QByteArray("\x00\xff\r\n", 4));
    QCOMPARE(m_box->bytes().toByteArray(), QByteArray("abcdef\x00\xff\r\n", 10));
    QCOMPARE(m_box->Text(), QByteArray("abcdef \xff\r\n"));
    QCOMPARE(m_box->SelStart(), 2);
    QCOMPARE(m_box->SelLength(), 2);
    QCOMPARE(m_box->cursorPosition(), 2);

    // Shift+End from there extends from the fixed end over the new bytes.
    send(m_box, {key(Qt::Key_End, Qt::ShiftModifier)});
    // The caret jumps from 2 to the new end, 10, against anchor 4: selection start 4, length 6.
    QCOMPARE(m_box->SelStart(), 4);
    QCOMPARE(m_box->SelLength(), 6);
}

// Selecting near the end of 500 bytes scrolls the view; setText must bring the selection, the
// caret and the scroll all back to 0.
void tst_ByteLineEdit::setTextResetsCaret()
{
    m_box->setText(QByteArray(500, 'x'));
    m_box->setSelStart(490);
    m_box->setSelLength(5);
    QVERIFY(m_box->firstVisibleCell() > 0);
    m_box->setText("short");
    QCOMPARE(m_box->Text(), QByteArray("short"));
    QCOMPARE(m_box->SelStart(), 0);
    QCOMPARE(m_box->SelLength(), 0);
    QCOMPARE(m_box->cursorPosition(), 0);
    QCOMPARE(m_box->firstVisibleCell(), 0);
}

// Rows give whether the box is locked, the keys, the text after them and the clipboard's bytes
// after them.
void tst_ByteLineEdit::clipboardKeys_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<KeyStrokes>("strokes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("clipboard");

    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    // Text "a\xE9cd" with "\xE9c" selected, clipboard holding "old". The
    // clipboard keys are the pane's: the box is attached as one.
    QTest::newRow("ctrl+c") << false << KeyStrokes{key(Qt::Key_C, ctrl)}
                            << QByteArray("a\xE9"
                                          "cd")
                            << QByteArray("\xE9"
                                          "c");
    QTest::newRow("ctrl+insert") << false << KeyStrokes{key(Qt::Key_Insert, ctrl)}
                                 << QByteArray("a\xE9"
                                               "cd")
                                 << QByteArray("\xE9"
                                               "c");
    QTest::newRow("ctrl+x") << false << KeyStrokes{key(Qt::Key_X, ctrl)} << QByteArray("ad")
                            << QByteArray("\xE9"
                                          "c");
    QTest::newRow("shift+delete cuts") << false << KeyStrokes{key(Qt::Key_Delete, shift)} << QByteArray("ad")
                                       << QByteArray("\xE9"
                                                     "c");
    // Paste replaces the selected E9 and c with old: aoldd.
    QTest::newRow("ctrl+v") << false << KeyStrokes{key(Qt::Key_V, ctrl)} << QByteArray("aoldd") << QByteArray("old");
    QTest::newRow("shift+insert") << false << KeyStrokes{key(Qt::Key_Insert, shift)} << QByteArray("aoldd")
                                  << QByteArray("old");
    QTest::newRow("locked copies") << true << KeyStrokes{key(Qt::Key_C, ctrl)}
                                   << QByteArray("a\xE9"
                                                 "cd")
                                   << QByteArray("\xE9"
                                                 "c");
    // Locked, copy still works but cut and paste change neither the text nor the clipboard (824).
    QTest::newRow("locked does not cut") << true << KeyStrokes{key(Qt::Key_X, ctrl)}
                                         << QByteArray("a\xE9"
                                                       "cd")
                                         << QByteArray("old");
    QTest::newRow("locked does not paste") << true << KeyStrokes{key(Qt::Key_V, ctrl)}
                                           << QByteArray("a\xE9"
                                                         "cd")
                                           << QByteArray("old");
}

// Each row starts with old on the clipboard and E9, c selected. The box is attached as the pane
// only while the keys are sent, because the clipboard keys are the pane's. The clipboard is read
// back as bytes, so a copy must keep E9 as that one byte.
void tst_ByteLineEdit::clipboardKeys()
{
    QFETCH(bool, locked);
    QFETCH(KeyStrokes, strokes);

    QApplication::clipboard()->setText(QStringLiteral("old"));
    m_box->setText("a\xE9"
                   "cd");
    m_box->setSelStart(1);
    m_box->setSelLength(2);
    m_box->setLocked(locked);
    BinaryTextBox::AttachPane(m_box);
    send(m_box, strokes);
    BinaryTextBox::DetachPane(m_box);

    QTEST(m_box->Text(), "expected");
    QTEST(BinaryTextBox::GetBytesFromClipboard(0), "clipboard");
}

// With no selection, Ctrl+C and Ctrl+X leave both the clipboard and the text.
void tst_ByteLineEdit::copyWithoutSelectionLeavesClipboard()
{
    QApplication::clipboard()->setText(QStringLiteral("keep"));
    m_box->setText("abc");
    BinaryTextBox::AttachPane(m_box);
    m_box->setSelStart(1);
    send(m_box, {key(Qt::Key_C, Qt::ControlModifier), key(Qt::Key_X, Qt::ControlModifier)});
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("keep"));
    QCOMPARE(m_box->Text(), QByteArray("abc"));

    // Text pasted from other programs arrives as its UTF-8 bytes, characters
    // beyond Latin-1 included.
    QApplication::clipboard()->setText(QStringLiteral("\u00e9\u0100z"));
    // Pasted at caret 1: e acute arrives as C3 A9, U+0100 as C4 80, then z, which is five bytes,
    // so the caret ends at 1 + 5 = 6.
    send(m_box, {key(Qt::Key_V, Qt::ControlModifier)});
    BinaryTextBox::DetachPane(m_box);
    QCOMPARE(m_box->Text(), QByteArray("a\xC3\xA9\xC4\x80zbc"));
    QCOMPARE(m_box->cursorPosition(), 6);
}

// size is the text length and fromEnd how far the target cell is from the end; the 1 MiB rows
// check hit-testing far from the start.
void tst_ByteLineEdit::clickLandsOnPaintedCellAfterScroll_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fromEnd");

    QTest::newRow("1000 bytes, cell near the end") << 1000 << 12;
    QTest::newRow("1000 bytes, last cell") << 1000 << 1;
    QTest::newRow("1 MiB, cell near the end") << (1 << 20) << 7;
    QTest::newRow("1 MiB, last cell") << (1 << 20) << 1;
}

// Putting the caret at the end scrolls the view, so firstVisibleCell is above 0 and clicks must
// allow for the offset. For size 1000 and fromEnd 12 the target is cell 988.
void tst_ByteLineEdit::clickLandsOnPaintedCellAfterScroll()
{
    QFETCH(int, size);
    QFETCH(int, fromEnd);

    // Blanks, so the highlight of a selected cell is not broken by a glyph.
    m_box->setText(QByteArray(size, ' '));
    m_box->setSelStart(size);
    const qsizetype first = m_box->firstVisibleCell();
    QVERIFY(first > 0);

    const qsizetype target = size - fromEnd;
    const Columns cell = paintedCell(m_box, target);
    // Selecting a cell already on screen must not scroll, or the columns measured would not match
    // the clicks.
    QCOMPARE(m_box->firstVisibleCell(), first);
    QVERIFY2(cell.left >= 0, "selected cell not painted");
    // At least three columns, so that left + 1 and right - 2 both fall inside the cell.
    QVERIFY(cell.right - cell.left >= 3);

    // Left part of the cell: caret before it; right part: after it.
    click(m_box, cell.left + 1);
    // A click near the cell's left edge places the caret before it, with no selection.
    QCOMPARE(m_box->cursorPosition(), target);
    QCOMPARE(m_box->SelLength(), 0);
    // A click near the right edge places the caret after it, and clicking does not scroll the
    // view.
    click(m_box, cell.right - 2);
    QCOMPARE(m_box->cursorPosition(), target + 1);
    QCOMPARE(m_box->firstVisibleCell(), first);

    // Beyond the last cell: the end.
    click(m_box, m_box->width() - 3);
    // A click right of the last cell gives the end position, size.
    QCOMPARE(m_box->cursorPosition(), size);

    // The neighbour to the left is painted right before it.
    const Columns before = paintedCell(m_box, target - 1);
    // Since right is exclusive, the cell before ends exactly where the target starts, with no gap
    // or overlap.
    QCOMPARE(before.right, cell.left);
}

// Cells 2, 7 and 11 are measured before any mouse event, while the 16-byte text needs no
// scrolling.
void tst_ByteLineEdit::dragAndShiftClickSelect()
{
    m_box->setText("0123456789abcdef");
    const Columns c2 = paintedCell(m_box, 2);
    const Columns c7 = paintedCell(m_box, 7);
    const Columns c11 = paintedCell(m_box, 11);
    const int y = m_box->height() / 2;

    // Pressing at 7 sets the anchor, and dragging to 2 gives selection 2..7 with the caret at 2.
    QTest::mousePress(m_box, Qt::LeftButton, {}, QPoint(c7.left + 1, y));
    QTest::mouseMove(m_box, QPoint(c2.left + 1, y));
    QTest::mouseRelease(m_box, Qt::LeftButton, {}, QPoint(c2.left + 1, y));
    QCOMPARE(m_box->SelStart(), 2);
    QCOMPARE(m_box->SelLength(), 5);
    QCOMPARE(m_box->cursorPosition(), 2);

    // Shift+click moves the caret end and keeps the anchor at 7.
    click(m_box, c11.left + 1, Qt::ShiftModifier);
    QCOMPARE(m_box->SelStart(), 7);
    QCOMPARE(m_box->SelLength(), 4);

    // A plain click drops the selection.
    click(m_box, c2.left + 1);
    QCOMPARE(m_box->SelLength(), 0);
    QCOMPARE(m_box->cursorPosition(), 2);

    // A right click neither moves the caret nor selects.
    QTest::mouseClick(m_box, Qt::RightButton, {}, QPoint(c11.left + 1, y));
    QCOMPARE(m_box->cursorPosition(), 2);
}

// Text "foo bar.baz  " then bytes 01 and 02 then qux: the blanks are at 11 and 12, the control
// bytes at 13 and 14, and q at 15. Double-clicking a cell selects the run of its class: cell 12
// selects both blanks, 11..13.
void tst_ByteLineEdit::doubleClickSelectsWord_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");

    // "foo bar.baz  \x01\x02qux"
    QTest::newRow("middle of a word") << 5 << 4 << 3;
    QTest::newRow("first letter") << 0 << 0 << 3;
    QTest::newRow("last letter") << 10 << 8 << 3;
    QTest::newRow("punctuation") << 7 << 7 << 1;
    QTest::newRow("blanks") << 12 << 11 << 2;
    QTest::newRow("control glyphs") << 13 << 13 << 2;
    QTest::newRow("word after control glyphs") << 16 << 15 << 3;
}

// Double-clicks at the middle of the painted cell, so neither half of the cell is favoured.
void tst_ByteLineEdit::doubleClickSelectsWord()
{
    QFETCH(int, cell);
    m_box->setText("foo bar.baz  \x01\x02qux");
    const Columns c = paintedCell(m_box, cell);
    QTest::mouseDClick(m_box, Qt::LeftButton, {}, QPoint((c.left + c.right) / 2, m_box->height() / 2));
    QTEST(int(m_box->SelStart()), "selStart");
    QTEST(int(m_box->SelLength()), "selLength");
}

// 5000 blanks and End scroll the view to atEnd, with the last cell drawn.
void tst_ByteLineEdit::caretStaysInView()
{
    const int size = 5000;
    m_box->setText(QByteArray(size, ' '));
    send(m_box, {key(Qt::Key_End)});
    const qsizetype atEnd = m_box->firstVisibleCell();
    QVERIFY(atEnd > 0);
    // The last cell is on screen, and clicking at the far right is the end.
    QVERIFY(paintedCell(m_box, size - 1).left >= 0);

    // Walking left past the first visible cell scrolls one cell at a time.
    m_box->setSelStart(atEnd);
    QCOMPARE(m_box->firstVisibleCell(), atEnd);
    send(m_box, {key(Qt::Key_Left)});
    QCOMPARE(m_box->firstVisibleCell(), atEnd - 1);

    send(m_box, {key(Qt::Key_Home)});
    QCOMPARE(m_box->firstVisibleCell(), 0);

    // Deleting at the end of a scrolled text keeps the end at the right edge
    // rather than leaving blank space.
    send(m_box, {key(Qt::Key_End), key(Qt::Key_Backspace), key(Qt::Key_Backspace)});
    // After two Backspaces at the end the text is 4998 bytes, and the view starts two cells
    // earlier so the end stays at the right edge.
    QCOMPARE(m_box->firstVisibleCell(), atEnd - 2);

    // A narrower box scrolls further to keep the caret in view.
    m_box->resize(200, 25);
    // At 200 pixels fewer cells fit, so the first visible cell moves right to keep the caret in
    // view.
    QVERIFY(m_box->firstVisibleCell() > atEnd - 2);
    QVERIFY(paintedCell(m_box, size - 3).left >= 0);
}

namespace {
// Keeps the area of every paint event a widget gets.
class PaintAreas : public QObject
{
public:
    // The filter is installed on construction and sees every event the widget gets after that.
    explicit PaintAreas(QWidget *w) { w->installEventFilter(this); }
    // Each paint event's rect, in widget coordinates, in arrival order.
    QList<QRect> areas;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            areas.append(static_cast<QPaintEvent *>(event)->rect());
        // Returning false lets the paint go on to the widget.
        return false;
    }
};
} // namespace

// Locking first; then waiting three of the longest frames so the first full paint and any pending
// frame are over before the filter starts recording.
void tst_ByteLineEdit::receivedDataRepaintsOnlyTheCells()
{
    m_box->setLocked(true);
    QTest::qWait(3 * RepaintThrottle::LongestFrame); // let the first paint and any frame end
    PaintAreas paints(m_box);
    // Blocks arriving in bursts over several frames, as received data does.
    QByteArray sent;
    for (int burst = 0; burst < 6; ++burst) {
        for (int i = 0; i < 20; ++i) {
            // A block is a number and a blank: burst 2, i 5 gives "205 ". Twenty go in per burst,
            // with half a frame between bursts, so blocks fall into frames in differing groups.
            const QByteArray block = QByteArray::number(burst * 100 + i) + ' ';
            m_box->appendAtEnd(block);
            sent += block;
        }
        QTest::qWait(RepaintThrottle::FrameInterval / 2);
    }
    // The last 20 bytes appended must end the visible text before the areas are checked.
    QTRY_VERIFY(m_box->visibleText().endsWith(sent.right(20)));
    QTRY_VERIFY(!paints.areas.isEmpty());
    QTest::qWait(3 * RepaintThrottle::LongestFrame);
    // Every repaint is inside the frame: the styled panel is not drawn again
    // for data, however the frames fell.
    for (const QRect &area : std::as_const(paints.areas)) {
        // Every area must stay clear of the outermost pixel on each side, so the panel's frame is
        // never part of a repaint caused by data.
        QVERIFY2(
            area.left() > 0 && area.top() > 0 && area.right() < m_box->width() - 1
                && area.bottom() < m_box->height() - 1,
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())));
    }
}

void tst_ByteLineEdit::streamedRowMatchesOnePaintedWhole()
{
    // Received blocks over many frames, fast and slow, repainting only the
    // cells of a box that paints every pixel of its own: what the window
    // shows is what one paint of the whole box draws, every byte value
    // included.
    m_box->setLocked(true);
    QTest::qWait(3 * RepaintThrottle::LongestFrame);
    // Grabs the box's own native window from its screen: what is actually shown, not a fresh
    // render.
    const auto onScreen = [this] { return m_box->screen()->grabWindow(m_box->winId()).toImage(); };
    for (int frame = 0; frame < 30; ++frame) {
        QByteArray block;
        // The first 15 frames get 5 to 8 bytes, the rest 90 each. Byte i of frame f is (f * 37 + i
        // * 11) mod 256, so frame 2, byte 3 is 74 + 33 = 107, and the values spread over the byte
        // range.
        for (int i = 0; i < (frame < 15 ? 5 + frame % 4 : 90); ++i)
            block += char((frame * 37 + i * 11) & 0xff);
        m_box->appendAtEnd(block);
        // One frame interval plus 5 ms between blocks, so each block falls in its own frame.
        QTest::qWait(RepaintThrottle::FrameInterval + 5);
    }
    // A row replaced whole within a frame waits the most frames for its
    // last paint.
    QTest::qWait((ByteLineEdit::ReplacedRowEveryFrames + 1) * RepaintThrottle::LongestFrame);
    const QImage streamed = onScreen();
    // repaint() paints the whole box at once, so the second grab is one complete paint to compare
    // with the streamed result.
    m_box->repaint();
    QCOMPARE(streamed, onScreen());
}

// Width 4000 so all 256 cells fit; every 17th byte from 1 up to 239 is measured against cell 0.
// With a cell 7 pixels wide, byte 18 must start 126 pixels after byte 0.
void tst_ByteLineEdit::everyByteHasItsOwnCell()
{
    // All 256 byte values, each painted in a cell of the same width right
    // after the one before, whatever its glyph.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    m_box->resize(4000, 25);
    m_box->setText(all);
    const Columns c0 = paintedCell(m_box, 0);
    const int width = c0.right - c0.left;
    QVERIFY(width > 2);
    for (int b = 1; b < 256; b += 17) {
        const Columns c = paintedCell(m_box, b);
        QCOMPARE(c.left, c0.left + b * width);
    }
}

void tst_ByteLineEdit::handlesAreUnique()
{
    // The set starts with the shown box's handle; each of 20 boxes made in turn must have a
    // positive handle not seen before, checked through insert's second member. Each box is
    // destroyed at the end of its iteration, so a freed handle may not be given out again.
    std::set<int> handles{m_box->hWnd()};
    for (int i = 0; i < 20; ++i) {
        ByteLineEdit other;
        QVERIFY(other.hWnd() > 0);
        QVERIFY(handles.insert(other.hWnd()).second);
    }
}

// QTEST_MAIN sets up a full QApplication, needed here for widgets, the clipboard and screen grabs.
QTEST_MAIN(tst_ByteLineEdit)
#include "tst_bytelineedit.moc"
