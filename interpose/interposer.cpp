#include "interposer.h"

#include "lineobserver.h"
#include "ptyinterposer.h"
#include "portlink.h"
#include "sessionrecord.h"
#include "termiossettings.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

// The program's bytes queued for the port beyond which it is made to wait,
// as a real port's full transmit buffer makes it wait; taken again below the
// lower mark.
constexpr qint64 HighWater = 256 * 1024;
constexpr qint64 LowWater = 64 * 1024;

} // namespace

Interposer::Interposer(PortLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_pty(new PtyInterposer(this))
{
    m_dialogParent = qobject_cast<QWidget *>(parent);
    connect(this, &Interposer::activeChanged, this, &Interposer::showActive);
    m_applier = [this](const PortSettings &settings) { return putOnPort(settings); };
    m_readingCheck = new QTimer(this);
    m_readingCheck->setInterval(ReadingCheckInterval);
    connect(m_readingCheck, &QTimer::timeout, this, &Interposer::checkReading);
    connect(m_pty, &PtyInterposer::received, this, &Interposer::fromProgram);
    connect(m_pty, &PtyInterposer::settingsChanged, this, &Interposer::programSettings);
    connect(&m_link, &PortLink::received, this, &Interposer::takeReceived);
    connect(&m_link.port(), &SerialPort::pendingChanged, this, [this](qint64 bytes) {
        if (bytes <= LowWater)
            m_pty->setReading(true);
        if (bytes == 0 && m_waiting)
            applyWaiting();
    });
}

Interposer::~Interposer()
{
    m_pty->close();
    delete m_state;
}

QList<QAction *> Interposer::sessionActions() const
{
    if (!m_action) {
        auto *self = const_cast<Interposer *>(this);
        m_action = new QAction(QStringLiteral("&Interpose..."), self);
        m_action->setObjectName(QStringLiteral("mnuInterpose"));
        m_action->setStatusTip(QStringLiteral("Lets another program use the open port through a pseudo-terminal, "
                                              "recording both ways"));
        connect(m_action, &QAction::triggered, self, [self] { self->chooseAndStart(self->m_dialogParent); });
    }
    return {m_action};
}

QList<QWidget *> Interposer::statusWidgets() const
{
    if (!m_state) {
        // Deleted with this object, wherever the window puts it.
        m_state = new QLabel;
        m_state->setObjectName(QStringLiteral("interposedState"));
        m_state->hide();
    }
    return {m_state};
}

void Interposer::showActive(bool active)
{
    if (!m_state)
        return;
    m_state->setText(QStringLiteral("Interposed at %1").arg(path()));
    m_state->setToolTip(QStringLiteral("Another program may open %1 as this port's device").arg(path()));
    m_state->setVisible(active);
}

bool Interposer::isActive() const
{
    return m_pty->isOpen();
}

QString Interposer::path() const
{
    return m_pty->linkPath();
}

QString Interposer::limitsText(bool formatCarried, const PortSettings &port)
{
    QString text = QStringLiteral(
        "a pseudo-terminal carries no modem lines and no break: DTR and RTS set by the program and a break it sends "
        "do not reach the device, and the device's CTS, DSR, CD and RI do not reach the program");
    if (!formatCarried)
        text += QStringLiteral("; this system's pseudo-terminals keep no parity or data size, so the port keeps "
                               "its own (%1 parity, %2 data bits) whatever the program sets")
                    .arg(parityLetter(port.parity))
                    .arg(int(port.dataBits));
    return text;
}

bool Interposer::start(const QString &path, QString *why)
{
    if (!portOpen()) {
        *why = QStringLiteral("no port is open: choose a port first, then interpose");
        return false;
    }
    const PortSettings port = portSettings();
    if (!m_pty->open(path, port, why))
        return false;
    m_droppedTold = false;
    m_waiting.reset();
    m_hungUp = false;
    m_pty->setReading(true);
    note(QStringLiteral("%1 (pseudo-terminal %2) stands for %3 to another program: what it writes is recorded "
                        "as sent, what it reads as received; %4")
             .arg(path, m_pty->terminalPath(), portDevice(), limitsText(m_pty->formatCarried(), port)));
    emit activeChanged(true);
    return true;
}

void Interposer::stop()
{
    if (!isActive())
        return;
    const qint64 unread = m_pty->pending() + std::exchange(m_notPassedOn, 0);
    const QString path = m_pty->linkPath();
    m_pty->close();
    m_waiting.reset();
    m_readingCheck->stop();
    m_readingSaid = 0;
    note(unread > 0
             ? QStringLiteral("%1 removed; %2 bytes received were never read by the program").arg(path).arg(unread)
             : QStringLiteral("%1 removed").arg(path));
    emit activeChanged(false);
}

void Interposer::takeReceived(const QByteArray &bytes)
{
    if (!m_pty->isOpen())
        return;
    // A program that stops reading (or has not opened the terminal yet)
    // must not make the window hold the device's bytes without bound: past
    // the limit they go to the record only, and the record says how many
    // the program missed. Passing on starts again only once the program has
    // taken half of what waits, so that a program a little slower than the
    // device is not cut off and let in again at every block.
    const bool full = m_notPassedOn > 0 ? m_pty->pending() > MaxHeldForProgram / 2
                                        : m_pty->pending() + bytes.size() > MaxHeldForProgram;
    if (full) {
        if (m_notPassedOn == 0) {
            m_takenAtCheck = m_pty->taken();
            m_readingSaid = 0;
            m_readingCheck->start();
        }
        m_notPassedOn += bytes.size();
        return;
    }
    if (m_notPassedOn > 0) {
        m_readingCheck->stop();
        note(QStringLiteral("the program has taken most of what waited for it; %1 bytes received meanwhile were "
                            "not passed on to it")
                 .arg(std::exchange(m_notPassedOn, 0)));
        m_readingSaid = 0;
    }
    m_pty->write(bytes);
}

void Interposer::checkReading()
{
    const qint64 taken = m_pty->taken();
    const int said = taken == std::exchange(m_takenAtCheck, taken) ? 1 : 2;
    if (said == std::exchange(m_readingSaid, said))
        return;
    note(said == 1 ? QStringLiteral("the program reads nothing: %1 bytes wait for it, and what the device sends "
                                    "meanwhile is recorded but not passed on until it reads again")
                         .arg(m_pty->pending())
                   : QStringLiteral("the program reads more slowly than the device sends: %1 bytes wait for it, "
                                    "and what the device sends meanwhile is recorded but not passed on until it "
                                    "has taken half of them")
                         .arg(m_pty->pending()));
}

void Interposer::fromProgram(const QByteArray &bytes)
{
    if (!portOpen()) {
        // A closed port drops what it is given: say so once per closed spell
        // rather than let the program's bytes vanish unseen.
        if (!std::exchange(m_droppedTold, true))
            note(QStringLiteral("the port is closed: what the program writes is not sent (%1 bytes now, and all "
                                "it writes until the port is open again)")
                     .arg(bytes.size()));
        return;
    }
    m_droppedTold = false;
    sendToPort(bytes);
    if (portPending() > HighWater)
        m_pty->setReading(false);
}

void Interposer::programSettings(const PortSettings &settings)
{
    m_waiting = settings;
    // Bytes the program wrote before the change are sent at the old
    // settings, as a real port would.
    if (portPending() == 0)
        applyWaiting();
}

void Interposer::applyWaiting()
{
    const PortSettings program = *std::exchange(m_waiting, std::nullopt);
    // A port the user closed stays closed: the program does not open it.
    if (!portOpen()) {
        note(QStringLiteral("the program set %1; the port is closed and keeps its own settings")
                 .arg(describeLine(program)));
        return;
    }
    // 0 baud is how a program hangs up a terminal, not a rate: DTR goes low
    // (where the port has the line) until the program sets a rate again.
    PortSettings port = portSettings();
    if (program.baudRate == 0) {
        if (!std::exchange(m_hungUp, true)) {
            m_dtrBeforeHangUp = port.dtr;
            port.dtr = false;
            putOnPort(port);
            note(QStringLiteral("the program hung up (0 baud): DTR is off until it sets a rate again; the port "
                                "runs on at %1")
                     .arg(port.modeText()));
        }
        return;
    }
    if (std::exchange(m_hungUp, false)) {
        port.dtr = m_dtrBeforeHangUp;
        putOnPort(port);
        note(QStringLiteral("the program set a rate again after hanging up: DTR is %1 again")
                 .arg(m_dtrBeforeHangUp ? QStringLiteral("on") : QStringLiteral("off")));
    }
    const PortSettings wanted = programOnPort(program, port, m_pty->formatCarried());
    if (wanted == port)
        return;
    const bool ok = m_applier(wanted);
    if (ok)
        note(
            QStringLiteral("the program set %1; the port runs at %2").arg(describeLine(program), describeLine(wanted)));
    else
        note(QStringLiteral("the program set %1; the port could not take %2 and runs on at %3: %4")
                 .arg(describeLine(program), wanted.modeText(), portSettings().modeText(), portError()));
    emit settingsApplied(wanted, ok);
}

void Interposer::note(const QString &what)
{
    SessionRecord *record = m_link.record();
    if (record && record->isValid())
        record->interposed(LineObserver::now(), what);
}

void Interposer::chooseAndStart(QWidget *dialogParent)
{
    if (isActive()) {
        const auto answer = QMessageBox::question(
            dialogParent, QStringLiteral("Interpose"),
            QStringLiteral("Another program may use the port through %1.\n\nStop interposing and remove %1?")
                .arg(path()));
        if (answer == QMessageBox::Yes)
            stop();
        return;
    }
    if (!portOpen()) {
        QMessageBox::warning(dialogParent, QStringLiteral("Interpose"),
                             QStringLiteral("No port is open. Choose a port first, then interpose."));
        return;
    }
    bool ok = false;
    const QString path = QInputDialog::getText(
        dialogParent, QStringLiteral("Interpose"),
        QStringLiteral("Path of the pseudo-terminal that the other program opens as its device:"), QLineEdit::Normal,
        PtyInterposer::defaultLinkPath(), &ok);
    if (!ok)
        return;
    QString why;
    if (!start(path.trimmed(), &why))
        QMessageBox::warning(dialogParent, QStringLiteral("Interpose"),
                             QStringLiteral("Cannot interpose: %1").arg(why));
}

// ---- the port ---------------------------------------------------------------

bool Interposer::portOpen() const
{
    return m_link.isOpen();
}

PortSettings Interposer::portSettings() const
{
    return m_link.settings();
}

bool Interposer::putOnPort(const PortSettings &settings)
{
    return m_link.apply(settings).isNull();
}

void Interposer::sendToPort(const QByteArray &bytes)
{
    // Straight to the port, unpaced: the program paces what it writes.
    m_link.port().write(bytes);
}

qint64 Interposer::portPending() const
{
    return m_link.port().pending();
}

QString Interposer::portDevice() const
{
    return m_link.device();
}

QString Interposer::portError() const
{
    return m_link.lastError().text();
}
