#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

// The Telnet COM Port Control protocol (RFC 2217) as bytes, with no socket:
// what a client sends to set up a remote serial line, and the reading of what
// a server sends back into data bytes and notifications. The network backend
// puts the bytes on a TCP connection; tests feed recorded conversations.
//
// A control is sent and not waited for: servers in front of a pseudo-terminal
// often never answer one, and the line works all the same.
namespace Rfc2217 {

// Telnet commands and options.
enum : uint8_t {
    Se = 240,
    Brk = 243,
    Sb = 250,
    Will = 251,
    Wont = 252,
    Do = 253,
    Dont = 254,
    Iac = 255,

    OptBinary = 0,
    OptEcho = 1,
    OptSga = 3,
    OptComPort = 44,
};

// COM-PORT-OPTION subnegotiation commands, client to server; the server's
// answers and notifications carry the same number plus ServerOffset.
enum Command : uint8_t {
    SignatureCmd = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
    ServerOffset = 100,
};

// SET-PARITY values.
enum Parity : uint8_t { ParityNone = 1, ParityOdd = 2, ParityEven = 3, ParityMark = 4, ParitySpace = 5 };
// SET-STOPSIZE values.
enum StopSize : uint8_t { Stop1 = 1, Stop2 = 2, Stop1_5 = 3 };
// SET-CONTROL values.
enum Control : uint8_t {
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    BreakOn = 5,
    BreakOff = 6,
    DtrOn = 8,
    DtrOff = 9,
    RtsOn = 11,
    RtsOff = 12,
};
// NOTIFY-LINESTATE bits.
enum LineStateBit : uint8_t {
    LineDataReady = 0x01,
    LineOverrun = 0x02,
    LineParity = 0x04,
    LineFraming = 0x08,
    LineBreak = 0x10,
};
// NOTIFY-MODEMSTATE bits: the state of each input line in the high nibble,
// "changed since the last notification" in the low one.
enum ModemStateBit : uint8_t {
    ModemCtsDelta = 0x01,
    ModemDsrDelta = 0x02,
    ModemRingEdge = 0x04,
    ModemCdDelta = 0x08,
    ModemCts = 0x10,
    ModemDsr = 0x20,
    ModemRing = 0x40,
    ModemCd = 0x80,
};

// Data bytes as they go on the connection: every 0xFF doubled.
QByteArray escape(const QByteArray &data);

// The negotiation a client opens with: it will and asks the server to speak
// binary both ways, suppress go-ahead both ways, and it will use the
// COM-PORT-OPTION.
QByteArray negotiation();

// One COM-PORT-OPTION subnegotiation from the client, value bytes escaped.
QByteArray subnegotiation(Command command, const QByteArray &value);
QByteArray setBaudRate(uint32_t rate);
QByteArray setDataSize(int bits);
QByteArray setParity(Parity parity);
QByteArray setStopSize(StopSize size);
QByteArray setControl(Control control);
// Which line-state and modem-state changes the server is to notify.
QByteArray setLineStateMask(uint8_t mask);
QByteArray setModemStateMask(uint8_t mask);

// Reads what a server sends, in pieces as they arrive: a command or escape
// cut anywhere between two reads is completed by the next. Also answers the
// server's option requests: options a client of this kind uses are agreed
// to, the rest refused, each answered once.
class Decoder
{
public:
    struct Notification
    {
        uint8_t command = 0; // as the server sent it (ServerOffset + Command)
        QByteArray value;    // unescaped
    };

    // Takes the next bytes read. Data bytes are appended to *data, the
    // server's COM-PORT-OPTION subnegotiations to *notifications, and what
    // must be sent back in answer to *reply.
    void feed(const QByteArray &bytes, QByteArray *data, QList<Notification> *notifications, QByteArray *reply);

    // Whether the server agreed to the COM-PORT-OPTION (WILL or DO 44).
    bool comPortAgreed() const { return m_comPort; }

    // The longest subnegotiation kept; a longer one is cut to this, so a
    // server that never ends one cannot take memory without bound.
    static constexpr int MaxSubnegotiation = 256;

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    void option(uint8_t verb, uint8_t opt, QByteArray *reply);
    void endSubnegotiation(QList<Notification> *notifications);

    State m_state = State::Data;
    uint8_t m_verb = 0;
    QByteArray m_sub;
    bool m_comPort = false;
    // Options already answered, so that a server repeating a request does
    // not start an endless exchange: one bit per option and direction.
    uint64_t m_answeredWill[4] = {};
    uint64_t m_answeredDo[4] = {};
};

} // namespace Rfc2217
