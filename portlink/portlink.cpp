#include "portlink.h"

#include "sessionrecord.h"

#include <utility>

PortLink::PortLink(QObject *parent)
    : QObject(parent)
    , m_writer(&m_port)
    , m_pulser(this)
{
    connect(&m_port, &SerialPort::received, this, &PortLink::onReceived);
    connect(&m_port, &SerialPort::linesChanged, this, &PortLink::linesChanged);
    connect(&m_port, &SerialPort::lost, this, &PortLink::onLost);
    connect(&m_writer, &PacedWriter::pendingChanged, this, &PortLink::queuedChanged);
    connect(&m_replug, &PortReplug::reopened, this, [this](qint64 goneMs) {
        emit waitingChanged(false);
        emit reopened(goneMs);
    });
    m_replug.setReopener([this] {
        // The owner's reopening closes and opens the port: that is the wait
        // going on, not the user ending it.
        const bool was = std::exchange(m_reopening, true);
        const bool open = m_reopen ? m_reopen() : this->open(m_device, m_settings).isNull();
        m_reopening = was;
        return open;
    });
}

PortLink::~PortLink()
{
    // The record hears the port close; nobody else is listening any more.
    m_port.blockSignals(true);
    m_writer.blockSignals(true);
    m_replug.cancel();
    m_port.close();
    m_port.setLineObserver(nullptr);
}

PortError PortLink::open(const QString &device, const PortSettings &settings)
{
    // A failed try in between (the device not back yet) ends the wait but
    // not the return: the lost device is remembered until it opens again.
    const bool returning = !m_lostDevice.isEmpty() && device == m_lostDevice;
    close();
    PortSettings wanted = settings;
    // Holding RTS off is what that handshake is.
    if (wanted.flow == PortSettings::Flow::NoneRtsOff)
        wanted.rts = false;
    m_device = device;
    m_error = m_port.open(device, wanted, returning);
    changeSettings(wanted);
    if (!m_error.isNull())
        return m_error;
    m_lost = false;
    m_lostDevice.clear();
    // Said while waiting would end the wait; the wait ends once it is told
    // the port is back.
    if (!m_reopening)
        m_replug.portOpened(device);
    emit opened();
    return m_error;
}

PortError PortLink::apply(const PortSettings &settings)
{
    PortSettings wanted = settings;
    if (wanted.flow == PortSettings::Flow::NoneRtsOff)
        wanted.rts = false;
    if (!m_port.isOpen()) {
        m_port.setDtr(wanted.dtr);
        m_port.setRts(wanted.rts);
        changeSettings(wanted);
        return PortError();
    }
    PortSettings lineFormat = m_settings;
    lineFormat.dtr = wanted.dtr;
    lineFormat.rts = wanted.rts;
    if (lineFormat == wanted) {
        // Only the lines: no mode change to note in the record, and a line
        // that stays as it is is not set again.
        if (wanted.dtr != m_settings.dtr)
            setDtr(wanted.dtr);
        if (wanted.rts != m_settings.rts)
            setRts(wanted.rts);
        return PortError();
    }
    const PortError error = m_port.apply(wanted);
    if (!error.isNull()) {
        m_error = error;
        return error;
    }
    changeSettings(wanted);
    return PortError();
}

void PortLink::stopWaiting()
{
    const bool waiting = isWaiting();
    m_replug.cancel();
    m_lost = false;
    tellWaiting(waiting);
}

void PortLink::close()
{
    if (!m_reopening)
        stopWaiting();
    if (!m_port.isOpen())
        return;
    m_port.close();
    emit closed();
}

void PortLink::setDtr(bool on)
{
    m_port.setDtr(on);
    PortSettings now = m_settings;
    now.dtr = on;
    changeSettings(now);
}

void PortLink::setRts(bool on)
{
    m_port.setRts(on);
    PortSettings now = m_settings;
    now.rts = on;
    changeSettings(now);
}

void PortLink::send(const QByteArray &bytes)
{
    m_writer.write(bytes);
}

bool PortLink::setLine(Line line, bool on, QString *why)
{
    if (!needOpen(why))
        return false;
    if (line == Line::Rts && m_settings.driverOwnsRts()) {
        if (why)
            *why = QStringLiteral("RTS is driven by the RTS/CTS handshake");
        return false;
    }
    if (line == Line::Dtr)
        setDtr(on);
    else
        setRts(on);
    return true;
}

bool PortLink::pulse(Line line, int milliseconds, QString *why)
{
    return m_pulser.pulse(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts, milliseconds, why);
}

bool PortLink::isPulsing(Line line) const
{
    return m_pulser.isPulsing(line == Line::Dtr ? LinePulser::Dtr : LinePulser::Rts);
}

bool PortLink::sendBreak(int milliseconds, QString *why)
{
    if (!needOpen(why))
        return false;
    if (!m_port.sendBreak(milliseconds)) {
        if (why)
            *why = QStringLiteral("the break could not be sent");
        return false;
    }
    return true;
}

bool PortLink::setMode(const QString &mode, QString *why)
{
    PortSettings wanted = m_settings;
    if (!wanted.setMode(mode, why) || !needOpen(why))
        return false;
    const PortError error = apply(wanted);
    if (!error.isNull()) {
        if (why)
            *why = error.text();
        return false;
    }
    return true;
}

void PortLink::mark(const QString &text)
{
    if (m_record && m_record->isValid())
        m_record->marked(LineObserver::now(), text);
}

SessionRecord *PortLink::keepRecord(const QString &spoolDirectory)
{
    if (!m_record) {
        m_record = std::make_unique<SessionRecord>(spoolDirectory);
        if (m_record->isValid())
            m_port.setLineObserver(m_record.get());
    }
    return m_record.get();
}

void PortLink::setReopenWhenBack(bool on)
{
    const bool waiting = isWaiting();
    m_replug.setEnabled(on);
    if (on && m_lost && !m_port.isOpen())
        m_replug.portLost();
    tellWaiting(waiting);
}

void PortLink::onReceived(const QByteArray &bytes)
{
    if (m_taker) {
        // A copy: the taker may give the bytes back while it runs.
        const InputTaker taker = m_taker;
        taker(bytes);
        return;
    }
    emit received(bytes);
    emit delivered(bytes);
}

void PortLink::onLost(const PortError &error)
{
    m_error = error;
    m_lost = true;
    m_lostDevice = m_device;
    emit lost(error);
    // A handler may have opened another port or closed this one for good.
    if (m_port.isOpen() || !m_lost)
        return;
    const bool waiting = isWaiting();
    m_replug.portLost();
    tellWaiting(waiting);
}

void PortLink::changeSettings(const PortSettings &settings)
{
    if (settings == m_settings)
        return;
    m_settings = settings;
    emit settingsChanged(m_settings);
}

void PortLink::tellWaiting(bool before)
{
    if (isWaiting() != before)
        emit waitingChanged(isWaiting());
}
