#pragma once

#include "porttransfer.h"
#include "transferoptions.h"
#include "windowpart.h"

#include <QObject>
#include <QPointer>

class PortLink;
class PortTransfer;
class QAction;
class QWidget;

// XMODEM and YMODEM in the terminal window: "Send File (XMODEM/YMODEM)..."
// and "Receive File (XMODEM/YMODEM)..." ask for the variant and the file(s)
// or folder, run the transfer on the window's port and show its window. One
// transfer at a time; one still running is cancelled when the window closes.
// The variant and the folder last used are remembered.
class FileTransfers
    : public QObject
    , public WindowPart
{
    Q_OBJECT

public:
    FileTransfers(PortLink *link, QWidget *window);
    ~FileTransfers() override;

    QList<QAction *> sessionActions() const override;
    void loadSettings(SettingsStore &store) override;
    void saveSettings(SettingsStore &store) const override;
    void stop() override;

    // Starts a transfer as the menu items do once the user has chosen; false
    // (told on the status line) when it cannot start.
    bool run(const TransferRequest &request);
    PortTransfer *running() const { return m_transfer; }

private:
    void ask(bool send);
    void ended(bool ok, const QString &message);

    PortLink *m_link;
    QWidget *m_window;
    QAction *m_send = nullptr;
    QAction *m_receive = nullptr;
    QPointer<PortTransfer> m_transfer;
    TransferProtocol m_protocol = TransferProtocol::Xmodem1k;
    QString m_folder;
};
