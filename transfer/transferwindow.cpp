/*
 * Shows one PortTransfer's progress in a non-modal dialog, and turns its button from Cancel into
 * Close when the transfer ends. The file label, bar, figures and button come from ProgressFigures.
 * This class adds the block count and feeds them all from progressed() and finished().
 */
#include "transferwindow.h"

#include "porttransfer.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

TransferWindow::TransferWindow(PortTransfer *transfer, QWidget *parent)
    : QDialog(parent)
    , ProgressFigures(this)
    , m_transfer(transfer)
{
    setObjectName(QStringLiteral("TransferWindow"));
    setWindowTitle(transfer->title());
    setModal(false);
    // Closing the window deletes it.
    setAttribute(Qt::WA_DeleteOnClose);

    lblBlocks = new QLabel(this);
    lblBlocks->setObjectName(QStringLiteral("lblBlocks"));
    grid->addWidget(lblBlocks, 3, 0, 1, 2);
    setMinimumWidth(440);

    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        if (m_ended || !m_transfer)
            close();
        else
            m_transfer->cancel();
    });
    connect(transfer, &PortTransfer::progressed, this, &TransferWindow::showProgress);
    connect(transfer, &PortTransfer::finished, this, &TransferWindow::showEnd);
    showProgress(transfer->progress());
}

QString TransferWindow::blocksText(const TransferProgress &progress)
{
    return QStringLiteral("%1 block%2, %3 retr%4")
        .arg(progress.blocks)
        .arg(progress.blocks == 1 ? QString() : QStringLiteral("s"))
        .arg(progress.retries)
        .arg(progress.retries == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
}

void TransferWindow::showProgress(const TransferProgress &progress)
{
    if (m_ended)
        return;
    const QString file = progress.file.isEmpty() ? QStringLiteral("Waiting for the far end") : progress.file;
    lblFile->setText(progress.fileCount > 1
                         ? QStringLiteral("%1 (%2 of %3)").arg(file).arg(progress.fileNumber).arg(progress.fileCount)
                         : file);
    const qint64 total = progress.total;
    // The bar shows thousandths of the total, clamped, so 512 of 2048 bytes gives 250; an unknown
    // total leaves it at 0.
    bar->setValue(total > 0 ? int(qMin(progress.bytes, total) * 1000 / total) : 0);
    lblBlocks->setText(blocksText(progress));
    lblBytes->setText(bytesText(progress.bytes, qMax<qint64>(0, total)));
    lblRate->setText(rateText(progress.bytes, progress.elapsedMs));
    lblLeft->setText(total > 0 ? timeLeftText(progress.bytes, total, progress.elapsedMs) : QString());
}

void TransferWindow::showEnd(bool ok, const QString &message)
{
    // The last figures are drawn while m_ended is still false, since showProgress() ignores calls
    // after that. Afterwards, late progress cannot replace the outcome.
    if (m_transfer)
        showProgress(m_transfer->progress());
    m_ended = true;
    lblFile->setText((ok ? QStringLiteral("Done: ") : QStringLiteral("Failed: ")) + message);
    if (ok)
        bar->setValue(1000);
    lblLeft->clear();
    cmdCancel->setText(QStringLiteral("Close"));
}
