#pragma once

#include "progressfigures.h"

#include <QDialog>
#include <QPointer>

class FileSend;

// The window beside the terminal that follows a file send: how much went out,
// at what rate, how long is left, and a Cancel that stops it at once. It
// leaves the terminal usable meanwhile (not modal).
class SendFileProgress
    : public QDialog
    , public ProgressFigures
{
    Q_OBJECT

public:
    SendFileProgress(FileSend *send, QWidget *parent = nullptr);

private:
    void showProgress(qint64 sent, qint64 total);

    QPointer<FileSend> m_send;
};
