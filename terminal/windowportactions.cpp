/*
 * Carries out macro, answer and script requests on the terminal window's port through the window's
 * own controls and sending tools, so the window's boxes and state stay in step with what scripts
 * do. Actions that need the port call needOpen first and return false when it refuses. Otherwise
 * they fill `why`, when one is given, with the reason for a failure.
 */
#include "windowportactions.h"

#include "lineobserver.h"
#include "mainform.h"
#include "modestring.h"
#include "pacedwriter.h"
#include "portsettings.h"
#include "sendingtools.h"
#include "serialportcontrol.h"

#include <QCheckBox>

bool WindowPortActions::isOpen() const
{
    return m_window.Comm1->IsOpen();
}

void WindowPortActions::send(const QByteArray &bytes)
{
    m_window.sending()->send(bytes);
}

qint64 WindowPortActions::queued() const
{
    // The queue reported is the paced writer's pending count.
    return m_window.sending()->writer()->pending();
}

bool WindowPortActions::setLine(Line line, bool on, QString *why)
{
    if (!needOpen(why))
        return false;
    // The box's click handler sets the line, so box and line agree.
    QCheckBox *box = line == Line::Dtr ? m_window.chkDTR : m_window.chkRTS;
    box->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return true;
}

bool WindowPortActions::pulse(Line line, int milliseconds, QString *why)
{
    if (!needOpen(why))
        return false;
    // The sending tools give only a bool, so a failed pulse or break is given a fixed reason.
    if (!m_window.sending()->pulse(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts, milliseconds)) {
        if (why)
            *why = QStringLiteral("the pulse could not be started");
        return false;
    }
    return true;
}

bool WindowPortActions::isPulsing(Line line) const
{
    return m_window.sending()->isPulsing(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts);
}

bool WindowPortActions::sendBreak(int milliseconds, QString *why)
{
    if (!needOpen(why))
        return false;
    if (!m_window.sending()->sendBreak(milliseconds)) {
        if (why)
            *why = QStringLiteral("the break could not be sent");
        return false;
    }
    return true;
}

bool WindowPortActions::setMode(const QString &mode, QString *why)
{
    PortSettings settings;
    // The mode text is parsed before the port is checked, so a malformed mode is refused even on a
    // closed port.
    if (!settings.setMode(mode, why) || !needOpen(why))
        return false;
    // On failure the serial control's last error becomes the reason.
    if (!m_window.applyPortMode(settings.modeText(), HandshakeMode)) {
        if (why)
            *why = m_window.Comm1->LastError();
        return false;
    }
    return true;
}

void WindowPortActions::mark(const QString &text)
{
    // With no line observer attached, the mark goes nowhere.
    if (LineObserver *observer = m_window.Comm1->lineObserver())
        observer->marked(LineObserver::now(), text);
}
