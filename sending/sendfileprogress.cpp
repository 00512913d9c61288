/*
 * Shows the progress of a FileSend in a non-modal dialog. Cancel is wired to the send's cancel and
 * its progress signal redraws the bar and labels. The constructor draws the current state once, so
 * a send already under way shows at once.
 */
#include "sendfileprogress.h"

#include "filesend.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

SendFileProgress::SendFileProgress(FileSend *send, QWidget *parent)
    : QDialog(parent)
    , ProgressFigures(this)
    , m_send(send)
{
    setObjectName(QStringLiteral("SendFileProgress"));
    setWindowTitle(QStringLiteral("Send File"));
    setModal(false);
    setMinimumWidth(420);

    connect(cmdCancel, &QPushButton::clicked, send, &FileSend::cancel);
    connect(send, &FileSend::progress, this, &SendFileProgress::showProgress);
    lblFile->setText(QStringLiteral("Sending %1").arg(send->fileName()));
    showProgress(send->sent(), send->total());
}

void SendFileProgress::showProgress(qint64 sent, qint64 total)
{
    if (m_send)
        lblFile->setText(QStringLiteral("Sending %1").arg(m_send->fileName()));
    // The bar counts tenths of a percent: 512 of 2048 bytes gives 250 and "25 %". A total of 0
    // shows as full.
    bar->setValue(total > 0 ? int(sent * 1000 / total) : 1000);
    bar->setFormat(total > 0 ? QStringLiteral("%1 %").arg(sent * 100 / total) : QStringLiteral("100 %"));
    // m_send is a QPointer, so once the FileSend is gone the elapsed time reads 0 and the old file
    // name stays.
    const qint64 elapsed = m_send ? m_send->elapsedMs() : 0;
    lblBytes->setText(bytesText(sent, total));
    lblRate->setText(rateText(sent, elapsed));
    lblLeft->setText(timeLeftText(sent, total, elapsed));
}
