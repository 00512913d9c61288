#pragma once

#include "rfc2217.h"
#include "serialbackend.h"

#include <QAbstractSocket>

#include <deque>

class QTcpSocket;

// A serial line on the far side of a TCP connection: "rfc2217://host:port"
// speaks Telnet COM Port Control (RFC 2217) to a serial server such as
// ser2net, which sets the remote line's mode, flow control, DTR, RTS and break
// and reports its input lines and line errors; "tcp://host:port" carries the
// bytes alone, with no lines and no settings.
//
// The connection is made inside open(), waiting at most ConnectTimeout for
// the name lookup and the connect together, so an unreachable host costs a
// few seconds at worst. Controls are sent and never waited for.
class NetworkBackend : public SerialBackend
{
    Q_OBJECT

public:
    static constexpr int ConnectTimeout = 3000; // ms, name lookup and connect together
    // Bytes handed to the socket before more are held back in the queue, so
    // drop() still has something to drop.
    static constexpr qint64 SocketBudget = 16 * 1024;
    static constexpr qsizetype MaxChunk = 4096;

    enum class Scheme { None, Rfc2217, Tcp };

    // A network address as a port's device names it. parse() tells which
    // scheme `device` names (None: not a network address at all) and, for a
    // network address, its host and port, or why it is not a valid one.
    struct Address
    {
        Scheme scheme = Scheme::None;
        QString host;
        quint16 port = 0;
    };
    static Address parse(const QString &device, QString *why = nullptr);
    static bool isNetworkAddress(const QString &device) { return parse(device).scheme != Scheme::None; }

    explicit NetworkBackend(QObject *parent = nullptr);
    ~NetworkBackend() override;

    bool open(const OpenSettings &settings, PortError *error) override;
    bool apply(const PortSettings &settings, PortError *error) override;
    QByteArray close() override;
    QString path() const override { return m_path; }
    void setDtr(bool on) override;
    void setRts(bool on) override;
    int lines() const override { return m_lines; }
    void write(const QByteArray &bytes) override;
    qint64 pending() const override { return m_queuedCount + m_inFlightCount; }
    void drop() override;
    bool setBreak(bool on) override;
    bool errorCounters(LineObserver::ErrorCounters *counters) const override;

private:
    // Takes the line format and handshake of `mode` as what the line is set to.
    void takeMode(const PortSettings &mode);
    // Sends the line format and handshake; sendSettings() sends them and the lines.
    void sendMode();
    void sendSettings();
    void sendControl(const QByteArray &bytes);
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onLost(const QString &reason);
    void pump();
    void takeNotification(const Rfc2217::Decoder::Notification &n);

    QTcpSocket *m_socket = nullptr;
    QString m_path;
    Scheme m_scheme = Scheme::None;
    Rfc2217::Decoder m_decoder;
    bool m_agreed = false;
    bool m_gonePending = false;

    // What the line is set to, sent again once the server agrees to the
    // COM-PORT-OPTION (a server may ignore controls that come before).
    qint32 m_rate = 9600;
    int m_dataBits = 8;
    Rfc2217::Parity m_parity = Rfc2217::ParityNone;
    Rfc2217::StopSize m_stop = Rfc2217::Stop1;
    PortSettings::Flow m_flow = PortSettings::Flow::None;
    bool m_dtr = false;
    bool m_rts = false;
    bool m_break = false;

    int m_lines = 0;
    LineObserver::ErrorCounters m_counters;

    // Data waiting for room in the socket, and what is in the socket in the
    // order written: data with the bytes it takes on the wire (0xFF doubled)
    // and controls (no data), so each write's share of bytesWritten is known.
    std::deque<QByteArray> m_queued;
    qint64 m_queuedCount = 0;
    struct InFlight
    {
        QByteArray data;
        qint64 wire = 0;
    };
    std::deque<InFlight> m_inFlight;
    qint64 m_inFlightCount = 0;
    qint64 m_inFlightWire = 0;
};
