/*
 * Builds the client's side of the Telnet COM Port Control exchange as byte strings, and reads the
 * server's side back. The free functions frame each setting as IAC SB 44 command value IAC SE,
 * with any 0xFF in the value doubled by escape(). Decoder::feed runs a state machine that the
 * object keeps between calls. It passes single option requests to option(), which writes refusals
 * into the reply, and finished subnegotiations to endSubnegotiation(), which turns them into
 * notifications.
 */
#include "rfc2217.h"

namespace Rfc2217 {

namespace {

// Options this client uses both ways: it offers them and asks for them when
// it connects, so the server's agreement needs no answer.
bool ownOption(uint8_t opt)
{
    return opt == OptBinary || opt == OptSga;
}

// Sets the bit for opt and says whether it was clear before, so each option is answered only the
// first time. Option 70 lands in word 1, bit 6; a uint8_t never goes past word 3.
bool takeBit(uint64_t (&bits)[4], uint8_t opt)
{
    const uint64_t bit = uint64_t(1) << (opt % 64);
    if (bits[opt / 64] & bit)
        return false;
    bits[opt / 64] |= bit;
    return true;
}

} // namespace

QByteArray escape(const QByteArray &data)
{
    // With no 0xFF the input comes back as it is. Otherwise each 0xFF is doubled, so 41 FF becomes
    // 41 FF FF, and the output grows by exactly the count of doubled bytes.
    const qsizetype doubled = data.count(char(Iac));
    if (doubled == 0)
        return data;
    QByteArray out;
    out.reserve(data.size() + doubled);
    for (const char c : data) {
        out.append(c);
        if (uint8_t(c) == Iac)
            out.append(c);
    }
    return out;
}

QByteArray negotiation()
{
    const uint8_t bytes[]
        = {Iac, Will, OptBinary, Iac, Do, OptBinary, Iac, Will, OptSga, Iac, Do, OptSga, Iac, Will, OptComPort};
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray subnegotiation(Command command, const QByteArray &value)
{
    QByteArray out;
    // Four header bytes and two closing ones, with room for every value byte doubled.
    out.reserve(6 + value.size() * 2);
    out.append(char(Iac)).append(char(Sb)).append(char(OptComPort)).append(char(command));
    out.append(escape(value));
    out.append(char(Iac)).append(char(Se));
    return out;
}

QByteArray setBaudRate(uint32_t rate)
{
    // Four bytes, network byte order.
    const char value[] = {char(rate >> 24), char(rate >> 16), char(rate >> 8), char(rate)};
    // 9600 is 0x00002580 and goes out as 00 00 25 80.
    return subnegotiation(SetBaudRate, QByteArray(value, 4));
}

QByteArray setDataSize(int bits)
{
    return subnegotiation(SetDataSize, QByteArray(1, char(bits)));
}

QByteArray setParity(Parity parity)
{
    return subnegotiation(SetParity, QByteArray(1, char(parity)));
}

QByteArray setStopSize(StopSize size)
{
    return subnegotiation(SetStopSize, QByteArray(1, char(size)));
}

QByteArray setControl(Control control)
{
    return subnegotiation(SetControl, QByteArray(1, char(control)));
}

QByteArray setLineStateMask(uint8_t mask)
{
    return subnegotiation(SetLineStateMask, QByteArray(1, char(mask)));
}

QByteArray setModemStateMask(uint8_t mask)
{
    return subnegotiation(SetModemStateMask, QByteArray(1, char(mask)));
}

void Decoder::feed(const QByteArray &bytes, QByteArray *data, QList<Notification> *notifications, QByteArray *reply)
{
    // The state outlives the call, so an IAC that ends one read and the command that starts the
    // next are read as one.
    for (const char c : bytes) {
        const auto b = uint8_t(c);
        switch (m_state) {
        case State::Data:
            if (b == Iac)
                m_state = State::Iac;
            else
                data->append(c);
            break;
        case State::Iac:
            switch (b) {
            case Iac:
                data->append(c);
                m_state = State::Data;
                break;
            case Will:
            case Wont:
            case Do:
            case Dont:
                m_verb = b;
                m_state = State::Option;
                break;
            case Sb:
                m_sub.clear();
                m_state = State::Sub;
                break;
            default:
                // NOP, go-ahead, a stray SE and the like carry nothing here.
                m_state = State::Data;
                break;
            }
            break;
        case State::Option:
            option(m_verb, b, reply);
            m_state = State::Data;
            break;
        case State::Sub:
            // Bytes past MaxSubnegotiation are dropped but still read, so the subnegotiation still
            // ends at its IAC SE.
            if (b == Iac)
                m_state = State::SubIac;
            else if (m_sub.size() < MaxSubnegotiation)
                m_sub.append(c);
            break;
        case State::SubIac:
            // IAC IAC inside a subnegotiation is one 0xFF of its value.
            if (b == Iac) {
                if (m_sub.size() < MaxSubnegotiation)
                    m_sub.append(c);
                m_state = State::Sub;
            } else {
                // SE ends it; anything else is a broken server's, and ends
                // it too rather than swallowing the data that follows.
                endSubnegotiation(notifications);
                m_state = State::Data;
            }
            break;
        }
    }
}

void Decoder::option(uint8_t verb, uint8_t opt, QByteArray *reply)
{
    const auto answer = [reply, opt](uint8_t how) { reply->append(char(Iac)).append(char(how)).append(char(opt)); };
    switch (verb) {
    // Binary and suppress-go-ahead get no answer because negotiation() already sent WILL and DO
    // for them. Any other option is refused once per direction, and a COM-PORT-OPTION request in
    // either direction only marks the option agreed.
    case Do:
        if (opt == OptComPort) {
            m_comPort = true;
        } else if (!ownOption(opt) && takeBit(m_answeredDo, opt)) {
            answer(Wont);
        }
        break;
    case Will:
        if (opt == OptComPort) {
            m_comPort = true;
        } else if (!ownOption(opt) && takeBit(m_answeredWill, opt)) {
            // The server's echo above all: it would come back as data.
            answer(Dont);
        }
        break;
    default:
        // A refusal needs no answer from a side that never asked again.
        break;
    }
}

void Decoder::endSubnegotiation(QList<Notification> *notifications)
{
    // m_sub holds the option byte, then the command, then the value: IAC SB 44 101 00 00 25 80 IAC
    // SE gives command 101 with four value bytes. Anything shorter, or for another option, is
    // dropped.
    if (m_sub.size() < 2 || uint8_t(m_sub[0]) != OptComPort)
        return;
    notifications->append(Notification{uint8_t(m_sub[1]), m_sub.mid(2)});
}

} // namespace Rfc2217
