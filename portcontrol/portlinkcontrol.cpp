#include "portlinkcontrol.h"

#include "portlink.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

PortLinkControl::PortLinkControl(PortLink &link, const ComPortMap *map, QObject *parent)
    : SerialPortControl(parent)
    , m_link(link)
    , m_session(map)
{
    connect(&link, &PortLink::delivered, this, &PortLinkControl::onReceived);
    connect(&link, &PortLink::linesChanged, this, &PortLinkControl::onLinesChanged);
    connect(&link, &PortLink::lost, this, &PortLinkControl::onLost);
    connect(&link.port(), &SerialPort::pendingChanged, this, &SerialPortControl::OutputPendingChanged);
}

PortLinkControl::~PortLinkControl()
{
    // The window goes: what still comes out of the port is nobody's to show.
    m_link.disconnect(this);
    m_link.port().disconnect(this);
}

void PortLinkControl::PortNumber(int number)
{
    m_number = number;
}

int PortLinkControl::PortNumber() const
{
    return m_number;
}

void PortLinkControl::ModeSettings(const QString &mode)
{
    m_mode = mode;
}

QString PortLinkControl::ModeSettings() const
{
    return m_mode;
}

void PortLinkControl::FlowControl(int mode)
{
    m_flow = PortSettings::flowFromNumber(mode).value_or(PortSettings::Flow::None);
}

int PortLinkControl::FlowControl() const
{
    return PortSettings::flowNumber(m_flow);
}

void PortLinkControl::DtrEnabled(bool enabled)
{
    m_link.setDtr(enabled);
}

bool PortLinkControl::DtrEnabled() const
{
    return m_link.settings().dtr;
}

void PortLinkControl::RtsEnabled(bool enabled)
{
    m_link.setRts(enabled);
}

bool PortLinkControl::RtsEnabled() const
{
    return m_link.settings().rts;
}

bool PortLinkControl::ChangeMode(const QString &mode, int handshake)
{
    m_error = PortError();
    if (!m_link.isOpen()) {
        m_error = PortError::make(PortError::Kind::Other, DeviceName(), QStringLiteral("the port is not open"));
        return false;
    }
    PortSettings wanted = m_link.settings();
    QString why;
    if (!wanted.setMode(mode, &why)) {
        m_error = PortError::make(PortError::Kind::BadMode, m_link.device(),
                                  QStringLiteral("cannot use the mode \"%1\": %2").arg(mode, why));
        return false;
    }
    if (const std::optional<PortSettings::Flow> flow = PortSettings::flowFromNumber(handshake)) {
        // As ApplyFlowControl holds RTS off: no handshake for the driver, the
        // line kept down. The other numbers leave RTS as it is.
        const bool rtsHeldOff = *flow == PortSettings::Flow::NoneRtsOff;
        wanted.flow = rtsHeldOff ? PortSettings::Flow::None : *flow;
        if (rtsHeldOff)
            wanted.rts = false;
    }
    m_error = m_link.apply(wanted);
    if (!m_error.isNull())
        return false;
    m_mode = mode;
    m_flow = wanted.flow;
    return true;
}

void PortLinkControl::IsOpen(bool open)
{
    close();
    if (open)
        this->open();
}

bool PortLinkControl::IsOpen() const
{
    return m_link.isOpen();
}

bool PortLinkControl::CarrierDetect() const
{
    return m_link.lines() & LineState::Cd;
}

bool PortLinkControl::ClearToSend() const
{
    return m_link.lines() & LineState::Cts;
}

bool PortLinkControl::DataSetReady() const
{
    return m_link.lines() & LineState::Dsr;
}

int PortLinkControl::EventCode() const
{
    return m_event;
}

qint64 PortLinkControl::InputCount() const
{
    return m_inputCount;
}

QByteArray PortLinkControl::ReadInput()
{
    QByteArray chunk;
    if (!m_chunk.isEmpty()) {
        chunk = std::exchange(m_chunk, QByteArray());
    } else if (!m_input.empty()) {
        chunk = std::move(m_input.front());
        m_input.pop_front();
    }
    m_inputCount -= chunk.size();
    return chunk;
}

void PortLinkControl::WriteOutput(const QByteArray &bytes)
{
    m_link.port().write(bytes);
}

qint64 PortLinkControl::OutputPending() const
{
    return m_link.port().pending();
}

void PortLinkControl::DropOutput()
{
    m_link.port().drop();
}

bool PortLinkControl::SendBreak(int milliseconds)
{
    return m_link.port().sendBreak(milliseconds);
}

QString PortLinkControl::LastError() const
{
    return m_error.text();
}

PortError PortLinkControl::lastPortError() const
{
    return m_error;
}

QString PortLinkControl::DeviceName() const
{
    if (m_link.isOpen())
        return m_link.device();
    return m_session.device(m_number);
}

QString PortLinkControl::SharedWith() const
{
    return m_link.sharedWith();
}

bool PortLinkControl::open()
{
    m_error = PortError();
    const QString device = m_session.resolve(m_number, &m_error);
    if (device.isEmpty())
        return false;
    PortSettings settings = m_link.settings();
    settings.flow = m_flow;
    QString why;
    if (!settings.setMode(m_mode, &why)) {
        m_error = PortError::make(PortError::Kind::BadMode, device,
                                  QStringLiteral("cannot use the mode \"%1\": %2").arg(m_mode, why));
        return false;
    }
    m_error = m_link.open(device, settings);
    if (!m_error.isNull())
        return false;
    ++m_opens;
    return true;
}

void PortLinkControl::close()
{
    // Also with the port closed: a choice made while a lost device is waited
    // for ends the wait (the link's own reopening goes on).
    m_closing = true;
    m_link.close();
    m_closing = false;
}

void PortLinkControl::onReceived(const QByteArray &bytes)
{
    if (m_closing) {
        // What a close brings out is announced once the caller is done.
        queueInput(bytes);
        QMetaObject::invokeMethod(this, &PortLinkControl::announceInput, Qt::QueuedConnection);
        return;
    }
    if (!m_link.isOpen()) {
        // Delivered by a device that went away: announced with the loss.
        // Or the port was closed by what heard the bytes before the window
        // (a script): announced once that handler is done.
        queueInput(bytes);
        QMetaObject::invokeMethod(this, &PortLinkControl::announceInput, Qt::QueuedConnection);
        return;
    }
    if (m_inputCount > 0 || m_announcing) {
        queueInput(bytes);
    } else {
        m_chunk = bytes;
        m_inputCount = bytes.size();
    }
    announceInput();
}

void PortLinkControl::onLinesChanged(int, const QList<int> &events)
{
    const quint64 opens = m_opens;
    for (const int code : events) {
        if (!m_link.isOpen() || m_opens != opens)
            break; // a handler closed the port
        raise(code);
    }
}

void PortLinkControl::onLost(const PortError &error)
{
    m_error = error;
    if (m_inputCount > 0)
        announceInput();
    raise(EventDeviceGone);
}

void PortLinkControl::queueInput(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    // A read into a large reserved block can leave most of it unused; do not
    // keep that slack for as long as the chunk waits.
    if (bytes.capacity() > 2 * bytes.size() + 4096)
        bytes.squeeze();
    m_inputCount += bytes.size();
    m_input.push_back(std::move(bytes));
}

void PortLinkControl::raise(int code)
{
    const int previous = m_event;
    m_event = code;
    emit SerialEvent();
    m_event = previous;
}

void PortLinkControl::announceInput()
{
    // A handler that runs the event loop (a modal dialog) may let more data
    // in; that data is announced once the current event is over.
    if (m_announcing) {
        m_announceAgain = true;
        return;
    }
    m_announcing = true;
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
        m_input.push_front(std::move(chunk));
    }
}
