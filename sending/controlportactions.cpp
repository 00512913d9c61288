/*
 * Adapts a SerialPortControl to the PortActions interface so a part can drive the port with no
 * window. Writes, the queue size and the open state pass straight to the control. Line changes and
 * breaks first check that the port is open and give a reason when they cannot act. Pulses go to a
 * LinePulser built on the same control, and a mode change is parsed into PortSettings before it is
 * applied.
 */
#include "controlportactions.h"

#include "lineobserver.h"
#include "portsettings.h"
#include "serialportcontrol.h"

ControlPortActions::ControlPortActions(SerialPortControl &port)
    : m_port(port)
    , m_pulser(&port)
{}

bool ControlPortActions::isOpen() const
{
    return m_port.IsOpen();
}

void ControlPortActions::send(const QByteArray &bytes)
{
    m_port.WriteOutput(bytes);
}

qint64 ControlPortActions::queued() const
{
    return m_port.OutputPending();
}

bool ControlPortActions::setLine(Line line, bool on, QString *why)
{
    if (!needOpen(why))
        return false;
    // When the control reports flow control 2, the message ties RTS to the RTS/CTS handshake, so
    // RTS is refused and left as it is; DTR is never checked this way.
    if (line == Line::Rts && m_port.FlowControl() == 2) {
        if (why)
            *why = QStringLiteral("RTS is driven by the RTS/CTS handshake");
        return false;
    }
    if (line == Line::Dtr)
        m_port.DtrEnabled(on);
    else
        m_port.RtsEnabled(on);
    return true;
}

bool ControlPortActions::pulse(Line line, int milliseconds, QString *why)
{
    return m_pulser.pulse(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts, milliseconds, why);
}

bool ControlPortActions::isPulsing(Line line) const
{
    return m_pulser.isPulsing(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts);
}

bool ControlPortActions::sendBreak(int milliseconds, QString *why)
{
    if (!needOpen(why))
        return false;
    if (!m_port.SendBreak(milliseconds)) {
        if (why)
            *why = QStringLiteral("the break could not be sent");
        return false;
    }
    return true;
}

bool ControlPortActions::setMode(const QString &mode, QString *why)
{
    PortSettings settings;
    // The mode text is parsed before the open check, so a malformed mode is reported even on a
    // closed port.
    if (!settings.setMode(mode, why) || !needOpen(why))
        return false;
    // In place: the lines, and a pulse running on one of them, go on.
    if (!m_port.ChangeMode(settings.modeText(), m_port.FlowControl())) {
        if (why)
            *why = m_port.LastError();
        return false;
    }
    return true;
}

void ControlPortActions::mark(const QString &text)
{
    // With no observer the mark is not recorded anywhere.
    if (LineObserver *observer = m_port.lineObserver())
        observer->marked(LineObserver::now(), text);
}
