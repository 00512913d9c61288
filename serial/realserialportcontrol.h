#pragma once

#include "modemlinewatch.h"
#include "portsession.h"
#include "portsettings.h"
#include "serialport.h"
#include "serialportcontrol.h"

#include <deque>

class ComPortMap;

// The serial port control over real devices, the built-in loopback plug and
// network ports: a thin adapter that turns the window's property writes into
// opens of a SerialPort and the port's signals into SerialEvents. The COM
// number is turned into a device by a PortSession over the ComPortMap.
//
// A received chunk is handed to the receive event as it is; only what a
// handler leaves unread (or what arrives while a handler runs the event
// loop, or comes out at a close) waits in a queue.
class RealSerialPortControl : public SerialPortControl
{
    Q_OBJECT

public:
    static constexpr int LinePollInterval = ModemLineWatch::LinePollInterval;
    static constexpr int NoLinesPollInterval = ModemLineWatch::NoLinesPollInterval;
    static constexpr int ErrorCounterInterval = SerialPort::ErrorCounterInterval;

    explicit RealSerialPortControl(const ComPortMap *map, QObject *parent = nullptr);
    ~RealSerialPortControl() override;

    void PortNumber(int number) override;
    int PortNumber() const override;
    void ModeSettings(const QString &mode) override;
    QString ModeSettings() const override;
    void FlowControl(int mode) override;
    int FlowControl() const override;
    void DtrEnabled(bool enabled) override;
    bool DtrEnabled() const override;
    void RtsEnabled(bool enabled) override;
    bool RtsEnabled() const override;
    bool ChangeMode(const QString &mode, int handshake) override;
    void IsOpen(bool open) override;
    bool IsOpen() const override;
    bool CarrierDetect() const override;
    bool ClearToSend() const override;
    bool DataSetReady() const override;
    int EventCode() const override;
    qint64 InputCount() const override;
    QByteArray ReadInput() override;
    void WriteOutput(const QByteArray &bytes) override;
    QString LastError() const override;
    PortError lastPortError() const override;
    QString DeviceName() const override;
    QString SharedWith() const override;
    qint64 OutputPending() const override;
    void DropOutput() override;
    bool SendBreak(int milliseconds) override;

    using LineState = ModemLineWatch::LineState;
    static QList<int> lineEvents(const LineState &before, const LineState &after)
    {
        return ModemLineWatch::lineEvents(before, after);
    }
    void setLineObserver(LineObserver *observer) override;
    // The port under the control, for what a test scripts below it
    // (SerialPort::setBackendFactory).
    SerialPort &port() { return m_port; }

    // The reason given when permission to open `device` is denied.
    static QString permissionDeniedReason(const QString &device);

private:
    bool open();
    void close();
    void onReceived(const QByteArray &bytes);
    void onLinesChanged(int lines, const QList<int> &events);
    void onLost(const PortError &error);
    void raise(int code);
    void announceInput();
    void queueInput(QByteArray bytes);

    PortSession m_session;
    SerialPort m_port;
    int m_number = 0;
    QString m_mode = QStringLiteral("9600,N,8,1"); // as given; read at each open
    PortSettings m_settings;
    PortError m_error;

    // The chunk being announced, handed whole to the first ReadInput.
    QByteArray m_chunk;
    // What waits beyond it, oldest first.
    std::deque<QByteArray> m_input;
    qint64 m_inputCount = 0;

    int m_event = EventNone;
    bool m_announcing = false; // inside a receive event
    bool m_announceAgain = false;
    bool m_closing = false; // inside close(): what comes out is announced later
    quint64 m_opens = 0;    // successful opens, to tell a port closed and opened by a handler
};
