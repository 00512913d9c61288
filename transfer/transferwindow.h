#pragma once

#include "progressfigures.h"
#include "transferengine.h"

#include <QDialog>
#include <QPointer>

class PortTransfer;
class QLabel;

// The window beside the terminal that follows a file transfer: the file,
// the blocks and retries, the rate and the time left, and Cancel, which
// sends the protocol's cancel (CAN CAN ...). Once the transfer ends it says
// how, and the button closes it. Not modal: the terminal stays usable.
class TransferWindow
    : public QDialog
    , public ProgressFigures
{
    Q_OBJECT

public:
    TransferWindow(PortTransfer *transfer, QWidget *parent = nullptr);

    // "12 blocks, 1 retry": the counts shown.
    static QString blocksText(const TransferProgress &progress);

    QLabel *lblBlocks = nullptr;

private:
    void showProgress(const TransferProgress &progress);
    void showEnd(bool ok, const QString &message);

    QPointer<PortTransfer> m_transfer;
    bool m_ended = false;
};
