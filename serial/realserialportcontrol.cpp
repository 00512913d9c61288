/*
 * Adapts a SerialPort to the window's property interface. Setters store the COM number, mode and
 * lines; open() resolves the number and opens the device. Port signals become SerialEvents, with
 * EventCode set only while the handler runs. Received bytes pass through a hand-off chunk and a
 * queue, with m_inputCount their total. announceInput() raises the receive event while anything is
 * unread and folds nested calls into the outer one.
 */
#include "realserialportcontrol.h"

#include "devicebackend.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

RealSerialPortControl::RealSerialPortControl(const ComPortMap *map, QObject *parent)
    : SerialPortControl(parent)
    , m_session(map)
{
    connect(&m_port, &SerialPort::received, this, &RealSerialPortControl::onReceived);
    connect(&m_port, &SerialPort::linesChanged, this, &RealSerialPortControl::onLinesChanged);
    connect(&m_port, &SerialPort::lost, this, &RealSerialPortControl::onLost);
    connect(&m_port, &SerialPort::pendingChanged, this, &SerialPortControl::OutputPendingChanged);
}

RealSerialPortControl::~RealSerialPortControl()
{
    // The observer may be gone already; the control's own end tells it
    // nothing, and nothing that comes out of the port is announced.
    setLineObserver(nullptr);
    m_port.blockSignals(true);
    m_port.close();
}

void RealSerialPortControl::setLineObserver(LineObserver *observer)
{
    SerialPortControl::setLineObserver(observer);
    // The observer goes to both the base control and the port, so both report to the same one.
    m_port.setLineObserver(observer);
}

void RealSerialPortControl::PortNumber(int number)
{
    // Takes effect at the next open; a port already open stays on its device.
    m_number = number;
}

int RealSerialPortControl::PortNumber() const
{
    return m_number;
}

void RealSerialPortControl::ModeSettings(const QString &mode)
{
    // Kept as given; it is checked only at open(), so a bad mode is reported there.
    m_mode = mode;
}

QString RealSerialPortControl::ModeSettings() const
{
    return m_mode;
}

void RealSerialPortControl::FlowControl(int mode)
{
    // An unknown number falls back to no handshake, for example 7 gives None.
    m_settings.flow = PortSettings::flowFromNumber(mode).value_or(PortSettings::Flow::None);
}

int RealSerialPortControl::FlowControl() const
{
    return PortSettings::flowNumber(m_settings.flow);
}

void RealSerialPortControl::DtrEnabled(bool enabled)
{
    m_settings.dtr = enabled;
    // Handed to the port at once and kept in m_settings for the next open.
    m_port.setDtr(enabled);
}

bool RealSerialPortControl::DtrEnabled() const
{
    return m_settings.dtr;
}

void RealSerialPortControl::RtsEnabled(bool enabled)
{
    m_settings.rts = enabled;
    m_port.setRts(enabled);
}

bool RealSerialPortControl::RtsEnabled() const
{
    return m_settings.rts;
}

bool RealSerialPortControl::ChangeMode(const QString &mode, int handshake)
{
    m_error = PortError();
    if (!m_port.isOpen()) {
        m_error = PortError::make(PortError::Kind::Other, DeviceName(), QStringLiteral("the port is not open"));
        return false;
    }
    // Starts from the open port's settings, so DTR, RTS and the handshake carry over unless the
    // handshake number changes them.
    PortSettings wanted = m_port.settings();
    QString why;
    if (!wanted.setMode(mode, &why)) {
        m_error = PortError::make(PortError::Kind::BadMode, m_port.device(),
                                  QStringLiteral("cannot use the mode \"%1\": %2").arg(mode, why));
        return false;
    }
    if (const std::optional<PortSettings::Flow> flow = PortSettings::flowFromNumber(handshake)) {
        // As ApplyFlowControl holds RTS off: no handshake for the driver, the
        // line kept down. The other numbers leave RTS as it is.
        const bool rtsHeldOff = *flow == PortSettings::Flow::NoneRtsOff;
        // For example, handshake 3 opens with no driver handshake and RTS down, and 2 gives
        // RTS/CTS.
        wanted.flow = rtsHeldOff ? PortSettings::Flow::None : *flow;
        if (rtsHeldOff)
            wanted.rts = false;
    }
    // On failure m_mode and m_settings stay as they were, so the next open uses the last accepted
    // values.
    m_error = m_port.apply(wanted);
    if (!m_error.isNull())
        return false;
    m_mode = mode;
    m_settings = wanted;
    return true;
}

void RealSerialPortControl::IsOpen(bool open)
{
    // Always closes first, so writing true to an open port reopens it with the current number and
    // mode.
    close();
    if (open)
        this->open();
}

bool RealSerialPortControl::IsOpen() const
{
    return m_port.isOpen();
}

bool RealSerialPortControl::CarrierDetect() const
{
    return m_port.lines() & LineState::Cd;
}

bool RealSerialPortControl::ClearToSend() const
{
    return m_port.lines() & LineState::Cts;
}

bool RealSerialPortControl::DataSetReady() const
{
    return m_port.lines() & LineState::Dsr;
}

int RealSerialPortControl::EventCode() const
{
    return m_event;
}

qint64 RealSerialPortControl::InputCount() const
{
    return m_inputCount;
}

QByteArray RealSerialPortControl::ReadInput()
{
    QByteArray chunk;
    if (!m_chunk.isEmpty()) {
        // One chunk per call: the announced chunk first, then the oldest queued one. For a 10-byte
        // chunk and a 5-byte queue, the count goes 15, 5, 0.
        chunk = std::exchange(m_chunk, QByteArray());
    } else if (!m_input.empty()) {
        chunk = std::move(m_input.front());
        m_input.pop_front();
    }
    m_inputCount -= chunk.size();
    return chunk;
}

void RealSerialPortControl::WriteOutput(const QByteArray &bytes)
{
    m_port.write(bytes);
}

qint64 RealSerialPortControl::OutputPending() const
{
    return m_port.pending();
}

void RealSerialPortControl::DropOutput()
{
    m_port.drop();
}

bool RealSerialPortControl::SendBreak(int milliseconds)
{
    return m_port.sendBreak(milliseconds);
}

QString RealSerialPortControl::LastError() const
{
    return m_error.text();
}

PortError RealSerialPortControl::lastPortError() const
{
    return m_error;
}

QString RealSerialPortControl::DeviceName() const
{
    if (m_port.isOpen())
        return m_port.device();
    // While closed, this is the device the number maps to now.
    return m_session.device(m_number);
}

QString RealSerialPortControl::SharedWith() const
{
    return m_port.sharedWith();
}

QString RealSerialPortControl::permissionDeniedReason(const QString &device)
{
    return DeviceBackend::permissionDeniedReason(device).text();
}

bool RealSerialPortControl::open()
{
    m_error = PortError();
    const QString device = m_session.resolve(m_number, &m_error);
    if (device.isEmpty())
        return false;
    QString why;
    // The mode is read into m_settings at each open, keeping the stored handshake and lines.
    if (!m_settings.setMode(m_mode, &why)) {
        m_error = PortError::make(PortError::Kind::BadMode, device,
                                  QStringLiteral("cannot use the mode \"%1\": %2").arg(m_mode, why));
        return false;
    }
    m_error = m_port.open(device, m_settings, m_session.returning(m_number, device));
    if (!m_error.isNull())
        return false;
    // Counted so onLinesChanged() can tell when a handler has closed and reopened the port.
    ++m_opens;
    m_session.opened();
    return true;
}

void RealSerialPortControl::close()
{
    if (!m_port.isOpen())
        return;
    // Set around the close so that bytes it brings out are queued and announced afterwards, not
    // inside close().
    m_closing = true;
    m_port.close();
    m_closing = false;
}

void RealSerialPortControl::onReceived(const QByteArray &bytes)
{
    if (m_closing) {
        // What a close brings out is announced once the caller is done.
        queueInput(bytes);
        // The queued call runs announceInput() after the caller of close() has returned to the
        // event loop.
        QMetaObject::invokeMethod(this, &RealSerialPortControl::announceInput, Qt::QueuedConnection);
        return;
    }
    if (!m_port.isOpen()) {
        // Delivered by a device that went away: announced with the loss.
        queueInput(bytes);
        return;
    }
    // With input unread, or inside an announcement, new bytes go behind the rest to keep their
    // order. Otherwise the chunk is handed over whole, without a copy into the queue.
    if (m_inputCount > 0 || m_announcing) {
        queueInput(bytes);
    } else {
        m_chunk = bytes;
        m_inputCount = bytes.size();
    }
    announceInput();
}

void RealSerialPortControl::onLinesChanged(int, const QList<int> &events)
{
    // A handler that closes and reopens the port leaves events from the old line state, so the
    // loop also stops on a new open.
    const quint64 opens = m_opens;
    for (const int code : events) {
        if (!m_port.isOpen() || m_opens != opens)
            break; // a handler closed the port
        raise(code);
    }
}

void RealSerialPortControl::onLost(const PortError &error)
{
    m_error = error;
    m_session.lost(m_number, error.device);
    // Unread input is announced before the loss, so a handler can still read it before
    // EventDeviceGone.
    if (m_inputCount > 0)
        announceInput();
    raise(EventDeviceGone);
}

void RealSerialPortControl::queueInput(QByteArray bytes)
{
    // An empty chunk is dropped, so it neither counts nor gives a ReadInput() that returns
    // nothing.
    if (bytes.isEmpty())
        return;
    // A read into a large reserved block can leave most of it unused; do not
    // keep that slack for as long as the chunk waits.
    if (bytes.capacity() > 2 * bytes.size() + 4096)
        bytes.squeeze();
    m_inputCount += bytes.size();
    m_input.push_back(std::move(bytes));
}

void RealSerialPortControl::raise(int code)
{
    // The previous code is restored, so an event raised inside a receive handler leaves EventCode
    // reading EventReceive again afterwards.
    const int previous = m_event;
    m_event = code;
    emit SerialEvent();
    m_event = previous;
}

void RealSerialPortControl::announceInput()
{
    // A handler that runs the event loop (a modal dialog) may let more data
    // in; that data is announced once the current event is over.
    if (m_announcing) {
        m_announceAgain = true;
        return;
    }
    m_announcing = true;
    // Repeats while a nested call asked for it and bytes remain unread; it stops once the count is
    // zero.
    do {
        m_announceAgain = false;
        if (m_inputCount == 0)
            break;
        raise(EventReceive);
    } while (m_announceAgain);
    m_announcing = false;
    // A chunk the handler left waits with the rest, without its slack.
    if (!m_chunk.isEmpty()) {
        QByteArray chunk = std::exchange(m_chunk, QByteArray());
        if (chunk.capacity() > 2 * chunk.size() + 4096)
            chunk.squeeze();
        // The leftover chunk is older than anything queued during the event, so it goes to the
        // front.
        m_input.push_front(std::move(chunk));
    }
}
