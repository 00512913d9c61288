/*
 * Drives timed DTR and RTS pulses on a PortLink. pulse checks the port and the line, saves the
 * line's current value, flips it and starts that line's single-shot timer. The timeout, or
 * finishAll, calls restore, which sets the saved value back unless the line already holds it, then
 * emits pulseEnded.
 */
#include "linepulser.h"

#include "portlink.h"

LinePulser::LinePulser(PortLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    // Each line has its own timer, so DTR and RTS can pulse at the same time; the lambda captures
    // the line so the timeout knows which one to restore.
    for (const Line line : {Dtr, Rts}) {
        m_pulses[line].timer.setSingleShot(true);
        m_pulses[line].timer.setTimerType(Qt::PreciseTimer);
        connect(&m_pulses[line].timer, &QTimer::timeout, this, [this, line] { restore(line); });
    }
}

bool LinePulser::pulse(Line line, int milliseconds, QString *error)
{
    const QString name = line == Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_link || !m_link->isOpen())
        return fail(QStringLiteral("No port is open."));
    if (milliseconds < 1 || milliseconds > MaxDuration)
        return fail(QStringLiteral("A pulse lasts 1 to %1 ms.").arg(MaxDuration));
    if (isPulsing(line))
        return fail(QStringLiteral("%1 is being pulsed already.").arg(name));
    if (line == Rts && m_link->settings().driverOwnsRts())
        return fail(QStringLiteral("RTS is driven by the RTS/CTS handshake."));
    Pulse &p = m_pulses[line];
    // A DTR that reads true is set false for, say, 50 ms, and restore sets it true again when the
    // timer fires.
    p.restoreTo = value(line);
    set(line, !p.restoreTo);
    p.timer.start(milliseconds);
    return true;
}

void LinePulser::finishAll()
{
    for (const Line line : {Dtr, Rts}) {
        if (isPulsing(line)) {
            // The timer is stopped first so it cannot fire a second restore later.
            m_pulses[line].timer.stop();
            restore(line);
        }
    }
}

bool LinePulser::value(Line line) const
{
    return line == Dtr ? m_link->settings().dtr : m_link->settings().rts;
}

void LinePulser::set(Line line, bool on)
{
    if (line == Dtr)
        m_link->setDtr(on);
    else
        m_link->setRts(on);
}

void LinePulser::restore(Line line)
{
    // A line already set back meanwhile (the check box, a reopen) is not
    // touched again, so it announces no second change.
    if (m_link && value(line) != m_pulses[line].restoreTo)
        set(line, m_pulses[line].restoreTo);
    emit pulseEnded(line);
}
