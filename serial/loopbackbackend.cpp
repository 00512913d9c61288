/*
 * LoopbackBackend runs a port over a LoopbackPlug that it creates at each open and destroys at
 * close. Having a plug is what being open means, so every method first checks for it. The plug's
 * delayed deliveries come back as this backend's received, linesChanged and countersChanged
 * signals, and each delivery or write also raises pendingChanged so watchers can follow the bytes
 * in flight.
 */
#include "loopbackbackend.h"

#include "loopbackplug.h"
#include "modemlinewatch.h"

LoopbackBackend::~LoopbackBackend()
{
    close();
}

bool LoopbackBackend::open(const OpenSettings &settings, PortError *)
{
    // Reopening first discards the old plug together with whatever was still going round it.
    close();
    m_path = settings.device;
    // The break counter starts from zero at every open.
    m_counters = LineObserver::ErrorCounters();
    m_plug = new LoopbackPlug(settings.port.dtr, settings.port.rts, this);
    connect(m_plug, &LoopbackPlug::received, this, [this](const QByteArray &bytes) {
        emit received(bytes);
        emit pendingChanged();
    });
    // The lines are read at delivery time, so a listener sees the plug's current wiring next to
    // the single event code.
    connect(m_plug, &LoopbackPlug::lineChanged, this, [this](int code) { emit linesChanged(lines(), {code}); });
    connect(m_plug, &LoopbackPlug::breakReceived, this, [this] {
        ++m_counters.breaks;
        emit countersChanged();
        // Each break raises the counter and then yields a 0x00 byte, so a counter listener learns
        // of the break before the byte arrives.
        emit received(QByteArray(1, '\0'));
    });
    return true;
}

QByteArray LoopbackBackend::close()
{
    if (m_plug) {
        // The plug is cut off before its deferred deletion, so a delivery that is already queued
        // reaches no one.
        m_plug->disconnect(this);
        // Bytes still going round the plug are lost, as on a real plug whose
        // port is closed while they are on the wire.
        m_plug->deleteLater();
        m_plug = nullptr;
    }
    return QByteArray();
}

void LoopbackBackend::setDtr(bool on)
{
    if (m_plug)
        m_plug->setDtr(on);
}

void LoopbackBackend::setRts(bool on)
{
    if (m_plug)
        m_plug->setRts(on);
}

int LoopbackBackend::lines() const
{
    using Line = ModemLineWatch::LineState;
    if (!m_plug)
        return 0;
    // Only CD, CTS and DSR are reported: the plug wires nothing to Ring.
    return (m_plug->carrierDetect() ? Line::Cd : 0) | (m_plug->clearToSend() ? Line::Cts : 0)
           | (m_plug->dataSetReady() ? Line::Dsr : 0);
}

void LoopbackBackend::write(const QByteArray &bytes)
{
    if (!m_plug)
        return;
    // sent is emitted before the write, so an observer always sees the bytes leave before any echo
    // of them comes back.
    emit sent(bytes); // the plug takes the bytes at once: they are on its wire
    m_plug->write(bytes);
    emit pendingChanged();
}

qint64 LoopbackBackend::pending() const
{
    return m_plug ? m_plug->bytesInFlight() : 0;
}

void LoopbackBackend::drop()
{
    if (!m_plug)
        return;
    m_plug->dropInFlight();
    emit pendingChanged();
}

bool LoopbackBackend::setBreak(bool on)
{
    if (!m_plug)
        return false;
    if (on)
        m_plug->sendBreak();
    return true;
}

bool LoopbackBackend::errorCounters(LineObserver::ErrorCounters *counters) const
{
    if (!m_plug)
        return false;
    *counters = m_counters;
    return true;
}
