/*
 * Connects byte panes to the toolkit clipboard. Writing puts two formats on it, plain text and the
 * private block; reading prefers the block and falls back to plain text. The owner handle is
 * accepted but not used.
 */
#include "paneclipboard.h"

#include "bytelineedit.h"
#include "clipboardblock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace BinaryTextBox {

bool PutBytesOnClipboard(int ownerHandle, const QByteArray &bytes)
{
    Q_UNUSED(ownerHandle); // the toolkit's clipboard needs no owner window
    if (bytes.isEmpty())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // The clipboard takes ownership of the mime data.
    auto *data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), ClipboardBlock::PlainTextPart(bytes));
    data->setData(QString::fromLatin1(ClipboardBlock::FormatName), ClipboardBlock::EncodeClipboardBlock(bytes));
    clipboard->setMimeData(data);
    return true;
}

QByteArray GetBytesFromClipboard(int ownerHandle)
{
    return ReadClipboardBytes(ownerHandle).bytes.toByteArray();
}

ClipboardBytes ReadClipboardBytes(int ownerHandle)
{
    Q_UNUSED(ownerHandle);
    ClipboardBytes result;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return result;
    const QMimeData *data = clipboard->mimeData();
    if (!data)
        return result;
    const QString format = QString::fromLatin1(ClipboardBlock::FormatName);
    // The private block wins over the plain text; the text is converted only
    // when it is the one used, since it may be as large as the block.
    if (data->hasFormat(format)) {
        // Kept in the result so that the view returned by ClipboardBlockData stays valid. An empty
        // block falls through to the plain text.
        result.holder = data->data(format);
        if (!result.holder.isEmpty()) {
            result.bytes = ClipboardBlock::ClipboardBlockData(result.holder);
            return result;
        }
    }
    if (data->hasText()) {
        result.holder = ClipboardBlock::BytesFromPlainText(data->text());
        result.bytes = result.holder;
        return result;
    }
    // Also reached after an empty private block when no text follows, so the holder is cleared and
    // the result is empty.
    result.holder.clear();
    result.bytes = {};
    return result;
}

bool ClipboardHasText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    const QMimeData *data = clipboard->mimeData();
    return data && data->hasText();
}

void CutSelection(ByteLineEdit *box)
{
    // With nothing selected, the put returns false and the empty replacement changes nothing.
    PutBytesOnClipboard(box->hWnd(), box->SelText());
    box->setSelText({});
}

void PasteOverSelection(ByteLineEdit *box)
{
    const ClipboardBytes paste = ReadClipboardBytes(box->hWnd());
    // An empty clipboard gives an empty view, so the selection is only removed.
    box->setSelText(paste.bytes);
}

} // namespace BinaryTextBox
