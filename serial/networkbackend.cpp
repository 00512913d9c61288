/*
 * NetworkBackend is a serial line reached over TCP, either raw or through an RFC 2217 COM-PORT
 * server. open() parses the address, resolves the host within a deadline, and keeps the first
 * address that accepts the connection; it then wires the socket's signals and, for RFC 2217,
 * starts negotiation and sends the mode. Writes wait in m_queued in chunks, and pump() moves them
 * into the socket while its buffer is under SocketBudget. Each chunk is recorded in m_inFlight
 * with its size on the wire, so onBytesWritten() can emit sent() only once all of a chunk's bytes
 * have left; controls are recorded there too, with empty data. Incoming bytes go through the
 * decoder, which splits them into data, notifications and replies. A loss is announced from the
 * event loop once per open.
 */
#include "networkbackend.h"

#include "modemlinewatch.h"
#include "serialmode.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>

#include <future>
#include <memory>
#include <thread>

namespace {

using Line = ModemLineWatch::LineState;

// The host's addresses, waiting for the name service no longer than
// `deadline`. The lookup runs on a thread of its own, left to finish by itself
// when the wait is over: the system's resolver cannot be interrupted.
std::optional<QHostInfo> lookUp(const QString &host, QDeadlineTimer deadline)
{
    // The promise is shared so that it outlives this function when the detached thread finishes
    // after the wait has given up.
    auto result = std::make_shared<std::promise<QHostInfo>>();
    std::future<QHostInfo> answer = result->get_future();
    std::thread([result, host] { result->set_value(QHostInfo::fromName(host)); }).detach();
    if (answer.wait_for(std::chrono::milliseconds(deadline.remainingTime())) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

int modemLines(uint8_t state)
{
    // The server's modem state bits become LineState flags, so events can be compared with those
    // from a local watch.
    return (state & Rfc2217::ModemCd ? Line::Cd : 0) | (state & Rfc2217::ModemCts ? Line::Cts : 0)
           | (state & Rfc2217::ModemDsr ? Line::Dsr : 0) | (state & Rfc2217::ModemRing ? Line::Ring : 0);
}

} // namespace

NetworkBackend::Address NetworkBackend::parse(const QString &device, QString *why)
{
    Address address;
    // A refusal clears the host, and an empty host is the failure mark that callers test.
    const auto refuse = [&](const QString &reason) {
        if (why)
            *why = reason;
        address.host.clear();
        return address;
    };
    QString rest;
    // The prefixes are matched case-insensitively; mid() then skips exactly the length of the
    // prefix (10 or 6).
    if (device.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive)) {
        address.scheme = Scheme::Rfc2217;
        rest = device.mid(10);
    } else if (device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        address.scheme = Scheme::Tcp;
        rest = device.mid(6);
    } else {
        return refuse(QStringLiteral("not a network address (rfc2217://host:port or tcp://host:port)"));
    }

    // host:port, an IPv6 host in brackets ([::1]:7001).
    const qsizetype colon = rest.lastIndexOf(u':');
    // The last colon separates the port: "[::1]:7001" gives host "[::1]", which becomes "::1".
    // "::1:7001" leaves "::1", which still holds a colon and is refused.
    QString host = colon < 0 ? rest : rest.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        host.clear(); // a bare IPv6 address cannot be told from its port
    if (host.isEmpty() || host.contains(u'/') || host.contains(u' '))
        return refuse(QStringLiteral("no host in the address (write host:port, such as localhost:7001, or "
                                     "[::1]:7001)"));
    bool numeric = false;
    // Without a colon the port is 0 and is refused. "host:abc" fails as not numeric, and
    // "host:70000" fails as too large.
    const uint port = colon < 0 ? 0 : rest.mid(colon + 1).toUInt(&numeric);
    if (!numeric || port == 0 || port > 65535)
        return refuse(QStringLiteral("no port number from 1 to 65535 after the host (such as localhost:7001)"));
    address.host = host;
    address.port = quint16(port);
    return address;
}

NetworkBackend::NetworkBackend(QObject *parent)
    : SerialBackend(parent)
{}

NetworkBackend::~NetworkBackend()
{
    close();
}

bool NetworkBackend::open(const OpenSettings &settings, PortError *error)
{
    close();
    QString why;
    const Address address = parse(settings.device, &why);
    if (address.host.isEmpty()) {
        *error = PortError::make(PortError::Kind::Network, settings.device, why);
        return false;
    }

    // The addresses to try: the host's own when it is one, else what the
    // name service gives.
    QDeadlineTimer deadline(ConnectTimeout);
    QList<QHostAddress> addresses;
    // A literal IP address is used as it is, with no lookup.
    if (QHostAddress literal; literal.setAddress(address.host)) {
        addresses.append(literal);
    } else {
        const std::optional<QHostInfo> info = lookUp(address.host, deadline);
        if (!info) {
            *error = PortError::make(PortError::Kind::Network, settings.device,
                                     QStringLiteral("the name service gave no answer for %1 within %2 s")
                                         .arg(address.host)
                                         .arg(ConnectTimeout / 1000));
            return false;
        }
        // The resolver's own message is kept as detail only when the reason is something other
        // than a plain unknown host.
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty()) {
            *error = PortError::make(PortError::Kind::Network, settings.device, QStringLiteral("host not found"),
                                     info->error() != QHostInfo::HostNotFound ? info->errorString() : QString());
            return false;
        }
        addresses = info->addresses();
    }
    // The first address that takes the connection: localhost may be ::1 as
    // well as 127.0.0.1, with the server listening on only one of them.
    QString failure;
    for (const QHostAddress &candidate : std::as_const(addresses)) {
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(candidate, address.port);
        // The wait is never under 1 ms, so a deadline that is almost spent still gives each try a
        // bounded wait.
        if (socket->waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            m_socket = socket;
            break;
        }
        // failure keeps only the latest candidate's reason, which is the one reported if none
        // connects.
        switch (socket->error()) {
        case QAbstractSocket::ConnectionRefusedError:
            failure = QStringLiteral("connection refused");
            break;
        case QAbstractSocket::SocketTimeoutError:
            failure = QStringLiteral("no answer within %1 s").arg(ConnectTimeout / 1000);
            break;
        default:
            failure = socket->errorString();
            break;
        }
        // A failed socket was never connected to this object's slots, so it can be deleted at
        // once.
        delete socket;
        // Once the deadline has passed, the remaining addresses are not tried.
        if (deadline.hasExpired())
            break;
    }
    if (!m_socket) {
        *error = PortError::make(PortError::Kind::Network, settings.device, failure);
        return false;
    }

    m_path = settings.device;
    m_scheme = address.scheme;
    // All per-connection state starts over here, including the decoder and the flag that makes
    // loss be told only once.
    m_decoder = Rfc2217::Decoder();
    m_agreed = false;
    m_gonePending = false;
    m_lines = 0;
    m_counters = LineObserver::ErrorCounters();
    m_dtr = settings.port.dtr;
    m_rts = settings.port.rts;
    m_break = false;
    // The mode has to be taken before the negotiation below sends it.
    takeMode(settings.port);
    // LowDelayOption turns off Nagle's algorithm, so small writes and controls leave without being
    // held back.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &NetworkBackend::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &NetworkBackend::onBytesWritten);
    // Both a disconnect and a socket error go through onLost(), which reports the loss only once.
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { onLost(QStringLiteral("the connection was closed")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { onLost(m_socket ? m_socket->errorString() : QString()); });

    if (m_scheme == Scheme::Rfc2217) {
        // The settings are sent right away, and sent again once the server agrees.
        sendControl(Rfc2217::negotiation());
        sendSettings();
    }
    // Bytes that came with the connection are read from the event loop.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NetworkBackend::onReadyRead, Qt::QueuedConnection);
    return true;
}

void NetworkBackend::takeMode(const PortSettings &mode)
{
    m_flow = mode.flow;
    m_rate = mode.baudRate;
    m_dataBits = int(mode.dataBits);
    switch (mode.parity) {
    case QSerialPort::OddParity:
        m_parity = Rfc2217::ParityOdd;
        break;
    case QSerialPort::EvenParity:
        m_parity = Rfc2217::ParityEven;
        break;
    case QSerialPort::MarkParity:
        m_parity = Rfc2217::ParityMark;
        break;
    case QSerialPort::SpaceParity:
        m_parity = Rfc2217::ParitySpace;
        break;
    default:
        m_parity = Rfc2217::ParityNone;
        break;
    }
    // One and a half stop bits take precedence over stopBits.
    m_stop = mode.oneAndHalfStop                     ? Rfc2217::Stop1_5
             : mode.stopBits == QSerialPort::TwoStop ? Rfc2217::Stop2
                                                     : Rfc2217::Stop1;
}

void NetworkBackend::sendMode()
{
    using namespace Rfc2217;
    sendControl(setBaudRate(uint32_t(m_rate)));
    sendControl(setDataSize(m_dataBits));
    sendControl(setParity(m_parity));
    sendControl(setStopSize(m_stop));
    sendControl(setControl(m_flow == PortSettings::Flow::XonXoff  ? FlowXonXoff
                           : m_flow == PortSettings::Flow::RtsCts ? FlowHardware
                                                                  : FlowNone));
}

bool NetworkBackend::apply(const PortSettings &settings, PortError *)
{
    if (!m_socket)
        return false;
    // Controls are not waited for (see sendControl): what the server does
    // with them is its own, as at the open. A plain TCP line has no mode.
    takeMode(settings);
    sendMode();
    return true;
}

void NetworkBackend::sendSettings()
{
    using namespace Rfc2217;
    sendMode();
    sendControl(setControl(m_dtr ? DtrOn : DtrOff));
    // RTS is not sent under RTS/CTS flow.
    if (m_flow != PortSettings::Flow::RtsCts) // with RTS/CTS handshaking the server's driver owns RTS
        sendControl(setControl(m_rts ? RtsOn : RtsOff));
    if (m_break)
        sendControl(setControl(BreakOn));
    // The masks ask the server to report these line errors and every modem state bit.
    sendControl(setLineStateMask(LineOverrun | LineParity | LineFraming | LineBreak));
    sendControl(setModemStateMask(0xff));
}

void NetworkBackend::sendControl(const QByteArray &bytes)
{
    if (!m_socket || m_scheme != Scheme::Rfc2217)
        return;
    m_socket->write(bytes);
    // A control enters m_inFlight with empty data, so its wire bytes are counted down in
    // onBytesWritten() without anything being reported as sent.
    m_inFlight.push_back(InFlight{QByteArray(), bytes.size()});
    m_inFlightWire += bytes.size();
}

QByteArray NetworkBackend::close()
{
    if (!m_socket)
        return QByteArray();
    // m_socket is cleared first, so handlers and onLost()'s queued call find the line closed.
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    QByteArray data;
    // Data still unread at close is decoded and handed back; the notifications and replies are
    // dropped.
    if (socket->bytesAvailable() > 0) {
        QList<Rfc2217::Decoder::Notification> ignored;
        QByteArray reply;
        const QByteArray raw = socket->readAll();
        if (m_scheme == Scheme::Rfc2217)
            m_decoder.feed(raw, &data, &ignored, &reply);
        else
            data = raw;
    }
    // abort() discards any output the socket still holds.
    socket->abort();
    // Closing may happen inside one of the socket's own signals.
    socket->deleteLater();
    m_queued.clear();
    m_queuedCount = 0;
    m_inFlight.clear();
    m_inFlightCount = 0;
    m_inFlightWire = 0;
    m_lines = 0;
    return data;
}

void NetworkBackend::setDtr(bool on)
{
    // m_dtr is kept so that sendSettings() can send it again after the server agrees.
    m_dtr = on;
    sendControl(Rfc2217::setControl(on ? Rfc2217::DtrOn : Rfc2217::DtrOff));
}

void NetworkBackend::setRts(bool on)
{
    m_rts = on;
    if (m_flow != PortSettings::Flow::RtsCts)
        sendControl(Rfc2217::setControl(on ? Rfc2217::RtsOn : Rfc2217::RtsOff));
}

void NetworkBackend::write(const QByteArray &bytes)
{
    if (!m_socket || bytes.isEmpty())
        return;
    // Data is split into pieces of at most MaxChunk bytes; for example, two and a half chunks'
    // worth becomes three queue entries.
    for (qsizetype at = 0; at < bytes.size(); at += MaxChunk) {
        m_queued.push_back(bytes.mid(at, MaxChunk));
        m_queuedCount += m_queued.back().size();
    }
    pump();
    emit pendingChanged();
}

void NetworkBackend::pump()
{
    // Keeping the socket's buffer under SocketBudget leaves most data in m_queued, where drop()
    // can still discard it.
    while (m_socket && !m_queued.empty() && m_socket->bytesToWrite() < SocketBudget) {
        QByteArray data = std::move(m_queued.front());
        m_queued.pop_front();
        m_queuedCount -= data.size();
        // The escaped form can be longer than the data, so the entry keeps both sizes: the data
        // size for pending(), the wire size for onBytesWritten().
        const QByteArray wire = m_scheme == Scheme::Rfc2217 ? Rfc2217::escape(data) : data;
        m_socket->write(wire);
        m_inFlightCount += data.size();
        m_inFlightWire += wire.size();
        m_inFlight.push_back(InFlight{std::move(data), wire.size()});
    }
}

void NetworkBackend::onBytesWritten(qint64 bytes)
{
    QList<QByteArray> sentData;
    // Written bytes are counted against the wire sizes in order, and an entry counts as sent only
    // once all its wire bytes are gone. Example: a 3-byte control followed by a 10-byte chunk, and
    // 8 bytes written, finish the control and leave 5 of the chunk, so nothing is emitted yet.
    while (bytes > 0 && !m_inFlight.empty()) {
        InFlight &front = m_inFlight.front();
        const qint64 take = std::min(bytes, front.wire);
        front.wire -= take;
        bytes -= take;
        m_inFlightWire -= take;
        if (front.wire > 0)
            break;
        if (!front.data.isEmpty()) {
            m_inFlightCount -= front.data.size();
            sentData.append(std::move(front.data));
        }
        m_inFlight.pop_front();
    }
    // The socket has room again, so it is refilled before handlers run.
    pump();
    // A sent() handler may close or destroy the line, so each emit is checked.
    QPointer<NetworkBackend> self(this);
    for (const QByteArray &data : std::as_const(sentData)) {
        emit sent(data);
        if (!self || !m_socket)
            return; // a handler closed the line
    }
    if (!sentData.isEmpty())
        emit pendingChanged();
}

void NetworkBackend::drop()
{
    // What the socket holds already is on its way; the rest is not sent.
    m_queued.clear();
    m_queuedCount = 0;
    if (m_scheme == Scheme::Rfc2217)
        sendControl(Rfc2217::subnegotiation(Rfc2217::PurgeData, QByteArray(1, char(2)))); // the server's output
    emit pendingChanged();
}

bool NetworkBackend::setBreak(bool on)
{
    if (!m_socket || m_scheme != Scheme::Rfc2217)
        return false;
    // m_break is kept so that sendSettings() restores the break after the server agrees.
    m_break = on;
    sendControl(Rfc2217::setControl(on ? Rfc2217::BreakOn : Rfc2217::BreakOff));
    return true;
}

bool NetworkBackend::errorCounters(LineObserver::ErrorCounters *counters) const
{
    // Only a COM-PORT server reports line errors; a raw connection knows none.
    if (!m_socket || m_scheme != Scheme::Rfc2217)
        return false;
    *counters = m_counters;
    return true;
}

void NetworkBackend::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray raw = m_socket->readAll();
    if (raw.isEmpty())
        return;
    if (m_scheme != Scheme::Rfc2217) {
        emit received(raw);
        return;
    }
    QByteArray data;
    QList<Rfc2217::Decoder::Notification> notifications;
    QByteArray reply;
    m_decoder.feed(raw, &data, &notifications, &reply);
    // The decoder's answers to negotiation go back as controls.
    if (!reply.isEmpty())
        sendControl(reply);
    // This happens only once per connection: the first time the decoder reports agreement.
    if (!m_agreed && m_decoder.comPortAgreed()) {
        // A server may have passed over controls sent before it agreed.
        m_agreed = true;
        sendSettings();
    }
    QPointer<NetworkBackend> self(this);
    // Notifications are acted on before the data decoded with them is emitted, and the loop stops
    // if a handler closed the line.
    for (const Rfc2217::Decoder::Notification &n : std::as_const(notifications)) {
        takeNotification(n);
        if (!self || !m_socket)
            return;
    }
    if (!data.isEmpty())
        emit received(data);
}

void NetworkBackend::takeNotification(const Rfc2217::Decoder::Notification &n)
{
    if (n.value.isEmpty())
        return;
    // Only the first byte of a notification's value is used.
    const auto value = uint8_t(n.value[0]);
    if (n.command == Rfc2217::ServerOffset + Rfc2217::NotifyModemState) {
        const int before = m_lines;
        m_lines = modemLines(value);
        QList<int> events;
        // A line counts as changed if the server set its delta bit or if its level differs from
        // the previous notification. Example: CTS high before and after, with ModemCtsDelta set,
        // still gives CtsChanged.
        const auto changed = [&](int line, uint8_t delta) { return (value & delta) || ((before ^ m_lines) & line); };
        if (changed(Line::Cts, Rfc2217::ModemCtsDelta))
            events.append(ModemLineWatch::CtsChanged);
        if (changed(Line::Dsr, Rfc2217::ModemDsrDelta))
            events.append(ModemLineWatch::DsrChanged);
        if (changed(Line::Cd, Rfc2217::ModemCdDelta))
            events.append(ModemLineWatch::CdChanged);
        // A ring is reported when the server sets its edge bit or when the Ring level rises.
        if ((value & Rfc2217::ModemRingEdge) || (m_lines & ~before & Line::Ring))
            events.append(ModemLineWatch::Ring);
        if (m_lines != before || !events.isEmpty())
            emit linesChanged(m_lines, events);
    } else if (n.command == Rfc2217::ServerOffset + Rfc2217::NotifyLineState) {
        const LineObserver::ErrorCounters before = m_counters;
        if (value & Rfc2217::LineOverrun)
            ++m_counters.overrun;
        if (value & Rfc2217::LineParity)
            ++m_counters.parity;
        if (value & Rfc2217::LineFraming)
            ++m_counters.framing;
        if (value & Rfc2217::LineBreak)
            ++m_counters.breaks;
        // ErrorCounters defines only ==, so a change is tested by negating it.
        if (!(m_counters == before))
            emit countersChanged();
    }
}

void NetworkBackend::onLost(const QString &reason)
{
    // m_gonePending lets only the first of several loss signals through; open() resets it.
    if (!m_socket || m_gonePending)
        return;
    m_gonePending = true;
    // Told from the event loop once, after whatever was read before the end.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (!m_socket)
                return;
            // Data that arrived before the end is read first, so it reaches listeners ahead of
            // gone().
            onReadyRead();
            if (m_socket)
                emit gone(reason);
        },
        Qt::QueuedConnection);
}
