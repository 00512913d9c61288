#include "panewindowproc.h"

#include "binarytextbox.h"
#include "bytelineedit.h"
#include "paneclipboard.h"
#include "panemenu.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace BinaryTextBox {

void PaneKeyDown(ByteLineEdit *box, qint16 &key, int mask)
{
    const int h = box->hWnd();
    // A read-only pane shows received data: keys that would edit it leave
    // its bytes alone, while selecting and copying work. The keys passed on
    // (the Delete variants among them) are edits the box makes itself.
    const bool locked = box->Locked();
    const qsizetype selLength = box->SelLength();

    if (key == VK_DELETE) {
        // Shift+Delete with a selection cuts: the box alone would only delete.
        if (mask == MaskShift && selLength > 0) {
            if (!locked)
                CutSelection(box);
            key = 0;
        }
    } else if (key == VK_BACK && mask == MaskAlt) {
        key = 0;
    } else if (key == VK_RETURN) {
        if (!locked)
            box->setSelText("\r\n");
        key = 0;
    } else if ((key == VK_C || key == VK_INSERT) && mask == MaskCtrl) {
        PutBytesOnClipboard(h, box->SelText());
        key = 0;
    } else if ((key == VK_V && mask == MaskCtrl) || (key == VK_INSERT && mask == MaskShift)) {
        if (!locked)
            PasteOverSelection(box);
        key = 0;
    } else if (key == VK_X && mask == MaskCtrl && selLength > 0) {
        if (!locked)
            CutSelection(box);
        key = 0;
    }
}

bool PaneOwnsKey(int qtKey, int mask, QStringView text)
{
    // Shift+F10 opens the pane's menu and Alt+Backspace is consumed, with the
    // other modifiers the menu key and the Backspace key have. Other keys with
    // Alt held are left to the window (menu mnemonics).
    if (qtKey == Qt::Key_F10 && (mask & MaskShift))
        return true;
    if (qtKey == Qt::Key_Backspace && mask == MaskAlt)
        return true;
    if (mask & MaskAlt)
        return false;
    switch (qtKey) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    case Qt::Key_Insert:
        return mask == MaskCtrl || mask == MaskShift;
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
        return mask == MaskCtrl;
    default:
        // Typing, unless Ctrl makes the key a command.
        return (mask & MaskCtrl) == 0 && !text.isEmpty() && text.front().unicode() >= 0x20;
    }
}

void PaneKeyPress(ByteLineEdit *, qint16 &ch)
{
    // Backspace and the printable codes are typed by the box itself, into the
    // pane's bytes. Control characters (Tab, Enter, Escape, Ctrl+letters,
    // Ctrl+Z among them) never enter a pane by typing.
    if (ch != VK_BACK && (ch < 32 || ch > 255))
        ch = 0;
}

bool PaneWindowProc::eventFilter(QObject *watched, QEvent *event)
{
    auto *box = qobject_cast<ByteLineEdit *>(watched);
    if (!box || !IsAttached(box->hWnd()))
        return false;

    switch (event->type()) {
    case QEvent::ContextMenu:
        // The position the event carries is not used: the menu opens at the
        // mouse pointer, whatever opened it.
        ShowPaneMenu(box);
        return true;
    case QEvent::KeyPress:
        return keyPress(box, static_cast<QKeyEvent *>(event));
    case QEvent::ShortcutOverride: {
        // Keys the pane acts on must reach it even when a window shortcut
        // shares them.
        auto *key = static_cast<QKeyEvent *>(event);
        if (!PaneOwnsKey(key->key(), ModifierMaskOf(key->modifiers()), key->text()))
            return false;
        event->accept();
        return true;
    }
    case QEvent::InputMethod:
        // Text committed by an input method is typing too.
        box->type(static_cast<QInputMethodEvent *>(event)->commitString());
        return true;
    default:
        return false;
    }
}

bool PaneWindowProc::keyPress(ByteLineEdit *box, QKeyEvent *event)
{
    const int mask = ModifierMaskOf(event->modifiers());
    const qint16 vk = VirtualKeyOf(event->key());

    // Tab and Backtab move the focus on; the box's own event handling does it.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (mask & (MaskCtrl | MaskAlt)) == 0)
        return false;

    // F10 is a system key: with Shift it opens the pane's menu, alone it does
    // nothing in a pane.
    if (vk == VK_F10) {
        if (mask & MaskShift)
            ShowPaneMenu(box);
        return true;
    }

    // System keystrokes (Alt held) edit nothing: Alt+Backspace is consumed,
    // and so is any Alt combination that would type or delete, which the box
    // would otherwise act on. The rest go on; menu mnemonics are shortcuts and
    // never get this far.
    if (mask & MaskAlt)
        return vk == VK_BACK || vk == VK_DELETE || !event->text().isEmpty();

    // Ctrl+A selects all in the box and changes no bytes.
    if (vk == 0x41 && mask == MaskCtrl)
        return false;

    qint16 key = vk;
    PaneKeyDown(box, key, mask);
    if (key == 0)
        return true;

    // The character step. Delete's text (DEL) is not a typed character;
    // Backspace always is, whatever text the key reports, and the box deletes
    // for it with any modifier: both go on to the box.
    if (vk == VK_DELETE || vk == VK_BACK)
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;

    // Text of several characters (a compose sequence) is typed one
    // character at a time, whatever modifiers came with it.
    if (text.size() > 1) {
        box->type(text);
        return true;
    }

    const char16_t first = text.at(0).unicode();
    qint16 ch = 0;
    if (first > 0xFF) {
        return true; // no byte for it: consumed, nothing inserted
    } else if (mask & MaskCtrl) {
        // Ctrl with a letter or one of @[\]^_ types a control code; some
        // sources (test drivers, remote keyboards) report the plain letter.
        // Ctrl with any other key types nothing (and the box must not
        // type it either).
        if (first < 0x20)
            ch = qint16(first);
        else if (first >= 0x40 && first < 0x80)
            ch = qint16(first & 0x1F);
        else
            return true;
    } else {
        ch = qint16(first);
    }
    if (ch == 0)
        return true;
    if (ch == VK_BACK) {
        // A Backspace code typed by another key (Ctrl+H) deletes as Backspace
        // does; the box takes the key as a command, so the pane deletes here.
        box->backspace();
        return true;
    }
    PaneKeyPress(box, ch);
    return ch == 0;
}

} // namespace BinaryTextBox
