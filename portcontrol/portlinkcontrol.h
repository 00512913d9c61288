#pragma once

#include "modemlinewatch.h"
#include "portsession.h"
#include "portsettings.h"
#include "serialportcontrol.h"

#include <deque>

class ComPortMap;
class PortLink;

// The terminal window's serial port control over the port link: the
// window's property writes (port number, mode text, handshake, lines) are
// held here and turned into the link's open and apply at IsOpen(true) and
// ChangeMode; the link's received bytes, line changes and loss come back as
// SerialEvents, the bytes to be drained with InputCount/ReadInput. The COM
// number is turned into a device by a PortSession over the ComPortMap.
//
// The window hears the bytes after everything below it that reacts to them
// (PortLink::delivered). A received chunk is handed to the receive event as
// it is; only what a handler leaves unread (or what arrives while a handler
// runs the event loop, or comes out at a close) waits in a queue.
class PortLinkControl : public SerialPortControl
{
    Q_OBJECT

public:
    PortLinkControl(PortLink &link, const ComPortMap *map, QObject *parent = nullptr);
    ~PortLinkControl() override;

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

    PortLink &link() const { return m_link; }

private:
    using LineState = ModemLineWatch::LineState;

    bool open();
    void close();
    void onReceived(const QByteArray &bytes);
    void onLinesChanged(int lines, const QList<int> &events);
    void onLost(const PortError &error);
    void raise(int code);
    void announceInput();
    void queueInput(QByteArray bytes);

    PortLink &m_link;
    PortSession m_session;
    int m_number = 0;
    QString m_mode = QStringLiteral("9600,N,8,1"); // as given; read at each open
    PortSettings::Flow m_flow = PortSettings::Flow::None;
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
