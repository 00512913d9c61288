/*
 * FakeBackend is the line to a FakeDevice that a test scripts, so the port above runs without
 * hardware. The two objects point at each other: the backend keeps its device, and an open backend
 * claims the device by becoming its m_line. While the device is plugged and claimed, the device
 * pushes bytes and line changes out through that backend's signals. The backend records writes and
 * output lines on the device. A loss is announced from the event loop, at most once per open.
 */
#include "fakebackend.h"

#include <QTimer>

void FakeDevice::unplug(const QString &reason)
{
    m_plugged = false;
    // m_gonePending lets repeated unplugs queue only one announcement; open() clears it for the
    // next session.
    if (FakeBackend *line = m_line; line && !line->m_gonePending) {
        // A real device's loss is seen by the line watch, never inside a
        // call the program makes.
        line->m_gonePending = true;
        QTimer::singleShot(0, line, [line, reason] {
            // A line closed before the event loop comes round hears nothing of the loss.
            if (line->m_open)
                emit line->gone(reason);
        });
    }
}

void FakeDevice::deliver(const QByteArray &bytes)
{
    // Empty input is dropped, and so is anything delivered while no line is open or the device is
    // unplugged.
    if (m_line && m_plugged && !bytes.isEmpty())
        emit m_line->received(bytes);
}

void FakeDevice::setLines(int lines, const QList<int> &events)
{
    // The state is kept even with no line open, so the next open's lines() reads it.
    m_lines = lines;
    if (m_line && m_plugged)
        emit m_line->linesChanged(lines, events);
}

FakeBackend::FakeBackend(FakeDevice *device, QObject *parent)
    : SerialBackend(parent)
    , m_device(device)
{}

FakeBackend::~FakeBackend()
{
    close();
}

// The checks run in this order and the first one that fails is reported, so an unplugged device
// that is also broken gives NotFound.
bool FakeBackend::open(const OpenSettings &settings, PortError *error)
{
    if (!m_device) {
        *error = PortError::make(PortError::Kind::NotFound, settings.device, QStringLiteral("No such device"));
        return false;
    }
    if (!m_device->m_plugged) {
        *error
            = PortError::make(PortError::Kind::NotFound, settings.device, QStringLiteral("No such file or directory"));
        return false;
    }
    if (!m_device->m_broken.isNull()) {
        *error = m_device->m_broken;
        return false;
    }
    // Only one backend can hold a device at a time; a second open gets InUse.
    if (m_device->m_line) {
        *error = PortError::make(PortError::Kind::InUse, settings.device, QStringLiteral("in use by another program"));
        return false;
    }
    m_path = settings.device;
    m_open = true;
    m_gonePending = false;
    m_device->m_line = this;
    // The settings must be stored before setRts(), which asks them whether the driver owns RTS.
    m_device->m_settings = settings.port;
    // The output lines are set after m_open is true, since both setters do nothing on a closed
    // line.
    setDtr(settings.port.dtr);
    setRts(settings.port.rts);
    return true;
}

bool FakeBackend::apply(const PortSettings &settings, PortError *error)
{
    if (!m_open || !m_device)
        return false;
    if (!m_device->m_refusesModes.isNull()) {
        *error = m_device->m_refusesModes;
        return false;
    }
    m_device->m_settings = settings;
    return true;
}

QByteArray FakeBackend::close()
{
    m_open = false;
    // The claim is released only by its holder, so a backend whose open failed with InUse cannot
    // free another backend's claim.
    if (m_device && m_device->m_line == this)
        m_device->m_line = nullptr;
    return QByteArray();
}

void FakeBackend::setDtr(bool on)
{
    if (m_open && m_device)
        m_device->m_dtr = on;
}

void FakeBackend::setRts(bool on)
{
    if (m_open && m_device && !m_device->m_settings.driverOwnsRts())
        m_device->m_rts = on;
}

int FakeBackend::lines() const
{
    return m_open && m_device ? m_device->m_lines : 0;
}

void FakeBackend::write(const QByteArray &bytes)
{
    if (!m_open || !m_device || !m_device->m_plugged)
        return;
    // Bytes written while the device is unplugged are neither recorded nor reported as sent.
    m_device->m_written += bytes;
    emit sent(bytes);
}

bool FakeBackend::setBreak(bool)
{
    // A break is accepted on an open line but leaves no trace on the device.
    return m_open;
}

bool FakeBackend::errorCounters(LineObserver::ErrorCounters *) const
{
    return false;
}
