#pragma once

#include "transferengine.h"

#include <QDialog>
#include <QPointer>

class PortTransfer;
class QLabel;
class QProgressBar;
class QPushButton;

// The window beside the terminal that follows a file transfer: the file,
// the blocks and retries, the rate and the time left, and Cancel, which
// sends the protocol's cancel (CAN CAN ...). Once the transfer ends it says
// how, and the button closes it. Not modal: the terminal stays usable.
class TransferWindow : public QDialog
{
    Q_OBJECT

public:
    TransferWindow(PortTransfer *transfer, QWidget *parent = nullptr);

    // "12 blocks, 1 retry": the counts shown.
    static QString blocksText(const TransferProgress &progress);

    QLabel *lblFile = nullptr;
    QProgressBar *bar = nullptr;
    QLabel *lblBlocks = nullptr;
    QLabel *lblBytes = nullptr;
    QLabel *lblRate = nullptr;
    QLabel *lblLeft = nullptr;
    QPushButton *cmdCancel = nullptr;

private:
    void showProgress(const TransferProgress &progress);
    void showEnd(bool ok, const QString &message);

    QPointer<PortTransfer> m_transfer;
    bool m_ended = false;
};
