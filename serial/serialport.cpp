/*
 * Wraps one SerialBackend per open, made by the factory if one is set and by makeSerialBackend
 * otherwise. It turns the backend's signals into the port's own signals and into observer calls.
 * shut() is the teardown shared by close(), onGone() and the destructor. The m_*Told fields
 * remember what was last told, so pending bytes, input lines and counters are reported only on
 * change, and reportOpened() resets them at each open.
 */
#include "serialport.h"

#include "backendchoice.h"
#include "modemlinewatch.h"
#include "serialbackend.h"

#include <QPointer>

#include <utility>

SerialPort::SerialPort(QObject *parent)
    : QObject(parent)
{
    m_counterPoll.setInterval(ErrorCounterInterval);
    connect(&m_counterPoll, &QTimer::timeout, this, &SerialPort::pollErrorCounters);
    m_breakTimer.setSingleShot(true);
    connect(&m_breakTimer, &QTimer::timeout, this, &SerialPort::endBreak);
}

SerialPort::~SerialPort()
{
    // The observer may be gone already, and nobody listens any more: the
    // port's own end tells nothing.
    m_observer = nullptr;
    blockSignals(true);
    shut();
}

QString SerialPort::path() const
{
    return m_backend ? m_backend->path() : QString();
}

PortError SerialPort::open(const QString &device, const PortSettings &settings, bool returning)
{
    // Closing first hands on the old device's last bytes and tells the observer before the new
    // device is opened.
    close();
    m_device = device;
    m_settings = settings;
    SerialBackend *backend = m_factory ? m_factory(device, this) : makeSerialBackend(device, this);
    PortError error;
    // A backend that fails to open is deleted at once and never connected, so the port stays
    // closed.
    if (!backend->open({device, settings}, &error)) {
        delete backend;
        return error;
    }
    m_backend = backend;
    connect(backend, &SerialBackend::received, this, &SerialPort::onReceived);
    connect(backend, &SerialBackend::sent, this, [this](const QByteArray &bytes) {
        if (m_observer)
            m_observer->bytesSent(LineObserver::now(), bytes);
    });
    connect(backend, &SerialBackend::pendingChanged, this, [this] { setPending(pending()); });
    connect(backend, &SerialBackend::linesChanged, this, &SerialPort::onLinesChanged);
    connect(backend, &SerialBackend::countersChanged, this, &SerialPort::pollErrorCounters);
    connect(backend, &SerialBackend::gone, this, &SerialPort::onGone);
    reportOpened(returning);
    return PortError();
}

PortError SerialPort::apply(const PortSettings &settings)
{
    if (!m_backend)
        return PortError::make(PortError::Kind::Other, m_device, QStringLiteral("the port is not open"));
    PortError error;
    // A backend that refuses without a reason gets a ModeRefused error naming the mode text.
    // m_settings is replaced only after a success, so a failure leaves it as it was.
    if (!m_backend->apply(settings, &error))
        return error.isNull()
                   ? PortError::make(PortError::Kind::ModeRefused, m_device,
                                     QStringLiteral("the device cannot use the mode \"%1\"").arg(settings.modeText()))
                   : error;
    const PortSettings was = std::exchange(m_settings, settings);
    if (m_observer)
        m_observer->marked(LineObserver::now(), QStringLiteral("Mode changed to %1, handshake %2")
                                                    .arg(settings.modeText(), PortSettings::flowName(settings.flow)));
    // Only the output lines that differ from the old settings are set on the device.
    if (settings.dtr != was.dtr)
        m_backend->setDtr(settings.dtr);
    // A handshake that hands RTS back from the driver leaves it wherever the
    // driver had it: it is set as the program keeps it.
    if (settings.rts != was.rts || (was.driverOwnsRts() && !settings.driverOwnsRts()))
        m_backend->setRts(settings.rts);
    // The observer hears of the output lines only when DTR or RTS changed.
    if (settings.dtr != was.dtr || settings.rts != was.rts)
        reportOutputLines();
    return PortError();
}

void SerialPort::close()
{
    if (!m_backend)
        return;
    const QByteArray left = shut();
    // Emitted after shut(), so a handler already sees the port as closed.
    if (!left.isEmpty())
        emit received(left);
    setPending(0);
    if (m_observer)
        m_observer->portClosed(LineObserver::now());
}

QByteArray SerialPort::shut()
{
    m_counterPoll.stop();
    if (!m_backend)
        return QByteArray();
    // A running break is ended before the close, so the line is not left in the break state;
    // endBreak() needs m_backend still set.
    if (m_breakTimer.isActive()) {
        m_breakTimer.stop();
        endBreak();
    }
    SerialBackend *backend = std::exchange(m_backend, nullptr);
    // Disconnected before close(), so whatever the backend signals while closing no longer reaches
    // the port.
    backend->disconnect(this);
    QByteArray left = backend->close();
    // This may run inside one of the backend's own signals, so it is deleted
    // from the event loop.
    backend->deleteLater();
    // The observer records the leftover bytes here, so both close() and onGone() log them.
    if (!left.isEmpty() && m_observer)
        m_observer->bytesReceived(LineObserver::now(), left);
    return left;
}

void SerialPort::write(const QByteArray &bytes)
{
    if (m_backend && !bytes.isEmpty())
        m_backend->write(bytes);
}

qint64 SerialPort::pending() const
{
    return m_backend ? m_backend->pending() : 0;
}

void SerialPort::drop()
{
    if (m_backend)
        m_backend->drop();
}

void SerialPort::setDtr(bool on)
{
    m_settings.dtr = on;
    if (m_backend) {
        m_backend->setDtr(on);
        reportOutputLines();
    }
}

void SerialPort::setRts(bool on)
{
    m_settings.rts = on;
    if (m_backend) {
        m_backend->setRts(on);
        reportOutputLines();
    }
}

bool SerialPort::sendBreak(int milliseconds)
{
    // Refused while closed, for a length of zero or less, or while a break is already running. The
    // single-shot timer calls endBreak() once the length has passed.
    if (!m_backend || milliseconds <= 0 || m_breakTimer.isActive())
        return false;
    if (!m_backend->setBreak(true))
        return false;
    if (m_observer)
        m_observer->breakSent(LineObserver::now(), milliseconds);
    m_breakTimer.start(milliseconds);
    return true;
}

void SerialPort::endBreak()
{
    if (m_backend)
        m_backend->setBreak(false);
}

int SerialPort::lines() const
{
    return m_backend ? m_backend->lines() : 0;
}

QString SerialPort::sharedWith() const
{
    return m_backend ? m_backend->sharedWith() : QString();
}

void SerialPort::setPending(qint64 bytes)
{
    // Told only on change; close() and onGone() set 0, so listeners see the queue empty.
    if (bytes == m_pendingTold)
        return;
    m_pendingTold = bytes;
    emit pendingChanged(bytes);
}

void SerialPort::onReceived(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_observer)
        m_observer->bytesReceived(LineObserver::now(), bytes);
    // Counters are also read after every receive, so a change shows up without waiting for the
    // next timed poll.
    pollErrorCounters();
    emit received(bytes);
}

void SerialPort::onLinesChanged(int lines, const QList<int> &events)
{
    reportInputLines(lines);
    emit linesChanged(lines, events);
}

void SerialPort::onGone(const QString &reason)
{
    // The backend is shut before anything is emitted, so handlers find the port already closed.
    const QByteArray left = shut();
    setPending(0);
    const PortError error = PortError::make(PortError::Kind::Disconnected, m_device,
                                            QStringLiteral("the device was disconnected"), reason);
    if (m_observer)
        m_observer->portLost(LineObserver::now(), error.text());
    // What the device delivered before it went comes first.
    QPointer<SerialPort> alive(this);
    if (!left.isEmpty())
        emit received(left);
    // A received() handler may delete the port; the QPointer keeps lost() from being emitted on a
    // deleted object.
    if (alive)
        emit lost(error);
}

void SerialPort::reportOpened(bool returning)
{
    // Resets what was told, so the first reports always go out: -1 lets the first lines value be
    // told, 0 included.
    m_inputsTold = -1;
    m_countersTold = false;
    m_noCounters = false;
    m_counters = LineObserver::ErrorCounters();
    if (m_observer) {
        m_observer->setSharedWith(m_backend->sharedWith());
        m_observer->portOpened(LineObserver::now(), m_backend->path(), m_settings.modeText(),
                               PortSettings::flowNumber(m_settings.flow), returning);
    }
    reportOutputLines();
    reportInputLines(m_backend->lines());
    pollErrorCounters();
    // The poll runs only if the first read found counters; a device without them is told once and
    // not asked again.
    if (!m_noCounters)
        m_counterPoll.start();
}

void SerialPort::reportOutputLines()
{
    if (m_observer)
        m_observer->outputLines(LineObserver::now(), m_settings.dtr, m_settings.rts);
}

void SerialPort::reportInputLines(int lines)
{
    using LineState = ModemLineWatch::LineState;
    if (lines == m_inputsTold)
        return;
    m_inputsTold = lines;
    if (m_observer)
        m_observer->inputLines(LineObserver::now(), lines & LineState::Cts, lines & LineState::Dsr,
                               lines & LineState::Cd, lines & LineState::Ring);
}

void SerialPort::pollErrorCounters()
{
    if (!m_backend || m_noCounters)
        return;
    LineObserver::ErrorCounters counters;
    // A failure before any success marks the device as keeping none; a failure after a success is
    // skipped without a word.
    if (!m_backend->errorCounters(&counters)) {
        // A device that never answered keeps none; one that stops answering
        // is going away, which the line watch reports.
        if (!m_countersTold) {
            m_noCounters = true;
            m_counterPoll.stop();
            if (m_observer)
                m_observer->noErrorCounters(LineObserver::now());
        }
        return;
    }
    // The first counters read are always told, even when they equal the reset value; after that,
    // only a change is told.
    if (m_countersTold && counters == m_counters)
        return;
    m_countersTold = true;
    m_counters = counters;
    if (m_observer)
        m_observer->errorCounters(LineObserver::now(), counters);
}
