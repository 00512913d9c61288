/*
 * Gathers the window's sending tools around a PortLink. Text and files are written through the
 * link's PacedWriter. A FileSend owned here drives the progress window, and the link's LinePulser
 * carries the pulses. The writer's pendingChanged signal shows or hides the queued count and Drop.
 * Signals from the file send and the pulser reset the menu and the status messages. Pacing and the
 * break and pulse durations persist through SettingsStore. Before the window closes, finishOutput
 * waits in an OutputDrain for the queue to empty.
 */
#include "sendingtools.h"

#include "filesend.h"
#include "outputdrain.h"
#include "pacedwriter.h"
#include "sendfileprogress.h"
#include "portlink.h"
#include "settingsstore.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>

#include <utility>

namespace {

// The pacing dialog: two delays in milliseconds.
bool askPacing(QWidget *parent, Pacing *pacing)
{
    // The pacing is written back only on Ok, so Cancel leaves the caller's value as it was.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("SendPacingDialog"));
    dialog.setWindowTitle(QStringLiteral("Send Pacing"));
    auto *form = new QFormLayout(&dialog);
    // Each spin box is a child of the dialog and goes with it, limited to 0..Pacing::MaxDelay.
    auto spin = [&dialog](const QString &name, int value) {
        auto *box = new QSpinBox(&dialog);
        box->setObjectName(name);
        box->setRange(0, Pacing::MaxDelay);
        box->setSuffix(QStringLiteral(" ms"));
        box->setValue(value);
        return box;
    };
    QSpinBox *byteDelay = spin(QStringLiteral("spnByteDelay"), pacing->byteDelay);
    QSpinBox *lineDelay = spin(QStringLiteral("spnLineDelay"), pacing->lineDelay);
    form->addRow(QStringLiteral("Delay after each byte:"), byteDelay);
    form->addRow(QStringLiteral("Delay after each line end:"), lineDelay);
    auto *note = new QLabel(QStringLiteral("Send and Send File... both keep to these delays.\n"
                                           "A line end is LF, or CR without LF after it."),
                            &dialog);
    form->addRow(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    pacing->byteDelay = byteDelay->value();
    pacing->lineDelay = lineDelay->value();
    return true;
}

} // namespace

// The window is the parent, so the tools go with the window. The writer and the pulser belong to
// the link, while the FileSend is a child of this object.
SendingTools::SendingTools(PortLink *link, QWidget *window)
    : QObject(window)
    , m_link(link)
    , m_window(window)
{
    m_writer = &link->writer();
    m_fileSend = new FileSend(m_writer, this);
    m_pulser = &link->pulser();

    // Makes an action owned by this object and wired to a member handler; the name lets the window
    // and tests find it.
    auto action = [this](const QString &name, const QString &text, void (SendingTools::*slot)()) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    mnuSendFile
        = action(QStringLiteral("mnuSendFile"), QStringLiteral("Send &File..."), &SendingTools::mnuSendFile_Click);
    mnuSendPacing = action(QStringLiteral("mnuSendPacing"), QStringLiteral("Send Pa&cing..."),
                           &SendingTools::mnuSendPacing_Click);
    mnuSendBreak
        = action(QStringLiteral("mnuSendBreak"), QStringLiteral("Send &Break..."), &SendingTools::mnuSendBreak_Click);
    mnuPulseDTR
        = action(QStringLiteral("mnuPulseDTR"), QStringLiteral("Pulse &DTR..."), &SendingTools::mnuPulseDTR_Click);
    mnuPulseRTS
        = action(QStringLiteral("mnuPulseRTS"), QStringLiteral("Pulse &RTS..."), &SendingTools::mnuPulseRTS_Click);
    mnuDropOutput
        = action(QStringLiteral("mnuDropOutput"), QStringLiteral("Drop &Queued Output"), &SendingTools::dropOutput);
    // Drop stays disabled until showPending reports queued bytes.
    mnuDropOutput->setEnabled(false);

    lblQueued = new QLabel(window);
    lblQueued->setObjectName(QStringLiteral("lblQueued"));
    lblQueued->setToolTip(QStringLiteral("Bytes sent from here that the line has not taken yet"));
    cmdDropQueued = new QToolButton(window);
    cmdDropQueued->setObjectName(QStringLiteral("cmdDropQueued"));
    cmdDropQueued->setText(QStringLiteral("Drop"));
    cmdDropQueued->setToolTip(QStringLiteral("Drop the bytes still waiting to go out"));
    cmdDropQueued->setAutoRaise(true);
    // Reached from the menu as well; it stays out of the form's tab order.
    cmdDropQueued->setFocusPolicy(Qt::NoFocus);
    // Both status widgets stay hidden until the writer reports a positive count.
    lblQueued->hide();
    cmdDropQueued->hide();
    connect(cmdDropQueued, &QToolButton::clicked, this, &SendingTools::dropOutput);
    connect(m_writer, &PacedWriter::pendingChanged, this, &SendingTools::showPending);
    connect(m_fileSend, &FileSend::finished, this, &SendingTools::onFileSendFinished);
    connect(m_pulser, &LinePulser::pulseEnded, this, &SendingTools::onPulseEnded);
}

SendingTools::~SendingTools() = default;

QList<QAction *> SendingTools::sessionActions() const
{
    return {mnuSendFile, mnuSendPacing, mnuSendBreak, mnuPulseDTR, mnuPulseRTS, mnuDropOutput, nullptr};
}

QList<QWidget *> SendingTools::statusWidgets() const
{
    return {lblQueued, cmdDropQueued};
}

void SendingTools::loadSettings(SettingsStore &store)
{
    // The break and pulse durations are read with bounds 1..MaxBreak and
    // 1..LinePulser::MaxDuration, and the current value is passed as the fallback.
    m_writer->setPacing(Pacing::read(store.settings()));
    const QString group = QLatin1String(Pacing::SettingsGroup);
    m_breakMs = store.GetNumber(group, QStringLiteral("BreakDuration"), 1, MaxBreak, m_breakMs);
    m_pulseMs = store.GetNumber(group, QStringLiteral("PulseDuration"), 1, LinePulser::MaxDuration, m_pulseMs);
}

void SendingTools::saveSettings(SettingsStore &store) const
{
    m_writer->pacing().write(store.settings());
    const QString group = QLatin1String(Pacing::SettingsGroup);
    // The durations are stored in the pacing's settings group, beside the delays.
    store.SaveSetting(group, QStringLiteral("BreakDuration"), QString::number(m_breakMs));
    store.SaveSetting(group, QStringLiteral("PulseDuration"), QString::number(m_pulseMs));
}

void SendingTools::send(const QByteArray &bytes)
{
    m_writer->write(bytes);
}

void SendingTools::setPacing(const Pacing &pacing)
{
    m_writer->setPacing(pacing);
}

Pacing SendingTools::pacing() const
{
    return m_writer->pacing();
}

bool SendingTools::startFileSend(const QString &path)
{
    // m_link is a QPointer, so a link that is gone counts as a closed port.
    if (!m_link || !m_link->isOpen()) {
        tell(QStringLiteral("Send File: no port is open."));
        return false;
    }
    QString error;
    // A failed start is shown in a warning box with the error as detail rather than on the status
    // line.
    if (!m_fileSend->start(path, &error)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Send File"), QStringLiteral("The file cannot be sent."),
                        QMessageBox::Ok, m_window);
        box.setObjectName(QStringLiteral("SendFileErrorBox"));
        box.setInformativeText(error);
        box.exec();
        return false;
    }
    // The folder is remembered only for a send that started, so the next file dialog opens there.
    m_lastDir = QFileInfo(path).absolutePath();
    // The menu item stays off until onFileSendFinished, so one file is sent at a time.
    mnuSendFile->setEnabled(false);
    // The progress window is made once, as a child of the window, and reused for later sends.
    if (!m_progress)
        m_progress = new SendFileProgress(m_fileSend, m_window);
    m_progress->show();
    m_progress->raise();
    return true;
}

void SendingTools::onFileSendFinished(bool completed, const QString &reason)
{
    mnuSendFile->setEnabled(true);
    if (m_progress)
        m_progress->hide();
    if (completed) {
        // The English locale groups digits, so 12345 shows as "12,345", and 1234 ms shows as "1.2"
        // s.
        tell(QStringLiteral("Sent %1: %2 bytes in %3 s")
                 .arg(m_fileSend->fileName(), QLocale(QLocale::English).toString(m_fileSend->total()))
                 .arg(double(m_fileSend->elapsedMs()) / 1000.0, 0, 'f', 1));
    } else {
        tell(QStringLiteral("Send File %1 stopped: %2").arg(m_fileSend->fileName(), reason));
    }
}

bool SendingTools::sendBreak(int milliseconds)
{
    if (!m_link || !m_link->isOpen()) {
        tell(QStringLiteral("Send Break: no port is open."));
        return false;
    }
    // A false return covers both a device that refused the break and a break already running.
    if (!m_link->port().sendBreak(milliseconds)) {
        tell(QStringLiteral("Send Break: the device did not take the break (or one is on already)."));
        return false;
    }
    tell(QStringLiteral("Break on the line for %1 ms").arg(milliseconds));
    return true;
}

bool SendingTools::pulse(LinePulser::Line line, int milliseconds)
{
    QString error;
    const QString name = line == LinePulser::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (!m_pulser->pulse(line, milliseconds, &error)) {
        tell(QStringLiteral("Pulse %1: %2").arg(name, error));
        return false;
    }
    // The message is kept per line so that onPulseEnded can tell whether the status line still
    // shows it.
    m_pulseMessage[line] = QStringLiteral("Pulsing %1 for %2 ms").arg(name).arg(milliseconds);
    tell(m_pulseMessage[line]);
    return true;
}

void SendingTools::onPulseEnded(LinePulser::Line line)
{
    // std::exchange clears the slot, so a second end signal for the same pulse finds it empty and
    // does nothing.
    const QString pulsing = std::exchange(m_pulseMessage[line], QString());
    // Only the pulse's own message is replaced: a newer one stays.
    if (pulsing.isEmpty() || toldNow() != pulsing)
        return;
    const bool dtr = line == LinePulser::Dtr;
    const QString name = dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    // Reports the level held in the link's settings for that line; with the link gone it reads
    // off.
    const bool on = m_link && (dtr ? m_link->settings().dtr : m_link->settings().rts);
    tell(QStringLiteral("Pulse over: %1 %2").arg(name, on ? QStringLiteral("on") : QStringLiteral("off")));
}

bool SendingTools::isPulsing(LinePulser::Line line) const
{
    return m_pulser->isPulsing(line);
}

void SendingTools::dropOutput()
{
    // The count is read before anything is cancelled, so the message names what was waiting.
    const qint64 dropped = m_writer->pending();
    if (m_fileSend->isRunning())
        m_fileSend->cancel(); // its remaining bytes would follow at once otherwise
    else
        m_writer->drop();
    if (dropped > 0)
        tell(QStringLiteral("Dropped %1 bytes that were waiting to go out")
                 .arg(QLocale(QLocale::English).toString(dropped)));
}

QString SendingTools::finishOutput()
{
    if (m_fileSend->isRunning())
        m_fileSend->cancel();
    // Nothing to wait for: there is no open port or the queue is already empty, so the text is
    // empty.
    if (!m_link || !m_link->isOpen() || m_writer->pending() == 0)
        return QString();
    const Pacing pace = pacing();
    // The callback gives -1 once the link is closed or gone, which the drain reads as a closed
    // port. The stall time grows by both delays: a byteDelay of 100 and a lineDelay of 500 give
    // 5600 ms. The whole wait stops at CloseWaitMs.
    OutputDrain drain([this] { return m_link && m_link->isOpen() ? m_writer->pending() : qint64(-1); },
                      OutputDrain::StallMs + pace.byteDelay + pace.lineDelay, CloseWaitMs);
    tell(QStringLiteral("Sending the %1 bytes still queued...")
             .arg(QLocale(QLocale::English).toString(m_writer->pending())),
         0);
    // wait() runs a nested event loop, so the window keeps handling events while the queue
    // empties.
    drain.wait();
    return drain.notSentText();
}

void SendingTools::stop()
{
    // The file send is cancelled before the queue is dropped, and running pulses are finished, so
    // nothing is left acting on the port.
    m_fileSend->cancel();
    m_writer->drop();
    m_pulser->finishAll();
    if (m_progress)
        m_progress->hide();
}

void SendingTools::showPending(qint64 bytes)
{
    const bool waiting = bytes > 0;
    // The text is set even when the count is 0, while the label is hidden.
    lblQueued->setText(QStringLiteral("Queued: %1 bytes").arg(QLocale(QLocale::English).toString(bytes)));
    lblQueued->setVisible(waiting);
    cmdDropQueued->setVisible(waiting);
    mnuDropOutput->setEnabled(waiting);
}

void SendingTools::mnuSendFile_Click()
{
    // The dialog opens in the last folder used; an empty path means it was cancelled.
    const QString path = QFileDialog::getOpenFileName(m_window, QStringLiteral("Send File"), m_lastDir);
    if (!path.isEmpty())
        startFileSend(path);
}

void SendingTools::mnuSendPacing_Click()
{
    // The dialog edits a copy, and the writer takes it only on Ok.
    Pacing p = pacing();
    if (askPacing(m_window, &p))
        setPacing(p);
}

void SendingTools::mnuSendBreak_Click()
{
    bool ok = false;
    // The dialog offers the last duration, from 1 to MaxBreak ms in steps of 10.
    const int ms = QInputDialog::getInt(m_window, QStringLiteral("Send Break"), QStringLiteral("Break duration (ms):"),
                                        m_breakMs, 1, MaxBreak, 10, &ok);
    if (!ok)
        return;
    // The duration is kept even if the break then fails, so the next dialog offers it again.
    m_breakMs = ms;
    sendBreak(ms);
}

void SendingTools::askPulse(LinePulser::Line line)
{
    const QString name = line == LinePulser::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    bool ok = false;
    const int ms = QInputDialog::getInt(m_window, QStringLiteral("Pulse %1").arg(name),
                                        QStringLiteral("Turn %1 over for (ms), then back:").arg(name), m_pulseMs, 1,
                                        LinePulser::MaxDuration, 10, &ok);
    if (!ok)
        return;
    // As with the break, the value is kept for the next dialog before the pulse is tried.
    m_pulseMs = ms;
    pulse(line, ms);
}

void SendingTools::mnuPulseDTR_Click()
{
    askPulse(LinePulser::Dtr);
}

void SendingTools::mnuPulseRTS_Click()
{
    askPulse(LinePulser::Rts);
}
