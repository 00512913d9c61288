/*
 * Builds and runs a pane's context menu. PaneMenuEnablingFor decides which entries are active from
 * the lock state, the selection, the clipboard and the text length. ShowPaneMenu shows a QMenu
 * with those entries, each tagged with its command id, and once the menu's own event loop returns
 * it passes the choice to RunPaneMenuCommand. RunPaneMenuCommand checks again that the box still
 * exists, is attached and, for edits, is unlocked, because events delivered while the menu or
 * chart was open may have changed it. The chart callback is shared process-wide state set by
 * SetCharacterChart.
 */
#include "panemenu.h"

#include "binarytextbox.h"
#include "bytelineedit.h"
#include "paneclipboard.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

#include <utility>

namespace BinaryTextBox {

namespace {

// The local static is built on first use and starts empty, so the chart entry inserts nothing
// until SetCharacterChart supplies a callback.
CharacterChart &characterChart()
{
    static CharacterChart chart;
    return chart;
}

} // namespace

void SetCharacterChart(CharacterChart chart)
{
    characterChart() = std::move(chart);
}

// Example: a read-only pane with 3 of 10 bytes selected and text on the clipboard gets Copy and
// Select All, but not Cut, Delete or Paste.
PaneMenuEnabling PaneMenuEnablingFor(bool readOnly, qsizetype selLength, bool clipboardHasText, qsizetype textLength)
{
    PaneMenuEnabling e;
    const bool selected = selLength > 0;
    e.cut = !readOnly && selected;
    e.del = !readOnly && selected;
    e.paste = !readOnly && clipboardHasText;
    e.copy = selected;
    e.selectAll = textLength > 0;
    e.asciiChart = true;
    return e;
}

int ShowPaneMenu(ByteLineEdit *box)
{
    if (!box)
        return PaneMenuNone;
    // The QPointer becomes null if the box is destroyed during menu.exec's nested event loop.
    QPointer<ByteLineEdit> guard(box);
    box->setFocus(Qt::PopupFocusReason);

    const PaneMenuEnabling e
        = PaneMenuEnablingFor(box->Locked(), box->SelLength(), ClipboardHasText(), box->textLength());
    int chosen = PaneMenuNone;
    {
        QMenu menu(box);
        const auto add = [&menu](const QString &text, bool enabled, int id) {
            QAction *action = menu.addAction(text);
            action->setEnabled(enabled);
            // The id stored on the action is how exec's result maps back to a command. Disabled
            // entries are still added.
            action->setData(id);
        };
        add(QStringLiteral("Cu&t"), e.cut, PaneMenuCut);
        add(QStringLiteral("&Copy"), e.copy, PaneMenuCopy);
        add(QStringLiteral("&Paste"), e.paste, PaneMenuPaste);
        add(QStringLiteral("&Delete"), e.del, PaneMenuDelete);
        menu.addSeparator();
        add(QStringLiteral("Select &All"), e.selectAll, PaneMenuSelectAll);
        menu.addSeparator();
        add(QStringLiteral("ASCII Chart..."), e.asciiChart, PaneMenuAsciiChart);

        // exec returns null when the menu is dismissed, which leaves chosen as PaneMenuNone.
        if (QAction *action = menu.exec(QCursor::pos()))
            chosen = action->data().toInt();
    }
    // The menu's loop delivers other events: the box may be gone or detached.
    if (guard && chosen != PaneMenuNone)
        RunPaneMenuCommand(guard, chosen);
    return chosen;
}

void RunPaneMenuCommand(ByteLineEdit *box, int command)
{
    if (!box)
        return;
    QPointer<ByteLineEdit> guard(box);
    // The handle is read before the chart dialog can run, so IsAttached can test it after the
    // dialog returns.
    const int h = box->hWnd();

    QByteArray chosen;
    if (command == PaneMenuAsciiChart) {
        // An empty std::function tests false. The chart runs its own loop, so the box may have
        // been deleted or locked by the time it returns, which is why the guard is checked next.
        if (const CharacterChart &chart = characterChart())
            chosen = chart();
        if (!guard || chosen.isEmpty() || guard->Locked())
            return;
    }
    if (!IsAttached(h))
        return;
    // A read-only pane offers only Copy, Select All and the chart; its bytes
    // are never changed from here.
    const bool edits = command == PaneMenuCut || command == PaneMenuPaste || command == PaneMenuDelete
                       || command == PaneMenuAsciiChart;
    if (edits && box->Locked())
        return;

    // The selection is read only now: the receive path may have appended to
    // the pane while the menu or the chart was open.
    switch (command) {
    case PaneMenuCut:
        CutSelection(box);
        break;
    case PaneMenuCopy:
        PutBytesOnClipboard(h, box->SelText());
        break;
    case PaneMenuPaste:
        PasteOverSelection(box);
        break;
    case PaneMenuDelete:
        // An empty byte array replaces the selection, which deletes it.
        box->setSelText({});
        break;
    case PaneMenuSelectAll:
        box->setSelStart(0);
        box->setSelLength(box->textLength());
        break;
    case PaneMenuAsciiChart:
        box->setSelText(chosen);
        break;
    default:
        break;
    }
}

} // namespace BinaryTextBox
