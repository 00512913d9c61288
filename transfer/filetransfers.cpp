/*
 * Gives a terminal window its XMODEM/YMODEM menu items and runs one transfer at a time on the
 * window's port. A menu item calls ask(), which takes the variant from a small dialog and then
 * files or a folder from a file dialog, and passes the request to run(). run() builds the
 * PortTransfer and its window and disables both items. ended() answers the transfer's finished()
 * by releasing it, enabling the items again and reporting the outcome. The chosen variant and the
 * last folder are kept between sessions through loadSettings() and saveSettings().
 */
#include "filetransfers.h"

#include "besidewindow.h"
#include "porttransfer.h"
#include "settingsstore.h"
#include "transferwindow.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>

namespace {
const QString Section = QStringLiteral("Transfers");
} // namespace

FileTransfers::FileTransfers(PortLink *link, QWidget *window)
    : QObject(window)
    , m_link(link)
    , m_window(window)
{
    m_send = new QAction(QStringLiteral("Send File (&XMODEM/YMODEM)..."), this);
    m_send->setObjectName(QStringLiteral("mnuTransferSend"));
    m_receive = new QAction(QStringLiteral("Recei&ve File (XMODEM/YMODEM)..."), this);
    m_receive->setObjectName(QStringLiteral("mnuTransferReceive"));
    connect(m_send, &QAction::triggered, this, [this] { ask(true); });
    connect(m_receive, &QAction::triggered, this, [this] { ask(false); });
}

FileTransfers::~FileTransfers()
{
    // Deleting a transfer that still runs cancels it, so the far end is told; once ended() has
    // cleared the QPointer this deletes nothing.
    delete m_transfer;
}

QList<QAction *> FileTransfers::sessionActions() const
{
    return {m_send, m_receive};
}

void FileTransfers::loadSettings(SettingsStore &store)
{
    // A missing or unknown stored key falls back to XMODEM-1K.
    m_protocol = TransferOptions::protocolOf(store.GetSetting(Section, QStringLiteral("Protocol"), QString()))
                     .value_or(TransferProtocol::Xmodem1k);
    m_folder = store.GetSetting(Section, QStringLiteral("Folder"), QString());
}

void FileTransfers::saveSettings(SettingsStore &store) const
{
    store.SaveSetting(Section, QStringLiteral("Protocol"), TransferOptions::keyOf(m_protocol));
    // An empty folder is not written, so the value stored earlier stays.
    if (!m_folder.isEmpty())
        store.SaveSetting(Section, QStringLiteral("Folder"), m_folder);
}

void FileTransfers::stop()
{
    if (m_transfer)
        m_transfer->cancel();
}

void FileTransfers::ask(bool send)
{
    // The variant first: it decides whether files or a folder are chosen.
    QDialog dialog(m_window);
    dialog.setObjectName(QStringLiteral("TransferChoice"));
    dialog.setWindowTitle(send ? QStringLiteral("Send File") : QStringLiteral("Receive File"));
    auto *protocol = new QComboBox(&dialog);
    protocol->setObjectName(QStringLiteral("cboProtocol"));
    for (const QString &key : TransferOptions::keys()) {
        // Every key comes from the same table that protocolOf() reads, so the optional always
        // holds a value here.
        const TransferProtocol p = *TransferOptions::protocolOf(key);
        protocol->addItem(TransferOptions::nameOf(p), key);
    }
    protocol->setCurrentIndex(protocol->findData(TransferOptions::keyOf(m_protocol)));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("&Protocol:"), protocol);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_protocol = *TransferOptions::protocolOf(protocol->currentData().toString());

    TransferRequest request;
    request.send = send;
    request.options.protocol = m_protocol;
    const QString start = m_folder.isEmpty() ? QDir::homePath() : m_folder;
    const QString title = QStringLiteral("%1 (%2)").arg(dialog.windowTitle(), TransferOptions::nameOf(m_protocol));
    if (send && request.options.batch())
        request.paths = QFileDialog::getOpenFileNames(m_window, title, start);
    else if (send)
        request.paths << QFileDialog::getOpenFileName(m_window, title, start);
    else if (request.options.batch())
        request.paths << QFileDialog::getExistingDirectory(m_window, title, start);
    else
        request.paths << QFileDialog::getSaveFileName(m_window, title, start);
    request.paths.removeAll(QString());
    if (request.paths.isEmpty())
        return;
    const QFileInfo first(request.paths.constFirst());
    // Receiving a batch remembers the chosen folder itself. Otherwise it remembers the folder
    // holding the first file, so /home/u/out/a.bin gives /home/u/out.
    m_folder = !send && request.options.batch() ? first.absoluteFilePath() : first.absolutePath();
    run(request);
}

bool FileTransfers::run(const TransferRequest &request)
{
    if (m_transfer) {
        tell(QStringLiteral("A file transfer is running already"));
        return false;
    }
    auto *transfer = new PortTransfer(m_link, request, this);
    auto *window = new TransferWindow(transfer, m_window);
    connect(transfer, &PortTransfer::finished, this, &FileTransfers::ended);
    QString why;
    // The transfer is recorded and the items are disabled before start(), because start() may emit
    // finished() before it returns and ended() must then find it. The window is made, and so
    // connected, first for the same reason.
    m_transfer = transfer;
    m_send->setEnabled(false);
    m_receive->setEnabled(false);
    if (!transfer->start(&why)) {
        delete window;
        // A refusal from start() emits no finished(), so ended() is called here to release the
        // transfer and report why.
        ended(false, why);
        return false;
    }
    BesideWindow::place(window, m_window);
    window->show();
    return true;
}

void FileTransfers::ended(bool ok, const QString &message)
{
    PortTransfer *transfer = m_transfer;
    const QString title = transfer ? transfer->title() : QString();
    m_transfer = nullptr;
    // deleteLater(), not delete, because ended() runs inside the transfer's own finished()
    // emission.
    if (transfer)
        transfer->deleteLater();
    m_send->setEnabled(true);
    m_receive->setEnabled(true);
    // For example "YMODEM send of a.bin: failed: cancelled"; on success "failed: " is left out.
    tell(QStringLiteral("%1: %2%3").arg(title, ok ? QString() : QStringLiteral("failed: "), message));
}
